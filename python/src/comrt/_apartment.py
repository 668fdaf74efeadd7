"""Threads and object lifetimes.

comrt's objects are single-threaded (plain reference counts), so each interface pointer this
package holds belongs to the thread that obtained it: only that thread calls it, and a release
asked for on another thread (the garbage collector runs anywhere) waits for the owner's next call
into comrt, its pump step or its leaving the apartment. At interpreter exit, what is still held
is released, connections first, before any of the callbacks they could reach is freed."""

import atexit
import ctypes
import sys
import threading
import traceback

from . import _library, _types, _vtable

_lock = threading.Lock()
_local = threading.local()
_live = {}
_finished = False


class Apartment:
    """One thread's state: whether this package opened its COM apartment, releases waiting for
    it, its pump hook, and an exception a callback could not raise where it happened."""

    def __init__(self):
        self.thread = threading.current_thread()
        self.opened = 0
        self.deferred = []
        self.pump_hook = None
        self.pending_exit = None
        self.depth = 0

    def is_current(self):
        return getattr(_local, "apartment", None) is self

    def defer(self, action):
        with _lock:
            self.deferred.append(action)

    def run_deferred(self):
        while True:
            with _lock:
                if not self.deferred:
                    return
                actions, self.deferred = self.deferred, []
            for action in actions:
                action()


def current():
    """The calling thread's apartment state, made on first use."""
    apartment = getattr(_local, "apartment", None)
    if apartment is None:
        apartment = _local.apartment = Apartment()
    return apartment


def enter():
    """Opens the calling thread's COM apartment (once) and runs the releases waiting for it."""
    if _finished:
        raise RuntimeError("comrt has shut down (the interpreter is exiting)")
    apartment = current()
    if not apartment.opened:
        hr = _types.hresult(_library.load().CoInitializeEx(None, _types.COINIT_APARTMENTTHREADED))
        # Other code in the process may have opened it in the other mode: objects still work.
        if hr in (_types.S_OK, _types.S_FALSE):
            apartment.opened = 1
        elif hr != _types.RPC_E_CHANGED_MODE:
            from .errors import ComError
            raise ComError(hr, source="CoInitializeEx")
    apartment.run_deferred()
    return apartment


def leave():
    """Releases what the calling thread still holds and closes its apartment if it opened it."""
    apartment = getattr(_local, "apartment", None)
    if apartment is None:
        return
    _release_owned_by(apartment)
    apartment.run_deferred()
    if apartment.opened and not _finished:
        _library.load().CoUninitialize()
    apartment.opened = 0
    set_pump_hook(None)


class Reference:
    """One interface pointer held by this package, with the thread that owns it."""

    __slots__ = ("pointer", "apartment", "on_release", "__weakref__")

    def __init__(self, pointer):
        self.pointer = pointer
        self.apartment = current()
        self.on_release = []
        with _lock:
            _live[id(self)] = self

    def check_thread(self):
        from .errors import ComError
        if not self.pointer:
            raise ComError(_types.E_POINTER, "the object has been released")
        if not self.apartment.is_current():
            raise ComError(_types.RPC_E_WRONG_THREAD,
                           f"the object belongs to the thread {self.apartment.thread.name!r}; "
                           "comrt objects are used only on the thread that obtained them")

    def release(self):
        """Releases now on the owning thread (or when that thread has ended), else later."""
        if not self.pointer:
            return
        if self.apartment.is_current() or not self.apartment.thread.is_alive():
            self.release_here()
        else:
            self.apartment.defer(self.release_here)

    def release_here(self):
        while self.on_release:
            self.on_release.pop()()
        pointer, self.pointer = self.pointer, None
        with _lock:
            _live.pop(id(self), None)
        if pointer and not _finished:
            _vtable.Release(pointer)


def _release_owned_by(apartment):
    with _lock:
        owned = [r for r in _live.values() if r.apartment is apartment]
    # Newest first: an object obtained from another is let go of before it.
    for reference in reversed(owned):
        reference.release_here()


def _keep_exit(value):
    apartment = current()
    if apartment.pending_exit is None:
        apartment.pending_exit = value


def report_callback_failure(where):
    """Called from an except block in a callback that C code made: the exception cannot travel
    through C. An Exception is printed; KeyboardInterrupt and SystemExit are kept and raised when
    the outermost call this package made on the thread returns."""
    kind, value, tb = sys.exc_info()
    if isinstance(value, Exception):
        print(f"comrt: exception in {where}:", file=sys.stderr)
        traceback.print_exception(kind, value, tb, file=sys.stderr)
        return
    _keep_exit(value)


_callbacks = set()


def callback(function):
    """Marks a function that C code calls through a ctypes thunk."""
    _callbacks.add(function)
    return function


_previous_unraisable_hook = sys.unraisablehook


def _unraisable_hook(unraisable):
    # A signal is handled at the first instruction Python runs, which in a callback can come
    # before its own try block; ctypes then reports the exception here, on the same thread.
    if unraisable.object in _callbacks and isinstance(unraisable.exc_value,
                                                       (KeyboardInterrupt, SystemExit)):
        _keep_exit(unraisable.exc_value)
        return
    _previous_unraisable_hook(unraisable)


sys.unraisablehook = _unraisable_hook


class OutermostCall:
    """Counts calls into COM on the thread; the outermost raises what a callback kept."""

    __slots__ = ("apartment",)

    def __init__(self, apartment):
        self.apartment = apartment

    def __enter__(self):
        self.apartment.depth += 1

    def __exit__(self, kind, value, tb):
        self.apartment.depth -= 1
        if self.apartment.depth == 0 and self.apartment.pending_exit is not None:
            pending, self.apartment.pending_exit = self.apartment.pending_exit, None
            if kind is None:
                raise pending
        return False


_PUMP_HOOK = ctypes.CFUNCTYPE(None, ctypes.c_void_p)


@callback
def _pump(context):
    try:
        apartment = current()
        apartment.run_deferred()
        if apartment.pump_hook is not None:
            apartment.pump_hook()
    except BaseException:
        report_callback_failure("the pump hook")


# One thunk for every thread, never freed: a pump step may come at any time the hook is set.
_pump_thunk = _PUMP_HOOK(_pump)


def set_pump_hook(hook):
    """Sets the calling thread's pump hook (ComRtSetPumpHook); None restores comrt's default."""
    apartment = current()
    apartment.pump_hook = hook
    lib = _library.load()
    if hook is None:
        lib.ComRtSetPumpHook(None, None)
    else:
        lib.ComRtSetPumpHook(ctypes.cast(_pump_thunk, ctypes.c_void_p), None)


def _shutdown():
    global _finished
    if _finished or _library._library is None:
        _finished = True
        return
    me = getattr(_local, "apartment", None)
    with _lock:
        references = list(_live.values())
    # Only what this thread or an ended one owns can be released from here; what a running
    # thread still holds stays held.
    for reference in reversed(references):
        owner = reference.apartment
        if owner is me or not owner.thread.is_alive():
            try:
                reference.release_here()
            except BaseException:
                report_callback_failure("a release at exit")
    if me is not None:
        me.run_deferred()
        if me.pump_hook is not None:
            _library.load().ComRtSetPumpHook(None, None)
        if me.opened:
            _library.load().CoUninitialize()
            me.opened = 0
    _finished = True


atexit.register(_shutdown)
