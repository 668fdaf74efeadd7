"""Watcher: the component's watch on a thread of its own, its changes as an iterator."""

import atexit
import collections
import enum
import itertools
import os
import queue
import threading
import time
import weakref

import comrt

from .change import Change

PROGID = "Wexmoor.FileChangeNotification"

_CLASS_NOT_REGISTERED = (0x80040154, 0x800401F3)


class NotifyFilter(enum.IntFlag):
    """The kinds of change a folder is watched for (FILE_NOTIFY_CHANGE_*)."""

    FILE_NAME = 0x1
    DIR_NAME = 0x2
    ATTRIBUTES = 0x4
    SIZE = 0x8
    LAST_WRITE = 0x10
    SECURITY = 0x100


DEFAULT_FILTER = NotifyFilter.FILE_NAME | NotifyFilter.SIZE | NotifyFilter.LAST_WRITE


class WatchError(comrt.ComError):
    """An error of the component: hresult, number, source and description as it raised them,
    and the folder it concerns (None when the component did not say which)."""

    def __init__(self, error, folder=None):
        super().__init__(error.hresult, error.description, error.source, error.helpfile,
                         error.helpcontext, error.argerr)
        self.folder = folder

    def __str__(self):
        where = f"{self.folder}: " if self.folder else ""
        source = f"{self.source}: " if self.source else ""
        return f"{where}{source}{self.text} (error {self.number})"


class _Reply:
    def __init__(self, request, error=None):
        self.request = request
        self.error = error


class _Scan:
    def __init__(self, folder):
        self.folder = folder


class _Armed:
    def __init__(self, request):
        self.request = request


class _Ended:
    def __init__(self, request, error=None):
        self.request = request
        self.error = error


def _plain(error):
    """The error without its traceback, which holds the watch thread's frames and objects."""
    if isinstance(error, comrt.ComError):
        return comrt.ComError(error.hresult, error.description, error.source, error.helpfile,
                              error.helpcontext, error.argerr)
    return error.with_traceback(None)


class _Events:
    """The sink of the component's events, on the watch thread: each becomes plain data on the
    queue the consumer reads."""

    def __init__(self, worker):
        self._worker = worker

    def ChangeOccured(self, cfi):
        self._worker.armed()
        self._worker.events.put(Change.from_record(cfi))
        self._worker.end_if_asked()

    def ScanStatus(self, folder):
        self._worker.events.put(_Scan(folder))


