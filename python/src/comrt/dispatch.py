"""Dispatch: an automation object driven by name through IDispatch."""

import ctypes
import uuid
from ctypes import byref, c_int32, c_uint32, c_void_p

from . import _apartment, _library, _text, _typeinfo, _types, _variant, _vtable
from ._types import DISPPARAMS, EXCEPINFO, GUID, VARIANT
from .errors import ComError, UnknownNameError, check, clear_error_info, from_excepinfo

_IID_NULL = GUID()
_ids_by_type = {}


def _clsid_of(progid_or_clsid):
    """A uuid.UUID from a ProgID, a CLSID text ("{...}") or a uuid.UUID."""
    if isinstance(progid_or_clsid, uuid.UUID):
        return progid_or_clsid
    if not isinstance(progid_or_clsid, str):
        raise TypeError("Dispatch needs a ProgID, a CLSID text or a uuid.UUID")
    lib = _library.load()
    text = _text.wide_buffer(progid_or_clsid)
    guid = GUID()
    clear_error_info()
    if progid_or_clsid.startswith("{"):
        check(lib.CLSIDFromString(text, byref(guid)), progid_or_clsid)
    else:
        check(lib.CLSIDFromProgID(text, byref(guid)), progid_or_clsid)
    return guid.to_uuid()


class Unknown:
    """An interface pointer this package holds: released when the wrapper is collected, by
    comrt.release(), or at interpreter exit. Used only on the thread that obtained it."""

    __slots__ = ("_comrt_reference", "__weakref__")

    @classmethod
    def _comrt_wrap(cls, pointer, addref):
        """A wrapper for an IUnknown or IDispatch pointer: Dispatch when it has IDispatch."""
        dispatch = _vtable.query(pointer, "IID_IDispatch")
        if dispatch is not None:
            return Dispatch._comrt_take(dispatch)
        if addref:
            _vtable.AddRef(pointer)
        self = object.__new__(Unknown)
        object.__setattr__(self, "_comrt_reference", _apartment.Reference(pointer))
        return self

    def __del__(self):
        reference = getattr(self, "_comrt_reference", None)
        if reference is not None:
            reference.release()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self._comrt_reference.release()
        return False

    def __repr__(self):
        pointer = self._comrt_reference.pointer
        return f"<comrt.Unknown at 0x{pointer or 0:x}>"


