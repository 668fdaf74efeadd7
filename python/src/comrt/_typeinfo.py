"""What an object's type information says: its members with their parameters' VARIANT types
(by reference or not), and the event interface of its class.

Descriptions hold plain data only, so they are kept per interface GUID and shared by every
thread; the ITypeInfo pointers they are read from are released at once."""

import ctypes
import dataclasses
import threading
from ctypes import byref, c_int32, c_uint32, c_void_p

from . import _text, _types, _vtable
from ._types import FUNCDESC, GUID, TYPEATTR, TYPEDESC
from .errors import ComError

# Alias chains are bounded as comrt bounds them; a well-formed library never comes near it.
_MAX_DEPTH = 16


@dataclasses.dataclass(frozen=True)
class Param:
    name: str
    vt: int
    flags: int

    @property
    def formal(self):
        """Passed by the caller (not the return value, not a locale id)."""
        return not self.flags & (_types.PARAMFLAG_FRETVAL | _types.PARAMFLAG_FLCID)

    @property
    def optional(self):
        return bool(self.flags & _types.PARAMFLAG_FOPT)


@dataclasses.dataclass(frozen=True)
class Function:
    name: str
    memid: int
    invkind: int
    params: tuple

    @property
    def formal(self):
        return tuple(p for p in self.params if p.formal)


@dataclasses.dataclass(frozen=True)
class Description:
    name: str
    guid: str
    # memid -> the functions with that id (a property's get and put share one).
    members: dict

    def functions(self, memid):
        return self.members.get(memid, ())

    def name_of(self, memid):
        functions = self.members.get(memid)
        return functions[0].name if functions else None


_cache = {}
_cache_lock = threading.Lock()


def _check(hr, what):
    if _types.failed(hr):
        raise ComError(hr, source=what)


class _Attr:
    """A TYPEATTR, released with its type info's ReleaseTypeAttr on leaving the block."""

    def __init__(self, info):
        self.info = info
        self.attr = ctypes.POINTER(TYPEATTR)()

    def __enter__(self):
        _check(_vtable.TypeInfo_GetTypeAttr(self.info, byref(self.attr)), "ITypeInfo::GetTypeAttr")
        return self.attr.contents

    def __exit__(self, *exc):
        _vtable.TypeInfo_ReleaseTypeAttr(self.info, self.attr)
        return False


def guid_of(info):
    with _Attr(info) as attr:
        return str(attr.guid)


def _name(info, memid):
    name = c_void_p()
    _check(_vtable.TypeInfo_GetDocumentation(info, memid, byref(name), None, None, None),
           "ITypeInfo::GetDocumentation")
    return _text.take_bstr(name.value)


def _names(info, memid, count):
    array = (c_void_p * count)()
    got = c_uint32()
    _check(_vtable.TypeInfo_GetNames(info, memid, array, count, byref(got)), "ITypeInfo::GetNames")
    return [_text.take_bstr(array[i]) for i in range(got.value)]


def _ref_info(info, href):
    target = c_void_p()
    _check(_vtable.TypeInfo_GetRefTypeInfo(info, href, byref(target)), "ITypeInfo::GetRefTypeInfo")
    return target.value


def _resolve(info, desc, depth=0):
    """(VARTYPE, names an interface by itself), by the rules of comrt's own Invoke."""
    if depth > _MAX_DEPTH:
        raise ComError(0x80029C84, source="type description", description="circular type")
    vt = desc.vt
    if vt == _types.VT_USERDEFINED:
        target = _ref_info(info, desc.hreftype)
        try:
            with _Attr(target) as attr:
                kind = attr.typekind
                if kind == _types.TKIND_ENUM:
                    return _types.VT_I4, False
                if kind == _types.TKIND_ALIAS:
                    return _resolve(target, attr.tdescAlias, depth + 1)
                if kind in (_types.TKIND_DISPATCH, _types.TKIND_COCLASS):
                    return _types.VT_DISPATCH, True
                if kind == _types.TKIND_INTERFACE:
                    dispatchable = attr.wTypeFlags & (_types.TYPEFLAG_FDUAL
                                                      | _types.TYPEFLAG_FDISPATCHABLE)
                    return (_types.VT_DISPATCH if dispatchable else _types.VT_UNKNOWN), True
                return _types.VT_RECORD, False
        finally:
            _vtable.Release(target)
    if vt == _types.VT_PTR:
        inner, interface = _resolve(info, TYPEDESC.from_address(desc.target), depth + 1)
        if interface:
            return inner, False
        return inner | _types.VT_BYREF, False
    if vt == _types.VT_SAFEARRAY:
        inner, _ = _resolve(info, TYPEDESC.from_address(desc.target), depth + 1)
        return inner | _types.VT_ARRAY, False
    if vt == _types.VT_HRESULT:
        return _types.VT_ERROR, False
    return vt, False


def _functions(info, attr, members):
    for index in range(attr.cFuncs):
        desc = ctypes.POINTER(FUNCDESC)()
        if _types.failed(_vtable.TypeInfo_GetFuncDesc(info, index, byref(desc))):
            continue
        try:
            f = desc.contents
            names = _names(info, f.memid, f.cParams + 1)
            params = []
            for p in range(f.cParams):
                element = f.lprgelemdescParam[p]
                vt, _ = _resolve(info, element.tdesc)
                name = names[p + 1] if p + 1 < len(names) else f"arg{p}"
                params.append(Param(name, vt, element.paramdesc.wParamFlags))
            function = Function(names[0] if names else "", f.memid, f.invkind, tuple(params))
        finally:
            _vtable.TypeInfo_ReleaseFuncDesc(info, desc)
        existing = members.setdefault(function.memid, [])
        if not any(e.invkind == function.invkind for e in existing):
            existing.append(function)


