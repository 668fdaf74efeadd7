"""Python values and VARIANTs, both ways."""

import ctypes
import datetime
import decimal
import math

from . import _library, _text, _types
from ._types import VARIANT

_OLE_EPOCH = datetime.datetime(1899, 12, 30)


class _MissingType:
    """An optional argument left out in the middle of a call (VT_ERROR, DISP_E_PARAMNOTFOUND)."""

    _instance = None

    def __new__(cls):
        if cls._instance is None:
            cls._instance = super().__new__(cls)
        return cls._instance

    def __repr__(self):
        return "comrt.Missing"

    def __bool__(self):
        return False


Missing = _MissingType()


class ByRef:
    """A by-reference argument whose value the call may change: after the call, value holds
    what the callee left. Plain values passed for by-reference parameters work too; they are
    only not updated."""

    __slots__ = ("value",)

    def __init__(self, value=None):
        self.value = value

    def __repr__(self):
        return f"ByRef({self.value!r})"


def _dispatch_class():
    from .dispatch import Dispatch, Unknown
    return Dispatch, Unknown


def _ole_date(value):
    if value.tzinfo is not None:
        value = value.astimezone().replace(tzinfo=None)
    days = (value - _OLE_EPOCH) / datetime.timedelta(days=1)
    if days >= 0:
        return days
    # Before the epoch the whole days count back, while the fraction still counts forward.
    whole = math.floor(days)
    return whole - (days - whole)


def _from_ole_date(days):
    whole = int(days)
    return _OLE_EPOCH + datetime.timedelta(days=whole) + datetime.timedelta(days=abs(days - whole))


def fill(variant, value):
    """Writes value into an empty VARIANT that the caller clears afterwards."""
    Dispatch, Unknown = _dispatch_class()
    if value is None:
        variant.vt = _types.VT_EMPTY
    elif value is Missing:
        variant.vt = _types.VT_ERROR
        variant.value.scode = _types.DISP_E_PARAMNOTFOUND - (1 << 32)
    elif isinstance(value, bool):
        variant.vt = _types.VT_BOOL
        variant.value.boolVal = _types.VARIANT_TRUE if value else _types.VARIANT_FALSE
    elif isinstance(value, int):
        if -(1 << 31) <= value < (1 << 31):
            variant.vt = _types.VT_I4
            variant.value.lVal = value
        elif -(1 << 63) <= value < (1 << 63):
            variant.vt = _types.VT_I8
            variant.value.llVal = value
        elif 0 <= value < (1 << 64):
            variant.vt = _types.VT_UI8
            variant.value.ullVal = value
        else:
            raise OverflowError(f"{value} does not fit a 64-bit VARIANT")
    elif isinstance(value, float):
        variant.vt = _types.VT_R8
        variant.value.dblVal = value
    elif isinstance(value, str):
        variant.vt = _types.VT_BSTR
        variant.value.pointer = _text.alloc_bstr(value)
    elif isinstance(value, Unknown):
        reference = value._comrt_reference
        reference.check_thread()
        from . import _vtable
        _vtable.AddRef(reference.pointer)
        variant.vt = _types.VT_DISPATCH if isinstance(value, Dispatch) else _types.VT_UNKNOWN
        variant.value.pointer = reference.pointer
    elif isinstance(value, datetime.datetime):
        variant.vt = _types.VT_DATE
        variant.value.dblVal = _ole_date(value)
    elif isinstance(value, decimal.Decimal):
        variant.vt = _types.VT_CY
        variant.value.llVal = int((value * 10000).to_integral_value(decimal.ROUND_HALF_EVEN))
    else:
        raise TypeError(f"cannot pass a {type(value).__name__} as a VARIANT")


def _read_decimal(raw):
    scale, sign = raw[2], raw[3]
    hi = int.from_bytes(raw[4:8], "little")
    lo = int.from_bytes(raw[8:16], "little")
    magnitude = decimal.Decimal((hi << 64) | lo).scaleb(-scale)
    return -magnitude if sign & 0x80 else magnitude


_SCALARS = {
    _types.VT_I1: ctypes.c_int8, _types.VT_UI1: ctypes.c_uint8, _types.VT_I2: ctypes.c_int16,
    _types.VT_UI2: ctypes.c_uint16, _types.VT_I4: ctypes.c_int32, _types.VT_UI4: ctypes.c_uint32,
    _types.VT_INT: ctypes.c_int32, _types.VT_UINT: ctypes.c_uint32, _types.VT_I8: ctypes.c_int64,
    _types.VT_UI8: ctypes.c_uint64, _types.VT_R4: ctypes.c_float, _types.VT_R8: ctypes.c_double,
}


def read(variant):
    """The Python value of a VARIANT, which stays the caller's; references are followed."""
    vt = variant.vt
    address = ctypes.addressof(variant.value)
    if vt & _types.VT_BYREF:
        vt &= ~_types.VT_BYREF
        address = variant.value.pointer
        if not address:
            return None
        if vt == _types.VT_VARIANT:
            return read(VARIANT.from_address(address))
    return _read_at(vt, address, variant)


def _read_at(vt, address, variant):
    Dispatch, Unknown = _dispatch_class()
    if vt in (_types.VT_EMPTY, _types.VT_NULL):
        return None
    scalar = _SCALARS.get(vt)
    if scalar is not None:
        return scalar.from_address(address).value
    if vt == _types.VT_BOOL:
        return ctypes.c_int16.from_address(address).value != 0
    if vt == _types.VT_BSTR:
        return _text.read_bstr(ctypes.c_void_p.from_address(address).value)
    if vt in (_types.VT_DISPATCH, _types.VT_UNKNOWN):
        pointer = ctypes.c_void_p.from_address(address).value
        if not pointer:
            return None
        return Unknown._comrt_wrap(pointer, addref=True)
    if vt == _types.VT_ERROR:
        scode = ctypes.c_uint32.from_address(address).value
        return Missing if scode == _types.DISP_E_PARAMNOTFOUND else scode
    if vt == _types.VT_DATE:
        return _from_ole_date(ctypes.c_double.from_address(address).value)
    if vt == _types.VT_CY:
        return decimal.Decimal(ctypes.c_int64.from_address(address).value).scaleb(-4)
    if vt == _types.VT_DECIMAL:
        # A DECIMAL fills the whole VARIANT (its first field overlays vt); by reference it is
        # the 16 bytes pointed at.
        start = address if address != ctypes.addressof(variant.value) else ctypes.addressof(variant)
        return _read_decimal(ctypes.string_at(start, 16))
    raise TypeError(f"VARIANT type 0x{variant.vt:04X} is not supported")


def take(variant):
    """The Python value of a VARIANT, which is cleared."""
    try:
        return read(variant)
    finally:
        clear(variant)


def clear(variant):
    _library.load().VariantClear(ctypes.byref(variant))


def change_type(variant, vt):
    """Coerces variant in place to vt, as comrt's Invoke would; returns the HRESULT."""
    return _types.hresult(
        _library.load().VariantChangeType(ctypes.byref(variant), ctypes.byref(variant), 0, vt))