class Dispatch(Unknown):
    """An automation object, created by ProgID or CLSID, whose members are reached by name.

    Dispatch("Wexmoor.FileChangeNotification") initialises the calling thread's apartment,
    creates the object in process and holds its IDispatch. Then:

    - obj.Member reads a property (a property without arguments is read at once) or gives a
      bound method; obj.Method(a, b, name=c) calls it, positionally or by parameter name;
    - obj.Property = value writes a property (put, or putref for an object when that is all
      the member offers);
    - arguments are passed as the object's type information describes each parameter: by
      reference where it says so (pass comrt.ByRef(value) to see what the callee left there),
      converted to the parameter's type, optional ones left out at the end or given as
      comrt.Missing;
    - VARIANTs convert both ways: str and BSTR, int and the integer types, bool and VT_BOOL,
      float, datetime and VT_DATE, Decimal and VT_CY (VT_DECIMAL arriving), objects as
      Dispatch (or Unknown) wrappers, None for VT_EMPTY and VT_NULL;
    - a failed call raises comrt.ComError with the HRESULT, source and description of the
      EXCEPINFO or of the thread's error info; an unknown name raises comrt.UnknownNameError,
      which is also an AttributeError.

    Names beginning with "_" are this wrapper's own; reach such a member with comrt.invoke().
    The object belongs to the thread that created it: another thread's call raises ComError
    RPC_E_WRONG_THREAD. Objects without type information still work by name: their members
    are then called with DISPATCH_METHOD|DISPATCH_PROPERTYGET and arguments passed as given.
    """

    __slots__ = ("_comrt_clsid", "_comrt_description", "_comrt_ids")

    def __init__(self, progid_or_clsid):
        clsid = _clsid_of(progid_or_clsid)
        apartment = _apartment.enter()
        lib = _library.load()
        out = c_void_p()
        clear_error_info()
        with _apartment.OutermostCall(apartment):
            hr = lib.CoCreateInstance(byref(GUID.from_uuid(clsid)), None,
                                      _types.CLSCTX_INPROC_SERVER,
                                      byref(_vtable.iid("IID_IDispatch")), byref(out))
        check(hr, str(progid_or_clsid))
        self._comrt_init(out.value, clsid)

    @classmethod
    def _comrt_take(cls, pointer):
        """A wrapper that takes over one reference to an IDispatch pointer."""
        self = object.__new__(cls)
        self._comrt_init(pointer, None)
        return self

    def _comrt_init(self, pointer, clsid):
        object.__setattr__(self, "_comrt_reference", _apartment.Reference(pointer))
        object.__setattr__(self, "_comrt_clsid", clsid)
        object.__setattr__(self, "_comrt_description", None)
        object.__setattr__(self, "_comrt_ids", {})

    def _comrt_type(self):
        """The Description of the object's type information, or False when it has none."""
        description = self._comrt_description
        if description is None:
            description = _typeinfo.of_dispatch(self._comrt_reference.pointer) or False
            object.__setattr__(self, "_comrt_description", description)
        return description

    def _comrt_ids_of(self, names):
        """The dispatch ids of a member name and its named parameters, through GetIDsOfNames.
        Names are matched without regard to case; with type information the ids are those of
        the type, so they are kept for every object of it."""
        description = self._comrt_type()
        cache = _ids_by_type.setdefault(description.guid, {}) if description else self._comrt_ids
        key = tuple(n.lower() for n in names)
        ids = cache.get(key)
        if ids is not None:
            return ids
        buffers = [_text.wide_buffer(n) for n in names]
        array = (c_void_p * len(names))(*[ctypes.addressof(b) for b in buffers])
        out = (c_int32 * len(names))()
        hr = _vtable.GetIDsOfNames(self._comrt_reference.pointer, byref(_IID_NULL), array,
                                   len(names), _types.LOCALE_USER_DEFAULT, out)
        if _types.failed(hr):
            if _types.hresult(hr) == _types.DISP_E_UNKNOWNNAME:
                raise UnknownNameError(hr, f"{self._comrt_name()} has no member named "
                                           f"{'/'.join(names)}", source="IDispatch::GetIDsOfNames")
            raise ComError(hr, source="IDispatch::GetIDsOfNames")
        ids = tuple(out)
        cache[key] = ids
        return ids

    def _comrt_name(self):
        description = self._comrt_type()
        return description.name if description else "the object"

    def _comrt_member(self, name):
        self._comrt_reference.check_thread()
        memid = self._comrt_ids_of([name])[0]
        description = self._comrt_type()
        functions = description.functions(memid) if description else ()
        return memid, {f.invkind: f for f in functions}

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        memid, kinds = self._comrt_member(name)
        if not kinds:
            return _Method(self, name, memid, _types.DISPATCH_METHOD | _types.DISPATCH_PROPERTYGET,
                           None)
        if _types.INVOKE_FUNC in kinds:
            return _Method(self, name, memid, _types.DISPATCH_METHOD, kinds[_types.INVOKE_FUNC])
        getter = kinds.get(_types.INVOKE_PROPERTYGET)
        if getter is None:
            raise AttributeError(f"{name} of {self._comrt_name()} can be written, not read")
        if getter.formal:
            return _Method(self, name, memid, _types.DISPATCH_PROPERTYGET, getter)
        return invoke_member(self, memid, _types.DISPATCH_PROPERTYGET, (), {}, getter)

    def __setattr__(self, name, value):
        if name.startswith("_"):
            raise AttributeError(f"{name}: names beginning with '_' are the wrapper's own")
        memid, kinds = self._comrt_member(name)
        flags = _types.DISPATCH_PROPERTYPUT
        function = kinds.get(_types.INVOKE_PROPERTYPUT)
        if function is None and _types.INVOKE_PROPERTYPUTREF in kinds:
            flags = _types.DISPATCH_PROPERTYPUTREF
            function = kinds[_types.INVOKE_PROPERTYPUTREF]
        elif function is None and kinds:
            raise AttributeError(f"{name} of {self._comrt_name()} cannot be written")
        invoke_member(self, memid, flags, (value,), {}, function)

    def __dir__(self):
        description = self._comrt_type()
        names = {f.name for fs in description.members.values() for f in fs} if description else ()
        return sorted(set(object.__dir__(self)) | set(names))

    def __repr__(self):
        pointer = self._comrt_reference.pointer
        if not pointer:
            return "<comrt.Dispatch (released)>"
        if not self._comrt_reference.apartment.is_current():
            return f"<comrt.Dispatch at 0x{pointer:x}>"
        return f"<comrt.Dispatch {self._comrt_name()} at 0x{pointer:x}>"


