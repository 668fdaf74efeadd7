"""comrt for Python: a client of any comrt component, in pure Python over libcomrt.so.

    import comrt

    watcher = comrt.Dispatch("Wexmoor.FileChangeNotification")
    watcher.AddWatchFolder("/srv/drop/", 0x10, False)

    class Events:
        def ChangeOccured(self, cfi):
            print(cfi.Path + cfi.Name, cfi.Size)

    with comrt.connect(watcher, Events()):
        watcher.StartWatch()       # returns when something calls EndWatch

Dispatch creates an object by ProgID or CLSID and reaches its members by name through
GetIDsOfNames and Invoke, following its type information; connect() advises a Python object as
the sink of its default event interface; set_pump_hook() gives a thread's comrt pump step
(ComRtPumpStep) a Python function, which is how code running inside a long call (a watch, say)
gets to act on the calling thread. Failures raise ComError.

Each object belongs to the thread that obtained it; the thread's apartment is initialised on
first use. Objects are released when collected (on their own thread), by release(), or at
interpreter exit. End every call into an object before the interpreter exits (from an atexit
handler, for a thread of your own): a thread still inside one, waiting for a callback when the
interpreter finalizes, is ended by force in the middle of the object's own code, which can abort
the process. libcomrt.so is found through COMRT_LIBRARY, else the build tree of the
checkout holding these sources or the current folder (build/release, then build/dev), else the
system loader.
"""

from ._apartment import leave as _leave
from ._apartment import enter as _enter
from ._apartment import set_pump_hook
from ._library import LibraryNotFound
from ._variant import ByRef, Missing
from .dispatch import Dispatch, Unknown, clsid_of, invoke, release
from .errors import ComError, UnknownNameError
from .events import Connection, connect

__all__ = [
    "ByRef", "ComError", "Connection", "Dispatch", "LibraryNotFound", "Missing", "Unknown",
    "UnknownNameError", "apartment", "clsid_of", "connect", "interrupted", "invoke", "pump_step",
    "release", "set_pump_hook",
]


class apartment:
    """Opens the calling thread's COM apartment for a block; leaving it releases every object
    the thread still holds (wrappers of them become unusable) and closes the apartment. For
    threads of your own; the main thread's apartment closes at interpreter exit."""

    def __enter__(self):
        _enter()
        return self

    def __exit__(self, *exc):
        _leave()
        return False


def interrupted():
    """Whether a KeyboardInterrupt or SystemExit raised in a callback on this thread waits for
    the outermost call to return. A pump hook can end a long call then, so that Ctrl-C works:

        comrt.set_pump_hook(lambda: comrt.interrupted() and watcher.EndWatch())
    """
    from ._apartment import current
    return current().pending_exit is not None


def pump_step():
    """Runs the calling thread's comrt pump step once (ComRtPumpStep)."""
    from ._library import load
    _enter()
    load().ComRtPumpStep()
