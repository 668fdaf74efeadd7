"""comrt.Dispatch against the real component: creation, properties, methods, by-reference
arguments as the type library describes them, VARIANT conversions and errors."""

import ctypes
import datetime
import decimal
import os
import pathlib
import shutil
import threading
import time
import uuid

import pytest

import comrt
from comrt import _types, _variant
from comrt.dispatch import _Arguments, _slots

import support

PROGID = "Wexmoor.FileChangeNotification"
CLSID = "{1FBBAB79-BA63-499A-ADC5-54F06A470F1B}"
FOLDER_NOT_FOUND = 0x80042710


@pytest.mark.parametrize("name", [PROGID, CLSID, uuid.UUID(CLSID)], ids=["progid", "clsid", "uuid"])
def test_created_by_progid_or_clsid(name):
    watcher = comrt.Dispatch(name)
    assert watcher.IsRunning is False
    assert comrt.clsid_of(watcher) == uuid.UUID(CLSID)
    assert "_FileChangeNotification" in repr(watcher)


def test_unknown_progid_raises():
    with pytest.raises(comrt.ComError) as caught:
        comrt.Dispatch("Wexmoor.NoSuchClass")
    assert caught.value.hresult == _types.CO_E_CLASSSTRING


def test_missing_folder_raises_the_components_error(tmp_path):
    watcher = comrt.Dispatch(PROGID)
    with pytest.raises(comrt.ComError) as caught:
        watcher.AddWatchFolder(str(tmp_path / "missing"), 0x10, False)
    error = caught.value
    assert error.hresult == FOLDER_NOT_FOUND
    assert error.source == "Wexmoor.WatchFolder"
    assert error.description == "The system cannot find the path specified."
    assert error.number == FOLDER_NOT_FOUND - (1 << 32)
    assert "Wexmoor.WatchFolder" in str(error) and "0x80042710" in str(error)


def test_start_without_a_folder_is_run_time_error_9():
    with pytest.raises(comrt.ComError) as caught:
        comrt.Dispatch(PROGID).StartWatch()
    assert caught.value.hresult == 0x800A0009
    assert caught.value.number == 9
    assert caught.value.source == "Wexmoor"
    assert caught.value.description == "Subscript out of range"


def test_unknown_member_is_an_attribute_error():
    watcher = comrt.Dispatch(PROGID)
    with pytest.raises(comrt.UnknownNameError) as caught:
        watcher.NoSuchMember
    assert isinstance(caught.value, AttributeError)
    assert caught.value.hresult == _types.DISP_E_UNKNOWNNAME
    assert not hasattr(watcher, "NoSuchMember")
    assert getattr(watcher, "NoSuchMember", "fallback") == "fallback"


def test_names_are_matched_without_regard_to_case():
    watcher = comrt.Dispatch(PROGID)
    assert watcher.isrunning is False
    assert watcher.ISRUNNING is False


def test_by_reference_parameters_follow_the_type_library(folder):
    watcher = comrt.Dispatch(PROGID)
    memid, kinds = watcher._comrt_member("AddWatchFolder")
    add = kinds[_types.INVOKE_FUNC]
    assert [(p.name, p.vt) for p in add.formal] == [
        ("FolderName", _types.VT_BSTR),
        ("WatchFlags", _types.VT_BYREF | _types.VT_I4),
        ("IncludeSubFolders", _types.VT_BYREF | _types.VT_BOOL),
    ]
    assert add.formal[2].optional and not add.formal[1].optional

    slots, named = _slots(watcher, memid, _types.DISPATCH_METHOD, (str(folder), 0x18, True), {},
                          add, "AddWatchFolder")
    arguments = _Arguments(slots)
    try:
        # DISPPARAMS order: the last argument first.
        vts = [arguments.array[i].vt for i in range(3)]
        assert vts == [_types.VT_BYREF | _types.VT_BOOL, _types.VT_BYREF | _types.VT_I4,
                       _types.VT_BSTR]
        assert ctypes.c_int16.from_address(arguments.array[0].value.pointer).value == -1
        assert ctypes.c_int32.from_address(arguments.array[1].value.pointer).value == 0x18
        assert named == []
    finally:
        arguments.finish()


def test_by_ref_box_reads_back_what_the_callee_left(folder):
    watcher = comrt.Dispatch(PROGID)
    flags = comrt.ByRef(0x10)
    subfolders = comrt.ByRef(True)
    assert watcher.AddWatchFolder(str(folder), flags, subfolders) is None
    assert flags.value == 0x10 and subfolders.value is True