class _Method:
    """A member bound to its object, called with positional and named arguments."""

    __slots__ = ("_owner", "_name", "_memid", "_flags", "_function")

    def __init__(self, owner, name, memid, flags, function):
        self._owner = owner
        self._name = name
        self._memid = memid
        self._flags = flags
        self._function = function

    def __call__(self, *args, **named):
        return invoke_member(self._owner, self._memid, self._flags, args, named, self._function,
                             self._name)

    def __repr__(self):
        return f"<comrt method {self._name} of {self._owner!r}>"


class _Arguments:
    """The DISPPARAMS of one call: named arguments first, then the positional ones last to
    first, each converted for its parameter; by-reference values live in holders."""

    def __init__(self, slots):
        count = len(slots)
        self.array = (VARIANT * max(count, 1))()
        self.holders = (VARIANT * max(count, 1))()
        self.byref = [None] * count
        self.filled = [False] * count
        try:
            for position, (value, param, argerr) in enumerate(slots):
                self._fill(position, value, param, argerr)
        except BaseException:
            self.finish()
            raise

    def _fill(self, position, value, param, argerr):
        box = value if isinstance(value, _variant.ByRef) else None
        if box is not None:
            value = box.value
        vt = param.vt if param is not None else None
        if vt is None or not vt & _types.VT_BYREF:
            if box is not None and vt is None:
                raise TypeError("ByRef needs a parameter the type information describes")
            _variant.fill(self.array[position], value)
            self.filled[position] = True
            return
        base = vt & ~_types.VT_BYREF
        holder = self.holders[position]
        if value is None and base in (_types.VT_DISPATCH, _types.VT_UNKNOWN):
            holder.vt = base
        else:
            _variant.fill(holder, value)
        self.byref[position] = (box, base)
        if base != _types.VT_VARIANT and holder.vt != base:
            hr = _variant.change_type(holder, base)
            if _types.failed(hr):
                code = hr if hr == _types.DISP_E_OVERFLOW else _types.DISP_E_TYPEMISMATCH
                raise ComError(code, f"argument {argerr + 1}: {value!r} cannot be passed as "
                                     f"{param.name}", source="comrt", argerr=argerr)
        slot = self.array[position]
        slot.vt = vt
        slot.value.pointer = ctypes.addressof(holder) if base == _types.VT_VARIANT \
            else ctypes.addressof(holder.value)

    def finish(self):
        """Hands back what by-reference parameters hold, and clears everything."""
        for position, entry in enumerate(self.byref):
            if entry is None:
                continue
            box, _ = entry
            holder = self.holders[position]
            try:
                if box is not None:
                    box.value = _variant.read(holder)
            finally:
                _variant.clear(holder)
        for position, filled in enumerate(self.filled):
            if filled:
                _variant.clear(self.array[position])


