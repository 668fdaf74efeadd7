"""Finding and loading libcomrt.so, and the prototypes of the functions it exports."""

import ctypes
import os
import pathlib
import threading

from ._types import GUID, VARIANT

# Presets in the order a checkout's library is preferred: an optimised build first.
_BUILD_PRESETS = ("release", "dev")
_LIBRARY_NAME = "libcomrt.so"

_lock = threading.Lock()
_library = None


class LibraryNotFound(OSError):
    """libcomrt.so was found nowhere this module looks."""


def _checkout_of(start):
    """The repository root at or above start, told by comrt's own header, or None."""
    for folder in (start, *start.parents):
        if (folder / "comrt" / "include" / "comrt" / "api.h").is_file():
            return folder
    return None


def candidates():
    """Where the library is looked for, in order: COMRT_LIBRARY, the build trees of the checkout
    that holds these sources or the current folder, then the system loader's own search."""
    explicit = os.environ.get("COMRT_LIBRARY")
    if explicit:
        return [explicit]
    found = []
    roots = []
    for start in (pathlib.Path(__file__).resolve().parent, pathlib.Path.cwd()):
        root = _checkout_of(start)
        if root is not None and root not in roots:
            roots.append(root)
    for root in roots:
        for preset in _BUILD_PRESETS:
            path = root / "build" / preset / "comrt" / _LIBRARY_NAME
            if path.is_file():
                found.append(str(path))
    found.append(_LIBRARY_NAME)
    return found


def _declare(lib):
    c = ctypes
    hresult = c.c_int32
    table = {
        "CoInitializeEx": (hresult, [c.c_void_p, c.c_uint32]),
        "CoUninitialize": (None, []),
        "CoCreateInstance": (hresult, [c.POINTER(GUID), c.c_void_p, c.c_uint32,
                                       c.POINTER(GUID), c.POINTER(c.c_void_p)]),
        "CoFreeUnusedLibraries": (None, []),
        "CLSIDFromProgID": (hresult, [c.c_void_p, c.POINTER(GUID)]),
        "CLSIDFromString": (hresult, [c.c_void_p, c.POINTER(GUID)]),
        "SysAllocStringLen": (c.c_void_p, [c.c_void_p, c.c_uint32]),
        "SysStringLen": (c.c_uint32, [c.c_void_p]),
        "SysFreeString": (None, [c.c_void_p]),
        "VariantInit": (None, [c.POINTER(VARIANT)]),
        "VariantClear": (hresult, [c.POINTER(VARIANT)]),
        "VariantCopy": (hresult, [c.POINTER(VARIANT), c.POINTER(VARIANT)]),
        "VariantChangeType": (hresult, [c.POINTER(VARIANT), c.POINTER(VARIANT), c.c_uint16,
                                        c.c_uint16]),
        "SetErrorInfo": (hresult, [c.c_uint32, c.c_void_p]),
        "GetErrorInfo": (hresult, [c.c_uint32, c.POINTER(c.c_void_p)]),
        "ComRtSetPumpHook": (None, [c.c_void_p, c.c_void_p]),
        "ComRtPumpStep": (None, []),
    }
    for name, (restype, argtypes) in table.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib


def load():
    """The loaded library, loaded on first use from the first candidate that loads."""
    global _library
    with _lock:
        if _library is not None:
            return _library
        failures = []
        for path in candidates():
            try:
                _library = _declare(ctypes.CDLL(path))
                return _library
            except OSError as error:
                failures.append(f"{path}: {error}")
        raise LibraryNotFound(
            "cannot load libcomrt.so (set COMRT_LIBRARY to its path); tried "
            + "; ".join(failures))

