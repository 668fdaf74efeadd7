"""ComError: a failed COM call, with the HRESULT, source and description it carried."""

import ctypes

from . import _library, _text, _types, _vtable

# Texts for failures that arrive without a description of their own.
_TEXTS = {
    _types.E_NOTIMPL: "not implemented",
    _types.E_NOINTERFACE: "no such interface",
    _types.E_POINTER: "invalid pointer",
    _types.E_FAIL: "unspecified failure",
    _types.E_UNEXPECTED: "unexpected failure",
    _types.E_INVALIDARG: "invalid argument",
    _types.E_OUTOFMEMORY: "out of memory",
    _types.REGDB_E_CLASSNOTREG: "class not registered",
    _types.CO_E_CLASSSTRING: "invalid class string (no such ProgID or CLSID)",
    _types.RPC_E_CHANGED_MODE: "the thread's apartment has another mode",
    _types.RPC_E_WRONG_THREAD: "the object belongs to another thread",
    _types.CONNECT_E_NOCONNECTION: "no such connection",
    _types.DISP_E_UNKNOWNINTERFACE: "unknown interface",
    _types.DISP_E_MEMBERNOTFOUND: "member not found",
    _types.DISP_E_PARAMNOTFOUND: "parameter not found",
    _types.DISP_E_TYPEMISMATCH: "type mismatch",
    _types.DISP_E_UNKNOWNNAME: "unknown name",
    _types.DISP_E_NONAMEDARGS: "named arguments are not supported",
    _types.DISP_E_BADVARTYPE: "bad variant type",
    _types.DISP_E_EXCEPTION: "exception occurred",
    _types.DISP_E_OVERFLOW: "overflow",
    _types.DISP_E_BADPARAMCOUNT: "wrong number of arguments",
    _types.DISP_E_PARAMNOTOPTIONAL: "argument not optional",
}

_RUNTIME_BASE = 0x800A0000


class ComError(Exception):
    """A COM call failed.

    hresult is the unsigned 32-bit HRESULT (0x80042710, say); source and description come from
    the call's EXCEPINFO or the thread's error info (empty when the callee gave none); number is
    what automation clients show: n for a run-time error 0x800A0000 + n, else the signed HRESULT.
    argerr is the index of the offending argument, when the callee named one."""

    def __init__(self, hresult, description="", source="", helpfile="", helpcontext=0,
                 argerr=None):
        self.hresult = _types.hresult(hresult)
        self.source = source or ""
        self.description = description or ""
        self.helpfile = helpfile or ""
        self.helpcontext = helpcontext
        self.argerr = argerr
        super().__init__(self.hresult, self.description, self.source)

    @property
    def number(self):
        if self.hresult & 0xFFFF0000 == _RUNTIME_BASE:
            return self.hresult & 0xFFFF
        return self.hresult - (1 << 32) if self.hresult & 0x80000000 else self.hresult

    @property
    def text(self):
        """The description, or a short text for the HRESULT when there is none."""
        text = " ".join(self.description.split())
        return text or _TEXTS.get(self.hresult, "failed")

    def __str__(self):
        where = f"{self.source}: " if self.source else ""
        return f"{where}{self.text} (0x{self.hresult:08X})"

    def __repr__(self):
        return (f"{type(self).__name__}(0x{self.hresult:08X}, description={self.description!r}, "
                f"source={self.source!r})")


class UnknownNameError(ComError, AttributeError):
    """The object has no member of that name (DISP_E_UNKNOWNNAME); also an AttributeError, so
    that hasattr and getattr with a default work."""


def clear_error_info():
    _library.load().SetErrorInfo(0, None)


def from_error_info(hr, source=""):
    """A ComError for hr, with the thread's error info if some is set (which takes it)."""
    info = ctypes.c_void_p()
    if _library.load().GetErrorInfo(0, ctypes.byref(info)) != 0 or not info.value:
        return ComError(hr, source=source)
    try:
        texts = []
        for getter in (_vtable.ErrorInfo_GetSource, _vtable.ErrorInfo_GetDescription,
                       _vtable.ErrorInfo_GetHelpFile):
            bstr = ctypes.c_void_p()
            getter(info.value, ctypes.byref(bstr))
            texts.append(_text.take_bstr(bstr.value))
        context = ctypes.c_uint32()
        _vtable.ErrorInfo_GetHelpContext(info.value, ctypes.byref(context))
    finally:
        _vtable.Release(info.value)
    return ComError(hr, description=texts[1], source=texts[0] or source, helpfile=texts[2],
                    helpcontext=context.value)


_DEFERRED_FILL_IN = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.POINTER(_types.EXCEPINFO))


def from_excepinfo(excep, argerr=None):
    """A ComError from an EXCEPINFO that Invoke filled; its strings are freed."""
    if excep.pfnDeferredFillIn:
        _DEFERRED_FILL_IN(excep.pfnDeferredFillIn)(ctypes.byref(excep))
        excep.pfnDeferredFillIn = None
    source = _text.take_bstr(excep.bstrSource)
    description = _text.take_bstr(excep.bstrDescription)
    helpfile = _text.take_bstr(excep.bstrHelpFile)
    excep.bstrSource = excep.bstrDescription = excep.bstrHelpFile = None
    if excep.scode:
        hr = excep.scode
    elif excep.wCode:
        hr = _RUNTIME_BASE + excep.wCode
    else:
        hr = _types.DISP_E_EXCEPTION
    return ComError(hr, description=description, source=source, helpfile=helpfile,
                    helpcontext=excep.dwHelpContext, argerr=argerr)


def check(hr, source=""):
    """Raises a ComError (with the thread's error info) when hr is a failure."""
    if _types.failed(hr):
        raise from_error_info(hr, source)
    return _types.hresult(hr)
