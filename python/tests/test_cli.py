"""python -m wexmoor, beside wexwatch: the same lines for the same changes, and its ends."""

import os
import signal

import pytest

import support

WATCHING = b"watching 1 folder\n"


def start_module(*args):
    child = support.spawn_python(["-m", "wexmoor", *args])
    return child, support.Lines(child.stdout), support.Lines(child.stderr)


@pytest.mark.skipif(not support.WEXWATCH.is_file(), reason="wexwatch is not built")
def test_lines_are_wexwatchs_lines(folder):
    ours, our_lines, our_errors = start_module(folder)
    theirs = support.spawn([support.WEXWATCH, "--filter", "FILE_NAME,SIZE,LAST_WRITE", folder])
    their_lines, their_errors = support.Lines(theirs.stdout), support.Lines(theirs.stderr)
    assert our_errors.next() == WATCHING
    assert their_errors.next() == WATCHING
    # A name with a control character, and one with a byte that is not UTF-8 (which either
    # client shows as the component hands it over).
    names = [(b"plain.txt", b"plain.txt"), (b"tab\there.txt", b"tab?here.txt"),
             (b"caf\xe9.txt", b"caf")]
    for i, (name, shown) in enumerate(names):
        with open(os.path.join(os.fsencode(folder), name), "wb") as file:
            file.write(b"x" * (i + 1))
        line = their_lines.next()
        assert line.startswith(os.fsencode(folder) + b"/" + shown)
        assert line.split(b"\t")[1] == str(i + 1).encode()
        assert our_lines.next() == line
    for child in (ours, theirs):
        child.send_signal(signal.SIGINT)
    assert support.finish(ours) == (0, b"", b"")
    assert support.finish(theirs)[0] == 0


def test_the_fields_of_a_line(folder):
    child, lines, errors = start_module("--once", folder)
    assert errors.next() == WATCHING
    (folder / "five.txt").write_text("12345")
    fields = lines.next().decode().rstrip("\n").split("\t")
    assert fields[:2] == [str(folder / "five.txt"), "5"]
    assert len(fields) == 6 and all(fields[3:])
    assert support.finish(child) == (0, b"", b"")


def test_sigterm_ends_it_cleanly(folder):
    child, _, errors = start_module(folder)
    assert errors.next() == WATCHING
    child.send_signal(signal.SIGTERM)
    assert support.finish(child) == (0, b"", b"")


def test_quiet_says_nothing_but_the_changes(folder):
    child, lines, _ = start_module("--quiet", "--once", folder)
    # Without the announcement the start is unknown: files come until one is reported.
    line = b""
    for i in range(100):
        (folder / f"f{i}.txt").write_text("x")
        line = lines.next(timeout=0.2)
        if line:
            break
    assert line.startswith(str(folder).encode() + b"/f")
    status, out, err = support.finish(child)
    assert (status, out, err) == (0, b"", b"")


def test_timeout_ends_it(folder):
    child, _, _ = start_module("--timeout", "0.5", "--quiet", folder)
    assert support.finish(child) == (0, b"", b"")


def test_a_missing_folder_is_an_error_of_the_component(tmp_path):
    missing = tmp_path / "missing"
    child, _, _ = start_module(missing)
    status, out, err = support.finish(child)
    assert (status, out) == (1, b"")
    assert err.decode() == (f"wexmoor: {missing}: Wexmoor.WatchFolder: The system cannot find the "
                            f"path specified. (error {0x80042710 - (1 << 32)})\n")


@pytest.mark.parametrize("args", [[], ["--filter", "NOTHING", "."], ["--bogus", "."]],
                         ids=["no folder", "bad filter", "bad option"])
def test_usage_errors_exit_2(args):
    child, _, _ = start_module(*args)
    status, out, err = support.finish(child)
    assert (status, out) == (2, b"")
    assert b"usage: python -m wexmoor" in err
