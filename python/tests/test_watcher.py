"""wexmoor.Watcher on real folders: what arrives, how the iteration ends, and what is left."""

import datetime
import os
import shutil
import signal
import threading
import time

import pytest

import wexmoor

import support


def until_named(changes, *names):
    """The changes up to and including the one that completes `names`."""
    got = []
    missing = set(names)
    for change in changes:
        got.append(change)
        missing.discard(change.name)
        if not missing:
            return got
    raise AssertionError(f"the iteration ended before {missing} arrived: {[c.name for c in got]}")


def watch_threads():
    return [t for t in threading.enumerate() if t.name == "wexmoor-watch"]


def test_a_burst_of_200_files_arrives_complete_each_once(folder):
    with wexmoor.Watcher() as watcher:
        watcher.add(folder)
        changes = watcher.changes(timeout=60)
        # The watch's first pass compares the whole folder, and a file that this walk catches
        # between its creation and its write is reported twice (at size 0, then written): the
        # engine's to mend. The burst comes once that pass is over, so what is tested is the
        # way from the engine to the consumer.
        (folder / "first.txt").write_text("first")
        until_named(changes, "first.txt")
        for i in range(200):
            (folder / f"f{i:03}.txt").write_text("x" * i)
        got = []
        for change in changes:
            got.append(change)
            if len({c.name for c in got}) == 200:
                break
        # Anything reported twice would come before a file written after the burst was seen.
        (folder / "zz-last.txt").write_text("last")
        got += until_named(changes, "zz-last.txt")
    names = [c.name for c in got]
    assert sorted(names) == sorted([f"f{i:03}.txt" for i in range(200)] + ["zz-last.txt"])
    for change in got[:-1]:
        assert change.size == int(change.name[1:4])
        assert change.path == f"{folder}/"


def test_the_record_matches_the_file(folder):
    target = folder / "ten.txt"
    with wexmoor.Watcher() as watcher:
        watcher.add(folder)
        changes = watcher.changes(timeout=60)
        target.write_bytes(b"0123456789")
        change = until_named(changes, "ten.txt")[-1]
    status = os.stat(target)
    assert (change.full_path, change.size) == (str(target), 10)
    assert change.attributes & 0x10 == 0
    assert isinstance(change.attributes_string, str)
    for text, when, stamp in [(change.time_last_written, change.last_written, status.st_mtime),
                              (change.time_last_accessed, change.last_accessed, status.st_atime)]:
        assert text is not None
        assert when.timestamp() == int(stamp)
        assert when.utcoffset() == datetime.datetime.fromtimestamp(stamp).astimezone().utcoffset()
    assert change.line() == "\t".join([str(target), "10", change.attributes_string,
                                       change.time_created, change.time_last_accessed,
                                       change.time_last_written])


def test_subfolders_and_a_folder_moved_into_the_tree(tmp_path, folder):
    (folder / "sub").mkdir()
    outside = tmp_path / "outside"
    outside.mkdir()
    for name in ("one.txt", "two.txt"):
        (outside / name).write_text(name)
    scanned = []
    with wexmoor.Watcher(on_scan=lambda f: scanned.append((f, threading.get_ident()))) as watcher:
        watcher.add(folder, subfolders=True)
        assert sorted(f for f, _ in scanned) == [f"{folder}/", f"{folder}/sub/"]
        changes = watcher.changes(timeout=60)
        (folder / "sub" / "deep.txt").write_text("deep")
        got = until_named(changes, "deep.txt")
        outside.rename(folder / "sub" / "moved")
        got += until_named(changes, "one.txt", "two.txt")
    names = {c.full_path for c in got}
    assert str(folder / "sub" / "deep.txt") in names
    assert {str(folder / "sub" / "moved" / n) for n in ("one.txt", "two.txt")} <= names
    assert f"{folder}/sub/moved/" in [f for f, _ in scanned]
    assert {ident for _, ident in scanned} == {threading.get_ident()}


def test_the_iteration_ends_at_its_timeout_and_the_thread_at_close(folder):
    fds_before = support.open_fds()
    threads_before = len(watch_threads())
    with wexmoor.Watcher() as watcher:
        watcher.add(folder)
        started = time.monotonic()
        assert list(watcher.changes(timeout=0.5)) == []
        elapsed = time.monotonic() - started
        assert len(watch_threads()) == threads_before + 1
    assert 0.5 <= elapsed < 10
    assert support.wait_for(lambda: len(watch_threads()) == threads_before)
    assert support.open_fds() == fds_before


def write_once_armed(path, before):
    """Writes path from another thread once the watch holds more notification descriptors
    than `before`, that is, once it is armed."""
    def write():
        if support.wait_for(lambda: support.inotify_count() > before):
            path.write_text(path.name)
    thread = threading.Thread(target=write)
    thread.start()
    return thread


