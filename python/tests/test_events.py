"""comrt.connect: a Python object as the sink of the component's events."""

import gc
import threading
import time
import weakref

import pytest

import comrt

PROGID = "Wexmoor.FileChangeNotification"
NAMES_SIZE_WRITE = 0x1 | 0x8 | 0x10


def watch(watcher, first_step, limit=20.0):
    """Runs StartWatch; the first pump step (every notification armed) calls first_step. A
    watch still running at the limit is ended; returns whether that happened."""
    deadline = time.monotonic() + limit
    state = {"started": False, "timed_out": False}

    def step():
        if not state["started"]:
            state["started"] = True
            first_step()
        elif time.monotonic() > deadline:
            state["timed_out"] = True
            watcher.EndWatch()

    comrt.set_pump_hook(step)
    try:
        watcher.StartWatch()
    finally:
        comrt.set_pump_hook(None)
    return state["timed_out"]


def write_later(path, text="x"):
    """Writes a file from another thread, as a program other than the watcher would."""
    thread = threading.Thread(target=path.write_text, args=(text,))
    thread.start()
    return thread


class Recorder:
    """Keeps what every event brought; ends the watch after `stop_after` changes."""

    def __init__(self, watcher, stop_after=1):
        self.watcher = watcher
        self.stop_after = stop_after
        self.changes = []
        self.scanned = []
        self.threads = set()

    def ChangeOccured(self, cfi):
        self.threads.add(threading.get_ident())
        self.changes.append((cfi.Path, cfi.Name, cfi.Size, cfi.AttributesString,
                             cfi.TimeLastWritten))
        if len(self.changes) >= self.stop_after:
            self.watcher.EndWatch()

    def ScanStatus(self, folder):
        self.scanned.append(folder)


def test_events_arrive_at_methods_named_after_them(folder):
    for name in ("a", "b"):
        (folder / name).mkdir()
    watcher = comrt.Dispatch(PROGID)
    recorder = Recorder(watcher)
    connection = comrt.connect(watcher, recorder)
    assert connection.interface == "__FileChangeNotification"
    watcher.AddWatchFolder(str(folder), NAMES_SIZE_WRITE, True)
    assert sorted(recorder.scanned) == [f"{folder}/", f"{folder}/a/", f"{folder}/b/"]

    writer = []
    assert not watch(watcher, lambda: writer.append(write_later(folder / "b" / "new.txt", "12345")))
    writer[0].join()
    path, name, size, letters, written = recorder.changes[0]
    assert (path, name, size) == (str(folder / "b") + "/", "new.txt", 5)
    assert isinstance(letters, str) and isinstance(written, str)
    assert recorder.threads == {threading.get_ident()}
    connection.close()
    assert not connection.connected


def first_record(folder, name):
    """Watches folder until name is written there; the record the first event brought, kept
    past its event."""
    watcher = comrt.Dispatch(PROGID)
    watcher.AddWatchFolder(str(folder), NAMES_SIZE_WRITE)
    kept = []

    class Keeper:
        def ChangeOccured(self, cfi):
            kept.append(cfi)
            watcher.EndWatch()

    comrt.connect(watcher, Keeper())
    assert not watch(watcher, lambda: write_later(folder / name).join())
    return kept


def test_a_record_stays_usable_after_its_event(folder):
    kept = first_record(folder, "kept.txt")
    assert kept[0].Name == "kept.txt"
    assert isinstance(kept[0], comrt.Dispatch)


def test_a_failing_handler_fails_only_its_event(folder, capfd):
    watcher = comrt.Dispatch(PROGID)
    watcher.AddWatchFolder(str(folder), NAMES_SIZE_WRITE)
    names = []

    class Flaky:
        def ChangeOccured(self, cfi):
            names.append(cfi.Name)
            if len(names) == 1:
                (folder / "second.txt").write_text("x")
                raise ValueError("the handler's own failure")
            watcher.EndWatch()

    comrt.connect(watcher, Flaky())
    assert not watch(watcher, lambda: write_later(folder / "first.txt").join())
    assert names == ["first.txt", "second.txt"]
    err = capfd.readouterr().err
    assert "exception in the ChangeOccured handler" in err
    assert "ValueError: the handler's own failure" in err


def test_a_closed_connection_receives_nothing(folder):
    watcher = comrt.Dispatch(PROGID)
    watcher.AddWatchFolder(str(folder), NAMES_SIZE_WRITE)
    # Sinks are called in the order they were advised: the first would hear it before the second.
    first = Recorder(watcher, stop_after=1000)
    second = Recorder(watcher)
    comrt.connect(watcher, first).close()
    comrt.connect(watcher, second)
    assert not watch(watcher, lambda: write_later(folder / "f.txt").join())
    assert [c[1] for c in second.changes] == ["f.txt"]
    assert first.changes == []


def test_events_without_a_method_are_ignored(folder):
    watcher = comrt.Dispatch(PROGID)
    watcher.AddWatchFolder(str(folder), NAMES_SIZE_WRITE)
    recorder = Recorder(watcher)
    comrt.connect(watcher, object())
    comrt.connect(watcher, recorder)
    assert not watch(watcher, lambda: write_later(folder / "f.txt").join())
    assert len(recorder.changes) == 1


def test_the_sink_is_let_go_of_after_close():
    watcher = comrt.Dispatch(PROGID)
    handler = Recorder(watcher)
    reference = weakref.ref(handler)
    connection = comrt.connect(watcher, handler)
    del handler
    gc.collect()
    assert reference() is not None
    connection.close()
    gc.collect()
    assert reference() is None


def test_releasing_the_source_ends_its_connections():
    watcher = comrt.Dispatch(PROGID)
    connection = comrt.connect(watcher, object())
    del watcher
    gc.collect()
    assert not connection.connected


def test_keyboard_interrupt_in_a_handler_comes_out_of_the_call(folder):
    watcher = comrt.Dispatch(PROGID)
    watcher.AddWatchFolder(str(folder), NAMES_SIZE_WRITE)

    class Interrupted:
        def ChangeOccured(self, cfi):
            watcher.EndWatch()
            raise KeyboardInterrupt

    comrt.connect(watcher, Interrupted())
    with pytest.raises(KeyboardInterrupt):
        watch(watcher, lambda: write_later(folder / "f.txt").join())
    assert watcher.IsRunning is False


def test_an_object_without_events_cannot_be_connected(folder):
    kept = first_record(folder, "f.txt")
    with pytest.raises(comrt.ComError) as caught:
        comrt.connect(kept[0], object())
    assert caught.value.hresult == 0x80004002