def test_an_argument_that_cannot_be_converted_names_its_position(folder):
    watcher = comrt.Dispatch(PROGID)
    with pytest.raises(comrt.ComError) as caught:
        watcher.AddWatchFolder(str(folder), "many")
    assert caught.value.hresult == _types.DISP_E_TYPEMISMATCH
    assert caught.value.argerr == 1


def test_too_many_arguments_are_refused_by_invoke(folder):
    watcher = comrt.Dispatch(PROGID)
    with pytest.raises(comrt.ComError) as caught:
        watcher.AddWatchFolder(str(folder), 0x10, False, 4)
    assert caught.value.hresult == _types.DISP_E_BADPARAMCOUNT


def test_named_arguments_reach_their_parameters(tmp_path, folder):
    watcher = comrt.Dispatch(PROGID)
    with pytest.raises(comrt.ComError) as caught:
        watcher.AddWatchFolder(WatchFlags=0x10, FolderName=str(tmp_path / "missing"))
    assert caught.value.hresult == FOLDER_NOT_FOUND
    watcher.AddWatchFolder(str(folder), IncludeSubFolders=True, WatchFlags=0x10)
    with pytest.raises(comrt.UnknownNameError):
        watcher.AddWatchFolder(str(folder), 0x10, Recursive=True)


def test_property_put_ends_the_watch_from_a_pump_step(folder):
    watcher = comrt.Dispatch(PROGID)
    watcher.AddWatchFolder(str(folder), 0x10)
    seen = []
    deadline = time.monotonic() + 20

    def step():
        seen.append(watcher.IsRunning)
        if time.monotonic() > deadline:
            watcher.EndWatch()
            return
        watcher.IsRunning = False

    comrt.set_pump_hook(step)
    try:
        watcher.StartWatch()
    finally:
        comrt.set_pump_hook(None)
    assert seen == [True]
    assert watcher.IsRunning is False


def test_write_only_and_read_only_members_say_so():
    watcher = comrt.Dispatch(PROGID)
    with pytest.raises(AttributeError, match="cannot be written"):
        watcher.StartWatch = 1


_ROUND_TRIPS = [
    (None, _types.VT_EMPTY), (True, _types.VT_BOOL), (False, _types.VT_BOOL),
    (0, _types.VT_I4), (-1, _types.VT_I4), (2**31 - 1, _types.VT_I4), (2**31, _types.VT_I8),
    (-2**63, _types.VT_I8), (2**64 - 1, _types.VT_UI8), (1.5, _types.VT_R8),
    ("", _types.VT_BSTR), ("héllo ✓ 𝄞", _types.VT_BSTR), ("stray \udc80\udcff", _types.VT_BSTR),
    (datetime.datetime(2024, 2, 29, 12, 30, 15), _types.VT_DATE),
    (datetime.datetime(1899, 12, 29, 6, 0), _types.VT_DATE),
    (decimal.Decimal("-12.3456"), _types.VT_CY), (comrt.Missing, _types.VT_ERROR),
]


@pytest.mark.parametrize("value, vt", _ROUND_TRIPS, ids=[repr(v) for v, _ in _ROUND_TRIPS])
def test_values_round_trip_through_a_copied_variant(value, vt):
    lib = comrt._library.load()
    original, copy = _types.VARIANT(), _types.VARIANT()
    _variant.fill(original, value)
    try:
        assert original.vt == vt
        assert lib.VariantCopy(ctypes.byref(copy), ctypes.byref(original)) == 0
        back = _variant.take(copy)
    finally:
        _variant.clear(original)
    assert back == value and type(back) is type(value)


def test_null_is_none_and_coercion_is_comrts():
    null = _types.VARIANT()
    null.vt = _types.VT_NULL
    assert _variant.read(null) is None
    text = _types.VARIANT()
    _variant.fill(text, "42")
    assert _variant.change_type(text, _types.VT_I4) == 0
    assert text.vt == _types.VT_I4 and _variant.take(text) == 42


def test_an_integer_beyond_64_bits_is_refused():
    with pytest.raises(OverflowError):
        _variant.fill(_types.VARIANT(), 2**64)


def test_an_object_passes_as_a_dispatch_and_comes_back_wrapped():
    watcher = comrt.Dispatch(PROGID)
    slot = _types.VARIANT()
    _variant.fill(slot, watcher)
    assert slot.vt == _types.VT_DISPATCH
    again = _variant.take(slot)
    assert isinstance(again, comrt.Dispatch) and again is not watcher
    assert again._comrt_reference.pointer == watcher._comrt_reference.pointer
    assert again.IsRunning is False