def test_break_ends_the_watch_and_its_notifications(folder):
    before = support.inotify_count()
    fds_before = support.open_fds()
    with wexmoor.Watcher() as watcher:
        watcher.add(folder)
        for name in ("a.txt", "b.txt"):
            writer = write_once_armed(folder / name, before)
            for change in watcher.changes(timeout=60):
                during = support.inotify_count()
                break
            writer.join()
            assert change.name == name
            assert during > before
            # The loop's iterator is gone with the break, and its watch with it.
            assert support.inotify_count() == before
    assert not watch_threads()
    assert support.open_fds() == fds_before


def test_close_from_another_thread_ends_the_iteration(folder):
    with wexmoor.Watcher() as watcher:
        watcher.add(folder)
        changes = watcher.changes(timeout=60)
        closer = threading.Thread(target=watcher.close)
        started = time.monotonic()
        closer.start()
        assert list(changes) == []
        closer.join()
        assert time.monotonic() - started < 10
        assert not watch_threads()
        with pytest.raises(ValueError):
            watcher.changes()


def test_one_iteration_at_a_time_and_no_folder_added_meanwhile(folder):
    with wexmoor.Watcher() as watcher:
        with pytest.raises(ValueError):
            watcher.changes()
        watcher.add(folder)
        changes = watcher.changes(timeout=60)
        with pytest.raises(RuntimeError):
            watcher.changes()
        with pytest.raises(RuntimeError):
            watcher.add(folder)
        changes.close()
        watcher.add(folder)


def test_a_missing_folder_raises_with_the_folder_named(tmp_path):
    missing = tmp_path / "missing"
    with wexmoor.Watcher() as watcher:
        with pytest.raises(wexmoor.WatchError) as caught:
            watcher.add(missing)
    error = caught.value
    assert (error.hresult, error.source) == (0x80042710, "Wexmoor.WatchFolder")
    assert error.description == "The system cannot find the path specified."
    assert error.folder == str(missing)
    assert str(error) == (f"{missing}: Wexmoor.WatchFolder: The system cannot find the path "
                          f"specified. (error {0x80042710 - (1 << 32)})")


def test_a_watched_folder_that_goes_away_ends_the_watch_with_an_error(folder):
    with wexmoor.Watcher() as watcher:
        watcher.add(folder)
        changes = watcher.changes(timeout=60)
        shutil.rmtree(folder)
        with pytest.raises(wexmoor.WatchError) as caught:
            list(changes)
    assert caught.value.source == "FileChangeNotification.Wait"
    assert caught.value.hresult == 0x80042714
    assert caught.value.folder == str(folder)


def test_an_unregistered_component_says_how_to_register_it(tmp_path):
    registry = tmp_path / "empty"
    registry.mkdir(mode=0o700)
    code = ("import wexmoor\ntry:\n    wexmoor.Watcher()\nexcept wexmoor.WatchError as e:\n"
            "    print(e)")
    result = support.run_python(code, env={"COMRT_REGISTRY": str(registry / "r.sqlite")})
    assert result.returncode == 0, result.stderr
    assert "is not registered; register it with: comreg register" in result.stdout


def test_watchers_leave_nothing_behind(folder):
    fds_before = support.open_fds()
    for _ in range(20):
        with wexmoor.Watcher() as watcher:
            watcher.add(folder)
            list(watcher.changes(timeout=0))
    assert support.wait_for(lambda: not watch_threads())
    assert support.open_fds() == fds_before


_INTERRUPTED = r"""
import os, sys, threading
import wexmoor

folder = sys.argv[1]
try:
    with wexmoor.Watcher() as watcher:
        watcher.add(folder)
        changes = watcher.changes()
        print("armed", flush=True)
        for change in changes:
            print("change", change.name, flush=True)
except KeyboardInterrupt:
    threads = [t.name for t in threading.enumerate() if t.name == "wexmoor-watch"]
    inotify = sum("inotify" in os.readlink(f"/proc/self/fd/{fd}")
                  for fd in os.listdir("/proc/self/fd") if os.path.exists(f"/proc/self/fd/{fd}"))
    print("interrupted", threads, inotify, flush=True)
"""


def test_ctrl_c_in_the_consumer_ends_the_watch_cleanly(tmp_path, folder):
    script = tmp_path / "interrupted.py"
    script.write_text(_INTERRUPTED)
    child = support.spawn_python([script, folder])
    lines = support.Lines(child.stdout)
    assert lines.next() == b"armed\n"
    (folder / "one.txt").write_text("1")
    assert lines.next() == b"change one.txt\n"
    child.send_signal(signal.SIGINT)
    assert support.finish(child) == (0, b"interrupted [] 0\n", b"")
