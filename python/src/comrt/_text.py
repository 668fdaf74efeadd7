"""Python text and UTF-16: BSTRs and NUL-terminated wide strings.

Lone surrogates pass both ways unchanged, so a name that is not valid UTF-8 (each stray byte a
U+DC80-U+DCFF code unit, as comrt maps it) reaches Python as os.fsdecode would give it."""

import ctypes

from . import _library


def utf16(text):
    return text.encode("utf-16-le", "surrogatepass")


def wide_buffer(text):
    """A NUL-terminated UTF-16 copy of text; the caller keeps it alive while it is used."""
    return ctypes.create_string_buffer(utf16(text) + b"\0\0")


def alloc_bstr(text):
    data = utf16(text)
    bstr = _library.load().SysAllocStringLen(data, len(data) // 2)
    if not bstr:
        raise MemoryError("SysAllocStringLen")
    return bstr


def read_bstr(bstr):
    """The text of a BSTR (a null BSTR is the empty text); the BSTR stays the caller's."""
    if not bstr:
        return ""
    length = _library.load().SysStringLen(bstr)
    return ctypes.string_at(bstr, length * 2).decode("utf-16-le", "surrogatepass")


def take_bstr(bstr):
    """The text of a BSTR, which is freed."""
    try:
        return read_bstr(bstr)
    finally:
        if bstr:
            _library.load().SysFreeString(bstr)
