"""The interpreter exits cleanly with objects still alive: each case runs in a child
interpreter, which must end by itself, with status 0 and nothing on standard error."""

import signal

import pytest

import support

_PRELUDE = r"""
import os, sys, tempfile, threading
import comrt, wexmoor
folder = tempfile.mkdtemp()
"""

_CASES = {
    "an object, its connection, a kept record and a pump hook": r"""
watcher = comrt.Dispatch("Wexmoor.FileChangeNotification")
watcher.AddWatchFolder(folder, 0x19)
class Keeper:
    def ChangeOccured(self, cfi):
        self.record = cfi
        watcher.EndWatch()
keeper = Keeper()
connection = comrt.connect(watcher, keeper)
comrt.set_pump_hook(lambda: open(os.path.join(folder, "f"), "w").close())
watcher.StartWatch()
assert keeper.record.Name == "f"
""",
    "a watcher in the middle of an iteration": r"""
watcher = wexmoor.Watcher()
watcher.add(folder)
changes = watcher.changes()
open(os.path.join(folder, "f"), "w").close()
assert next(changes).name == "f"
""",
    "a watcher dropped without close": r"""
watcher = wexmoor.Watcher()
watcher.add(folder)
del watcher
""",
    "objects of a thread that has ended": r"""
box = {}
def make():
    box["watcher"] = comrt.Dispatch("Wexmoor.FileChangeNotification")
    box["connection"] = comrt.connect(box["watcher"], object())
thread = threading.Thread(target=make)
thread.start()
thread.join()
""",
    "an exit from inside an event handler": r"""
watcher = comrt.Dispatch("Wexmoor.FileChangeNotification")
watcher.AddWatchFolder(folder, 0x19)
class Leaver:
    def ChangeOccured(self, cfi):
        watcher.EndWatch()
        sys.exit(0)
comrt.connect(watcher, Leaver())
comrt.set_pump_hook(lambda: open(os.path.join(folder, "f"), "w").close())
watcher.StartWatch()
raise AssertionError("SystemExit did not come out of StartWatch")
""",
}


@pytest.mark.parametrize("case", list(_CASES), ids=list(_CASES))
def test_exit_with_live_objects_is_clean(case):
    result = support.run_python(_PRELUDE + _CASES[case] + "\nprint('done')\n"
                                if "sys.exit" not in _CASES[case]
                                else _PRELUDE + _CASES[case], timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    assert result.stdout == ("" if "sys.exit" in _CASES[case] else "done\n")


_CTRL_C = r"""
import os, sys, tempfile
import comrt
folder = tempfile.mkdtemp()
watcher = comrt.Dispatch("Wexmoor.FileChangeNotification")
watcher.AddWatchFolder(folder, 0x19)
announced = []
def step():
    if not announced:
        announced.append(True)
        print("armed", flush=True)
    if comrt.interrupted():
        watcher.EndWatch()
comrt.set_pump_hook(step)
try:
    watcher.StartWatch()
except KeyboardInterrupt:
    print("interrupted", watcher.IsRunning, flush=True)
"""


def test_ctrl_c_during_a_call_comes_out_of_it_when_the_hook_ends_it():
    child = support.spawn_python(["-c", _CTRL_C])
    assert support.Lines(child.stdout).next() == b"armed\n"
    child.send_signal(signal.SIGINT)
    assert support.finish(child) == (0, b"interrupted False\n", b"")