def _slots(owner, memid, flags, args, named, function, name):
    """[(value, Param or None, argument index)] in DISPPARAMS order, and the named ids."""
    formal = function.formal if function is not None else ()
    put = flags & (_types.DISPATCH_PROPERTYPUT | _types.DISPATCH_PROPERTYPUTREF)
    positional = [(value, formal[i] if i < len(formal) else None) for i, value in enumerate(args)]
    named_slots = []
    ids = []
    if put:
        (value, _), = positional
        positional = []
        named_slots.append((value, formal[-1] if formal else None))
        ids.append(_types.DISPID_PROPERTYPUT)
    if named:
        names = list(named)
        member_ids = owner._comrt_ids_of([name, *names])[1:]
        for key, dispid in zip(names, member_ids):
            param = None
            if function is not None and 0 <= dispid < len(function.params):
                param = function.params[dispid]
            named_slots.append((named[key], param))
            ids.append(dispid)
    ordered = named_slots + positional[::-1]
    count = len(ordered)
    slots = [(value, param, count - 1 - i if i >= len(named_slots) else i)
             for i, (value, param) in enumerate(ordered)]
    return slots, ids


def invoke_member(owner, memid, flags, args, named, function, name=None):
    """One IDispatch::Invoke of member memid, with the result converted to Python."""
    reference = owner._comrt_reference
    reference.check_thread()
    apartment = _apartment.enter()
    if name is None:
        name = function.name if function is not None else str(memid)
    slots, ids = _slots(owner, memid, flags, args, named, function, name)
    arguments = _Arguments(slots)
    try:
        params = DISPPARAMS()
        params.rgvarg = arguments.array if slots else None
        named_ids = (c_int32 * max(len(ids), 1))(*ids)
        params.rgdispidNamedArgs = named_ids if ids else None
        params.cArgs = len(slots)
        params.cNamedArgs = len(ids)
        result = VARIANT()
        excep = EXCEPINFO()
        argerr = c_uint32(0xFFFFFFFF)
        with _apartment.OutermostCall(apartment):
            hr = _vtable.Invoke(reference.pointer, memid, byref(_IID_NULL),
                                _types.LOCALE_USER_DEFAULT, flags, byref(params), byref(result),
                                byref(excep), byref(argerr))
        if _types.failed(hr):
            index = argerr.value if argerr.value != 0xFFFFFFFF else None
            if index is not None and index < len(slots):
                index = slots[index][2]
            if _types.hresult(hr) == _types.DISP_E_EXCEPTION:
                raise from_excepinfo(excep, index)
            raise ComError(hr, source=name, argerr=index)
        return _variant.take(result)
    finally:
        arguments.finish()


def invoke(obj, name, *args, flags=None, **named):
    """Calls member `name` of a Dispatch with IDispatch::Invoke and the given flags (by default
    DISPATCH_METHOD|DISPATCH_PROPERTYGET); for names the attribute syntax cannot reach."""
    memid, kinds = obj._comrt_member(name)
    if flags is None:
        flags = _types.DISPATCH_METHOD | _types.DISPATCH_PROPERTYGET
    function = None
    for kind in (_types.INVOKE_FUNC, _types.INVOKE_PROPERTYGET, _types.INVOKE_PROPERTYPUT,
                 _types.INVOKE_PROPERTYPUTREF):
        if kind & flags and kind in kinds:
            function = kinds[kind]
            break
    return invoke_member(obj, memid, flags, args, named, function, name)


def release(obj):
    """Releases the interface pointer a wrapper holds, now; the wrapper is unusable after."""
    obj._comrt_reference.check_thread()
    obj._comrt_reference.release_here()


def clsid_of(obj):
    """The CLSID a Dispatch was created with, or None for one obtained otherwise."""
    return obj._comrt_clsid