class _Worker:
    """The thread that owns the component's object: it creates it, adds folders and runs each
    watch, as the consumer asks through the command queue. It holds no reference to the
    Watcher, so a Watcher that is dropped can be collected."""

    def __init__(self):
        self.commands = queue.SimpleQueue()
        self.events = queue.SimpleQueue()
        self.thread = threading.Thread(target=self._run, name="wexmoor-watch", daemon=True)
        with _lock:
            _workers.add(self)
        self._watcher = None
        self._stop = None
        self._request = None

    def armed(self):
        """Tells the consumer, once per watch, that every folder's notification is armed: so
        it is at the watch's first pump step or event."""
        if self._request is not None:
            self.events.put(_Armed(self._request))
            self._request = None

    def pump(self):
        self.armed()
        self.end_if_asked()

    def end_if_asked(self):
        stop = self._stop
        if stop is not None and stop.is_set() and self._watcher is not None:
            self._watcher.EndWatch()

    def shut_down(self):
        """Ends a watch in progress and the thread, and waits for it."""
        stop = self._stop
        if stop is not None:
            stop.set()
        self.commands.put(("close", 0))
        if threading.current_thread() is not self.thread:
            self.thread.join()

    def _run(self):
        try:
            self._run_commands()
        finally:
            with _lock:
                _workers.discard(self)

    def _run_commands(self):
        request = self.commands.get()[1]
        try:
            with comrt.apartment():
                self._watcher = comrt.Dispatch(PROGID)
                connection = comrt.connect(self._watcher, _Events(self))
                # The watch ends from here when asked: StartWatch runs a pump step every 100 ms.
                comrt.set_pump_hook(self.pump)
                self.events.put(_Reply(request))
                request = None
                try:
                    self._serve()
                finally:
                    connection.close()
                    comrt.release(self._watcher)
                    self._watcher = None
        except BaseException as error:
            if request is None:
                raise
            self.events.put(_Reply(request, _plain(error)))

    def next_event(self, timeout):
        """The next item the thread put on the queue; queue.Empty at the timeout, RuntimeError
        once the thread has ended with nothing left."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while True:
            wait = 0.5 if deadline is None else min(0.5, deadline - time.monotonic())
            try:
                return self.events.get(timeout=max(wait, 0))
            except queue.Empty:
                if not self.thread.is_alive() and self.events.empty():
                    raise RuntimeError("the watch thread has ended") from None
                if deadline is not None and time.monotonic() >= deadline:
                    raise

    def _serve(self):
        while True:
            command = self.commands.get()
            kind, request = command[0], command[1]
            if kind == "close":
                return
            if kind == "add":
                folder, flags, subfolders = command[2:]
                try:
                    self._watcher.AddWatchFolder(folder, flags, subfolders)
                    self.events.put(_Reply(request))
                except Exception as error:
                    self.events.put(_Reply(request, _plain(error)))
            elif kind == "watch":
                stop = command[2]
                error = None
                if not stop.is_set():
                    self._stop = stop
                    self._request = request
                    try:
                        self._watcher.StartWatch()
                    except Exception as failure:
                        error = _plain(failure)
                    finally:
                        self._stop = None
                        self._request = None
                self.events.put(_Ended(request, error))


_open = weakref.WeakSet()
_requests = itertools.count(1)
# Every watch thread until it has ended, also those of Watchers dropped without close(): at
# interpreter exit each is ended and waited for. A thread still calling into the component
# when the interpreter finalizes would be ended by force in the middle of the component's own
# frames, which aborts the process.
_lock = threading.Lock()
_workers = set()


class Watcher:
    """Watches folders with the component and hands over every new or changed file, once.

        with wexmoor.Watcher() as watcher:
            watcher.add("/srv/drop", subfolders=True)
            for change in watcher.changes(timeout=60):
                print(change.full_path, change.size)

    The component's object lives on a thread of the Watcher's own, which is where it is created
    and called; changes cross to the consumer through a queue. add() takes a folder's
    snapshot; a change made between add() and the start of a watch is reported with the first
    notification after that start. on_scan, when set, is called with each folder a subfolder scan enters (ScanStatus), on the
    consumer's thread, during add() and while changes() runs. close() (or leaving the with
    block) ends the watch and the thread; a Watcher still open at interpreter exit is closed
    then. Errors of the component raise WatchError with its number, source and description and
    the folder concerned."""

    def __init__(self, on_scan=None):
        self.on_scan = on_scan
        self.folders = []
        self._worker = _Worker()
        self._leftover = collections.deque()
        self._iteration = None
        self._closed = False
        self._worker.thread.start()
        try:
            self._request("create")
        except BaseException as error:
            self._worker.thread.join()
            self._closed = True
            if not isinstance(error, comrt.ComError):
                raise
            if error.hresult in _CLASS_NOT_REGISTERED:
                error = comrt.ComError(
                    error.hresult, f"the component {PROGID} is not registered; register it with: "
                    "comreg register /path/to/Wexmoor.so", PROGID)
            raise WatchError(error) from None
        _open.add(self)

    def _running(self):
        """The Changes of the watch in progress, or None; held weakly, so that dropping the
        iterator ends its watch."""
        return self._iteration() if self._iteration is not None else None

    def _check_usable(self, what):
        if self._closed:
            raise ValueError(f"{what} on a closed Watcher")
        if self._running() is not None:
            raise RuntimeError(f"{what} while changes() runs: end that iteration first")

    def _request(self, kind, *arguments):
        request = next(_requests)
        self._worker.commands.put((kind, request, *arguments))
        while True:
            item = self._next_event(None)
            if isinstance(item, _Reply) and item.request == request:
                if item.error is not None:
                    raise item.error
                return

    def _next_event(self, timeout):
        """The next item from the watch thread, after running what concerns the consumer only
        (scan progress); raises queue.Empty at the timeout."""
        while True:
            item = self._worker.next_event(timeout)
            if isinstance(item, _Scan):
                if self.on_scan is not None:
                    self.on_scan(item.folder)
                continue
            if isinstance(item, Change):
                self._leftover.append(item)
                continue
            return item

    def add(self, folder, subfolders=False, filter=None):
        """Adds a folder to watch (made absolute), with its whole subfolder tree if subfolders.

        filter is a NotifyFilter (or its int); by default FILE_NAME|SIZE|LAST_WRITE, and
        DIR_NAME too with subfolders, so that a folder moved into the tree is taken in. Raises
        WatchError (e.g. 0x80042710 from Wexmoor.WatchFolder for a folder that does not exist)."""
        self._check_usable("add()")
        path = os.path.abspath(os.fsdecode(os.fspath(folder)))
        if filter is None:
            filter = DEFAULT_FILTER | (NotifyFilter.DIR_NAME if subfolders else 0)
        try:
            self._request("add", path, int(filter), bool(subfolders))
        except comrt.ComError as error:
            raise WatchError(error, path) from None
        self.folders.append(path)

    def changes(self, timeout=None):
        """Starts a watch and returns its Changes: an iterator of Change records, one per new
        or changed file, in the order the component reports them.

        It returns once every folder's notification is armed, so that whatever changes after
        it returns is reported (a change between add() and the start is reported with the
        first notification after it). The watch ends when the iterator is closed or dropped
        (a for loop that breaks), at close(), on KeyboardInterrupt in the consumer (which then
        propagates), or `timeout` seconds after changes() was called, which ends the iteration;
        a watch the component ends with an error raises WatchError. Changes the component
        reported while the watch was ending are kept for the next changes()."""
        self._check_usable("changes()")
        if not self.folders:
            raise ValueError("changes() before any folder was added")
        return Changes(self, timeout)

    def close(self):
        """Ends a watch in progress and the watch thread, and releases the component's object.
        Safe to call more than once and from another thread."""
        if self._closed:
            return
        self._closed = True
        _open.discard(self)
        running = self._running()
        if running is not None:
            running.stop.set()
        self._worker.commands.put(("close", 0))
        if threading.current_thread() is not self._worker.thread:
            self._worker.thread.join()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        # Collected while open: ask the thread to end, without waiting for it here.
        if not getattr(self, "_closed", True):
            self._closed = True
            running = self._running()
            if running is not None:
                running.stop.set()
            self._worker.commands.put(("close", 0))

    def __repr__(self):
        state = "closed" if self._closed else "watching" if self._running() else "open"
        return f"<wexmoor.Watcher {state} folders={self.folders!r}>"


class Changes:
    """The changes of one watch, from Watcher.changes(): iterate over it; close() (or leaving
    a with block, or dropping it) ends the watch."""

    def __init__(self, watcher, timeout):
        self._watcher = watcher
        self._worker = watcher._worker
        self._request = next(_requests)
        self.stop = threading.Event()
        self._deadline = None if timeout is None else time.monotonic() + timeout
        self._done = False
        watcher._iteration = weakref.ref(self)
        self._worker.commands.put(("watch", self._request, self.stop))
        try:
            while True:
                item = self._next_item()
                if item is None or isinstance(item, _Armed):
                    return
                if isinstance(item, Change):
                    watcher._leftover.append(item)
        except BaseException:
            self.close()
            raise

    def _next_item(self):
        """The next Change, _Armed or None at the deadline; raises at the watch's end."""
        watcher = self._watcher
        while True:
            wait = None if self._deadline is None else self._deadline - time.monotonic()
            if wait is not None and wait <= 0:
                return None
            try:
                item = self._worker.next_event(wait)
            except queue.Empty:
                return None
            if isinstance(item, _Scan):
                if watcher.on_scan is not None:
                    watcher.on_scan(item.folder)
            elif isinstance(item, Change):
                return item
            elif isinstance(item, _Armed) and item.request == self._request:
                return item
            elif isinstance(item, _Ended) and item.request == self._request:
                self._ended()
                if item.error is not None:
                    folders = watcher.folders
                    raise WatchError(item.error, folders[0] if len(folders) == 1 else None)
                raise StopIteration

    def __iter__(self):
        return self

    def __next__(self):
        if self._done:
            raise StopIteration
        leftover = self._watcher._leftover
        try:
            while not leftover:
                item = self._next_item()
                if item is None:
                    raise StopIteration
                if isinstance(item, Change):
                    return item
            return leftover.popleft()
        except BaseException:
            self.close()
            raise

    def _ended(self):
        self._done = True
        if self._watcher._running() in (self, None):
            self._watcher._iteration = None

    def close(self):
        """Ends the watch and waits for its end; what it reported meanwhile is kept."""
        if self._done:
            return
        self.stop.set()
        if threading.current_thread() is self._worker.thread:
            self._ended()
            return
        try:
            while self._worker.thread.is_alive() or not self._worker.events.empty():
                try:
                    item = self._worker.events.get(timeout=0.2)
                except queue.Empty:
                    continue
                if isinstance(item, Change):
                    self._watcher._leftover.append(item)
                elif isinstance(item, _Ended) and item.request == self._request:
                    break
        finally:
            self._ended()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __del__(self):
        if not getattr(self, "_done", True):
            self.close()


def _close_all():
    for watcher in list(_open):
        watcher.close()
    with _lock:
        left = list(_workers)
    for worker in left:
        worker.shut_down()


atexit.register(_close_all)