def _walk(info, members, seen, depth=0):
    with _Attr(info) as attr:
        guid = str(attr.guid)
        if guid in seen or depth > _MAX_DEPTH:
            return
        seen.add(guid)
        _functions(info, attr, members)
        bases = attr.cImplTypes
    for index in range(bases):
        href = c_uint32()
        if _types.failed(_vtable.TypeInfo_GetRefTypeOfImplType(info, index, byref(href))):
            continue
        base = _ref_info(info, href.value)
        try:
            _walk(base, members, seen, depth + 1)
        finally:
            _vtable.Release(base)


def describe(info):
    """The Description of the interface behind an ITypeInfo pointer (cached by its GUID)."""
    guid = guid_of(info)
    with _cache_lock:
        cached = _cache.get(guid)
    if cached is not None:
        return cached
    members = {}
    _walk(info, members, set())
    description = Description(_name(info, -1), guid,
                              {memid: tuple(fs) for memid, fs in members.items()})
    with _cache_lock:
        _cache[guid] = description
    return description


def of_dispatch(pointer):
    """The Description of an IDispatch's own type information, or None when it gives none."""
    count = c_uint32()
    if _types.failed(_vtable.GetTypeInfoCount(pointer, byref(count))) or count.value == 0:
        return None
    info = c_void_p()
    if _types.failed(_vtable.GetTypeInfo(pointer, 0, _types.LOCALE_USER_DEFAULT, byref(info))):
        return None
    if not info.value:
        return None
    try:
        return describe(info.value)
    finally:
        _vtable.Release(info.value)


def _default_source(coclass):
    """The [default, source] interface of a coclass's type info: (IID text, Description)."""
    with _Attr(coclass) as attr:
        count = attr.cImplTypes
    wanted = _types.IMPLTYPEFLAG_FDEFAULT | _types.IMPLTYPEFLAG_FSOURCE
    for index in range(count):
        flags = c_int32()
        if _types.failed(_vtable.TypeInfo_GetImplTypeFlags(coclass, index, byref(flags))):
            continue
        if flags.value & wanted != wanted:
            continue
        href = c_uint32()
        _check(_vtable.TypeInfo_GetRefTypeOfImplType(coclass, index, byref(href)),
               "ITypeInfo::GetRefTypeOfImplType")
        events = _ref_info(coclass, href.value)
        try:
            return describe(events)
        finally:
            _vtable.Release(events)
    return None


def _default_interface_guid(coclass):
    with _Attr(coclass) as attr:
        count = attr.cImplTypes
    for index in range(count):
        flags = c_int32()
        if _types.failed(_vtable.TypeInfo_GetImplTypeFlags(coclass, index, byref(flags))):
            continue
        if flags.value & (_types.IMPLTYPEFLAG_FDEFAULT | _types.IMPLTYPEFLAG_FSOURCE) \
                != _types.IMPLTYPEFLAG_FDEFAULT:
            continue
        href = c_uint32()
        if _types.failed(_vtable.TypeInfo_GetRefTypeOfImplType(coclass, index, byref(href))):
            return None
        target = _ref_info(coclass, href.value)
        try:
            return guid_of(target)
        finally:
            _vtable.Release(target)
    return None


def _coclass_in_library(pointer, clsid):
    """The coclass type info for an object found through its own type library: the one with
    the object's CLSID when known, else the one whose default interface the object reports."""
    info = c_void_p()
    if _types.failed(_vtable.GetTypeInfo(pointer, 0, _types.LOCALE_USER_DEFAULT, byref(info))) \
            or not info.value:
        return None
    with _vtable.Held() as held:
        held.keep(info.value)
        interface = guid_of(info.value)
        library = c_void_p()
        index = c_uint32()
        if _types.failed(_vtable.TypeInfo_GetContainingTypeLib(info.value, byref(library),
                                                               byref(index))):
            return None
        held.keep(library.value)
        if clsid is not None:
            found = c_void_p()
            guid = GUID.from_uuid(clsid)
            if not _types.failed(_vtable.TypeLib_GetTypeInfoOfGuid(library.value, byref(guid),
                                                                    byref(found))):
                return found.value
        for i in range(_vtable.TypeLib_GetTypeInfoCount(library.value)):
            kind = c_int32()
            if _types.failed(_vtable.TypeLib_GetTypeInfoType(library.value, i, byref(kind))) \
                    or kind.value != _types.TKIND_COCLASS:
                continue
            candidate = c_void_p()
            if _types.failed(_vtable.TypeLib_GetTypeInfo(library.value, i, byref(candidate))):
                continue
            if _default_interface_guid(candidate.value) == interface:
                return candidate.value
            _vtable.Release(candidate.value)
    return None


def events_of(pointer, clsid=None):
    """The Description of an object's default event interface: from IProvideClassInfo, else
    from the type library of its IDispatch type information. None when neither tells."""
    provider = _vtable.query(pointer, "IID_IProvideClassInfo")
    coclass = None
    if provider is not None:
        try:
            out = c_void_p()
            if not _types.failed(_vtable.ProvideClassInfo_GetClassInfo(provider, byref(out))):
                coclass = out.value
        finally:
            _vtable.Release(provider)
    if coclass is None:
        coclass = _coclass_in_library(pointer, clsid)
    if coclass is None:
        return None
    try:
        return _default_source(coclass)
    finally:
        _vtable.Release(coclass)