def test_a_released_object_cannot_be_used():
    watcher = comrt.Dispatch(PROGID)
    comrt.release(watcher)
    with pytest.raises(comrt.ComError) as caught:
        watcher.IsRunning
    assert caught.value.hresult == _types.E_POINTER


def test_another_thread_may_not_call_the_object():
    watcher = comrt.Dispatch(PROGID)
    caught = []
    thread = threading.Thread(target=lambda: caught.append(_error_of(lambda: watcher.IsRunning)))
    thread.start()
    thread.join()
    assert caught[0].hresult == _types.RPC_E_WRONG_THREAD
    assert watcher.IsRunning is False


def _error_of(call):
    try:
        call()
    except comrt.ComError as error:
        return error
    return None


_RELEASES = r"""
import ctypes, gc, sys, threading
import comrt

module = ctypes.CDLL(sys.argv[1])
S_OK, S_FALSE = 0, 1

watcher = comrt.Dispatch("Wexmoor.FileChangeNotification")
assert module.DllCanUnloadNow() == S_FALSE
del watcher
gc.collect()
assert module.DllCanUnloadNow() == S_OK, "collected without a release"

# An object dropped on another thread waits for its own thread's next call into comrt.
made, dropped = threading.Event(), threading.Event()
box, states = {}, []
def owner():
    box["watcher"] = comrt.Dispatch("Wexmoor.FileChangeNotification")
    made.set()
    dropped.wait()
    states.append(module.DllCanUnloadNow())
    comrt.pump_step()
    states.append(module.DllCanUnloadNow())
thread = threading.Thread(target=owner)
thread.start()
made.wait()
watcher = box.pop("watcher")
del watcher
gc.collect()
dropped.set()
thread.join()
assert states == [S_FALSE, S_OK], states
print("released")
"""


def test_objects_are_released_when_collected_on_their_own_thread():
    result = support.run_python(_RELEASES, support.MODULE)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "released"


_LOADED = """
import comrt
try:
    comrt.Dispatch("Wexmoor.FileChangeNotification")
except comrt.LibraryNotFound as error:
    print("not found:", error)
else:
    print([line.split()[-1] for line in open("/proc/self/maps") if "libcomrt.so" in line][0])
"""


def _library_cases():
    checkout_builds = {str(support.CHECKOUT / "build" / preset / "comrt" / "libcomrt.so")
                       for preset in ("release", "dev")}
    sources = str(support.CHECKOUT / "python" / "src")
    return [
        ("COMRT_LIBRARY", "copy", "outside", {"COMRT_LIBRARY": str(support.LIBRARY)},
         {str(support.LIBRARY)}),
        ("the checkout of the sources", sources, "outside", {}, checkout_builds),
        ("the checkout of the current folder", "copy", "checkout", {}, checkout_builds),
        ("the system loader", "copy", "outside",
         {"LD_LIBRARY_PATH": str(support.LIBRARY.parent)}, {str(support.LIBRARY)}),
        ("nowhere", "copy", "outside", {}, None),
    ]


@pytest.mark.parametrize("packages, where, env, expected",
                         [c[1:] for c in _library_cases()], ids=[c[0] for c in _library_cases()])
def test_where_the_library_is_found(tmp_path, packages, where, env, expected):
    if packages == "copy":
        # The installed packages, away from any checkout.
        packages = tmp_path / "packages"
        for name in ("comrt", "wexmoor"):
            shutil.copytree(pathlib.Path(__import__(name).__file__).parent, packages / name,
                            ignore=shutil.ignore_patterns("__pycache__"))
    cwd = support.CHECKOUT if where == "checkout" else tmp_path
    environment = {"COMRT_LIBRARY": "", "LD_LIBRARY_PATH": "", **env,
                   "PYTHONPATH": str(packages), "PYTHONSAFEPATH": "1"}
    result = support.run_python(_LOADED, env=environment, cwd=cwd)
    assert result.returncode == 0, result.stderr
    if expected is None:
        assert result.stdout.startswith("not found:") and "COMRT_LIBRARY" in result.stdout
    else:
        # The loader maps the versioned file a libcomrt.so link leads to.
        assert os.path.realpath(result.stdout.strip()) in {os.path.realpath(e) for e in expected}
