"""Calls through an interface's vtable by slot, and the slots of the standard interfaces that
this package uses."""

import ctypes
import functools
from ctypes import POINTER, c_int32, c_uint16, c_uint32, c_void_p

from . import _library
from ._types import DISPPARAMS, EXCEPINFO, FUNCDESC, GUID, TYPEATTR, VARIANT, hresult

HRESULT = c_int32


def method(slot, restype, *argtypes):
    """A function that calls slot `slot` of the interface pointer it is given first."""
    prototype = ctypes.CFUNCTYPE(restype, c_void_p, *argtypes)

    def call(this, *args):
        table = ctypes.cast(this, POINTER(POINTER(c_void_p)))[0]
        return prototype(table[slot])(this, *args)

    return call


@functools.lru_cache(maxsize=None)
def iid(name):
    """One of the interface identifiers libcomrt exports, such as "IID_IDispatch"."""
    return GUID.in_dll(_library.load(), name)


QueryInterface = method(0, HRESULT, POINTER(GUID), POINTER(c_void_p))
AddRef = method(1, c_uint32)
Release = method(2, c_uint32)

# IDispatch
GetTypeInfoCount = method(3, HRESULT, POINTER(c_uint32))
GetTypeInfo = method(4, HRESULT, c_uint32, c_uint32, POINTER(c_void_p))
GetIDsOfNames = method(5, HRESULT, POINTER(GUID), POINTER(c_void_p), c_uint32, c_uint32,
                       POINTER(c_int32))
Invoke = method(6, HRESULT, c_int32, POINTER(GUID), c_uint32, c_uint16, POINTER(DISPPARAMS),
                POINTER(VARIANT), POINTER(EXCEPINFO), POINTER(c_uint32))

# ITypeInfo
TypeInfo_GetTypeAttr = method(3, HRESULT, POINTER(POINTER(TYPEATTR)))
TypeInfo_GetFuncDesc = method(5, HRESULT, c_uint32, POINTER(POINTER(FUNCDESC)))
TypeInfo_GetNames = method(7, HRESULT, c_int32, POINTER(c_void_p), c_uint32, POINTER(c_uint32))
TypeInfo_GetRefTypeOfImplType = method(8, HRESULT, c_uint32, POINTER(c_uint32))
TypeInfo_GetImplTypeFlags = method(9, HRESULT, c_uint32, POINTER(c_int32))
TypeInfo_GetDocumentation = method(12, HRESULT, c_int32, POINTER(c_void_p), POINTER(c_void_p),
                                   POINTER(c_uint32), POINTER(c_void_p))
TypeInfo_GetRefTypeInfo = method(14, HRESULT, c_uint32, POINTER(c_void_p))
TypeInfo_GetContainingTypeLib = method(18, HRESULT, POINTER(c_void_p), POINTER(c_uint32))
TypeInfo_ReleaseTypeAttr = method(19, None, POINTER(TYPEATTR))
TypeInfo_ReleaseFuncDesc = method(20, None, POINTER(FUNCDESC))

# ITypeLib
TypeLib_GetTypeInfoCount = method(3, c_uint32)
TypeLib_GetTypeInfo = method(4, HRESULT, c_uint32, POINTER(c_void_p))
TypeLib_GetTypeInfoType = method(5, HRESULT, c_uint32, POINTER(c_int32))
TypeLib_GetTypeInfoOfGuid = method(6, HRESULT, POINTER(GUID), POINTER(c_void_p))

# IProvideClassInfo
ProvideClassInfo_GetClassInfo = method(3, HRESULT, POINTER(c_void_p))

# IConnectionPointContainer and IConnectionPoint
Container_FindConnectionPoint = method(4, HRESULT, POINTER(GUID), POINTER(c_void_p))
Point_Advise = method(5, HRESULT, c_void_p, POINTER(c_uint32))
Point_Unadvise = method(6, HRESULT, c_uint32)

# IErrorInfo
ErrorInfo_GetSource = method(4, HRESULT, POINTER(c_void_p))
ErrorInfo_GetDescription = method(5, HRESULT, POINTER(c_void_p))
ErrorInfo_GetHelpFile = method(6, HRESULT, POINTER(c_void_p))
ErrorInfo_GetHelpContext = method(7, HRESULT, POINTER(c_uint32))


def query(pointer, name):
    """The interface `name` (e.g. "IID_IDispatch") of pointer, AddRef'd, or None."""
    out = c_void_p()
    hr = QueryInterface(pointer, ctypes.byref(iid(name)), ctypes.byref(out))
    if hresult(hr) != 0 or not out.value:
        return None
    return out.value


class Held:
    """Interface pointers released on leaving the block: for the short-lived ones (type
    descriptions, connection points) that never reach a caller."""

    def __init__(self):
        self._pointers = []

    def __enter__(self):
        return self

    def keep(self, pointer):
        if pointer:
            self._pointers.append(pointer)
        return pointer

    def __exit__(self, *exc):
        while self._pointers:
            Release(self._pointers.pop())
        return False
