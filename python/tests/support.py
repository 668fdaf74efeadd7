"""What the tests share: the built files, the scratch registry, waits with deadlines, a child
interpreter, and the process's open descriptors.

The built files come from WEXMOOR_MODULE, COMREG and COMRT_LIBRARY (CTest passes them), else
from the checkout's build/dev tree."""

import os
import pathlib
import select
import shutil
import subprocess
import sys
import tempfile
import time

CHECKOUT = pathlib.Path(__file__).resolve().parents[2]
_BUILD = CHECKOUT / "build" / "dev"


def _built(variable, relative):
    value = os.environ.get(variable)
    path = pathlib.Path(value) if value else _BUILD / relative
    if not path.is_file():
        raise RuntimeError(f"{path} is not built (set {variable} or build the dev preset)")
    return path.resolve()


MODULE = _built("WEXMOOR_MODULE", "component/Wexmoor.so")
COMREG = _built("COMREG", "comrt/comreg")
LIBRARY = _built("COMRT_LIBRARY", "comrt/libcomrt.so")
WEXWATCH = pathlib.Path(os.environ.get("WEXWATCH") or _BUILD / "wexwatch" / "wexwatch")

_registry_folder = None


def register_component():
    """Registers the module into a fresh registry of its own; set before comrt first loads,
    and inherited by every child interpreter."""
    global _registry_folder
    _registry_folder = tempfile.mkdtemp(prefix="wexmoor-python-registry-")
    os.environ["COMRT_REGISTRY"] = os.path.join(_registry_folder, "registry.sqlite")
    os.environ["COMRT_LIBRARY"] = str(LIBRARY)
    subprocess.run([str(COMREG), "register", str(MODULE)], check=True,
                   stdout=subprocess.DEVNULL)


def remove_registry():
    if _registry_folder:
        shutil.rmtree(_registry_folder, ignore_errors=True)


def wait_for(condition, timeout=20.0, interval=0.01):
    """Polls condition until it holds or the deadline passes; returns its last value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


def open_fds():
    """What the process's open descriptors refer to."""
    found = []
    for fd in os.listdir("/proc/self/fd"):
        try:
            found.append(os.readlink(f"/proc/self/fd/{fd}"))
        except OSError:
            pass
    return sorted(found)


def inotify_count():
    return sum(1 for target in open_fds() if "inotify" in target)


def _environment(env):
    """This process's environment with env's changes (an empty value removes a variable); the
    import path made absolute, since a child may start in another folder."""
    environment = dict(os.environ)
    if environment.get("PYTHONPATH"):
        environment["PYTHONPATH"] = os.pathsep.join(
            os.path.abspath(p) for p in environment["PYTHONPATH"].split(os.pathsep))
    environment.update(env or {})
    return {k: v for k, v in environment.items() if v != ""}


def run_python(code, *args, env=None, timeout=60, cwd=None):
    """Runs code in a child interpreter of this one; returns the completed process."""
    environment = _environment(env)
    return subprocess.run([sys.executable, "-c", code, *map(str, args)], capture_output=True,
                          text=True, env=environment, timeout=timeout, cwd=cwd)


def spawn_python(args, env=None):
    """Starts a child interpreter with binary pipes for its output."""
    return spawn([sys.executable, *args], env=env)


class Lines:
    """Reads a child's pipe line by line (as bytes), each read with a deadline."""

    def __init__(self, stream):
        self._fd = stream.fileno()
        self._buffer = b""

    def next(self, timeout=20.0):
        """The next line with its break, or b"" at the end of the pipe or the deadline."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self._buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                return b""
            ready, _, _ = select.select([self._fd], [], [], left)
            if not ready:
                return b""
            chunk = os.read(self._fd, 65536)
            if not chunk:
                line, self._buffer = self._buffer, b""
                return line
            self._buffer += chunk
        line, _, self._buffer = self._buffer.partition(b"\n")
        return line + b"\n"


def spawn(args, env=None):
    """Starts a program with binary pipes for its output."""
    return subprocess.Popen([str(a) for a in args], stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, env=_environment(env))


def finish(child, timeout=30):
    """Waits for a child's end; (status, rest of stdout, stderr). A child still running at the
    deadline is killed and reported as None."""
    try:
        out, err = child.communicate(timeout=timeout)
        return child.returncode, out, err
    except subprocess.TimeoutExpired:
        child.kill()
        out, err = child.communicate()
        return None, out, err
