"""The README's Python examples, run exactly as printed, with HOME a folder of the test's own."""

import re
import time

import pytest

import support

README = support.CHECKOUT / "README.md"


def examples():
    text = README.read_text()
    section = text.split("## Using the component from Python\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```python\n(.*?)```", section, re.S)


def test_the_section_has_both_examples():
    found = examples()
    assert len(found) == 2
    assert "wexmoor.Watcher()" in found[0] and "comrt.Dispatch(" in found[1]


@pytest.mark.parametrize("index", [0, 1], ids=["wexmoor", "comrt"])
def test_an_example_runs_as_printed(tmp_path, index):
    inbox = tmp_path / "inbox"
    inbox.mkdir()
    # The C locale, for ISO time texts.
    child = support.spawn_python(["-c", examples()[index]],
                                 env={"HOME": str(tmp_path), "LC_ALL": "C", "LC_TIME": "",
                                      "LANG": ""})
    lines = support.Lines(child.stdout)
    # The example says nothing until a change: files are written until the first is reported.
    line = b""
    deadline = time.monotonic() + 20
    count = 0
    while not line and time.monotonic() < deadline and child.poll() is None:
        (inbox / f"file{count}.txt").write_text("x" * (count + 1))
        count += 1
        line = lines.next(timeout=0.2)
    assert line, support.finish(child)
    (inbox / "done").write_text("")
    status, rest, err = support.finish(child)
    assert (status, err) == (0, b"")
    first = line.decode()
    written = r"\d{4}-\d\d-\d\d( \d\d:\d\d:\d\d)?"
    if index == 0:
        assert re.fullmatch(rf"{inbox}/file(\d+)\.txt (\d+) {written}[+-]\d\d:\d\d\n", first)
        # The example prints the change that ends it, too.
        assert re.fullmatch(rf"{inbox}/done 0 {written}[+-]\d\d:\d\d",
                            (first + rest.decode()).splitlines()[-1])
    else:
        assert re.fullmatch(rf"{inbox}/file\d+\.txt {written}\n", first)
        assert rest == b""
