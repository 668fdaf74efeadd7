"""Time texts read back as datetimes with their offsets, in the C locale and in others, through
the component; and the reader alone."""

import datetime
import shutil
import subprocess

import pytest

from wexmoor import _timetext

import support


def test_iso_texts_of_the_c_locale(monkeypatch):
    monkeypatch.setenv("LC_ALL", "C")
    parsed = _timetext.parse("2021-06-01 09:05:07")
    assert parsed.replace(tzinfo=None) == datetime.datetime(2021, 6, 1, 9, 5, 7)
    assert parsed.utcoffset() == datetime.datetime(2021, 6, 1, 9, 5, 7).astimezone().utcoffset()
    # Midnight is written as the date alone.
    assert _timetext.parse("2021-06-01").replace(tzinfo=None) == datetime.datetime(2021, 6, 1)


@pytest.mark.parametrize("text", [None, "", "yesterday", "2021-13-01 09:05:07", "2021-06-01 25:00:00"])
def test_what_is_no_time_gives_none(monkeypatch, text):
    monkeypatch.setenv("LC_ALL", "C")
    assert _timetext.parse(text) is None


@pytest.fixture(scope="module")
def locales(tmp_path_factory):
    """de_DE and en_US compiled from the system's locale sources into a folder of their own,
    which becomes LOCPATH."""
    if shutil.which("localedef") is None:
        pytest.skip("no localedef to compile the locales with")
    into = tmp_path_factory.mktemp("locales")
    for source, name in (("de_DE", "de_DE.UTF-8"), ("en_US", "en_US.UTF-8")):
        made = subprocess.run(["localedef", "-i", source, "-f", "UTF-8", str(into / name)],
                              capture_output=True, text=True)
        if not (into / name).is_dir():
            pytest.skip(f"cannot compile {name}: {made.stderr.strip()}")
    return into


_REPORT = r"""
import os, sys, wexmoor
folder = sys.argv[1]
instants = {f"f{i}": int(t) for i, t in enumerate(sys.argv[2:])}
for name in instants:
    open(os.path.join(folder, name), "w").close()
with wexmoor.Watcher() as watcher:
    watcher.add(folder)
    changes = watcher.changes(timeout=60)
    for name, when in instants.items():
        os.utime(os.path.join(folder, name), (when, when))
    seen = {}
    for change in changes:
        if change.last_written and change.last_written.timestamp() == instants[change.name]:
            seen[change.name] = change
        if len(seen) == len(instants):
            break
for name in instants:
    change = seen[name]
    print(change.time_last_written, change.last_written.isoformat(), sep="|")
"""

# Instants in UTC; EST5EDT puts New York's rules in a TZ text, without the zone files.
_SUMMER_MORNING = datetime.datetime(2021, 6, 1, 9, 5, 7, tzinfo=datetime.timezone.utc)
_SUMMER_EVENING = datetime.datetime(2021, 6, 1, 21, 5, 7, tzinfo=datetime.timezone.utc)
_WINTER = datetime.datetime(2021, 1, 15, 14, 5, 7, tzinfo=datetime.timezone.utc)
_MIDNIGHT = datetime.datetime(2021, 6, 2, 0, 0, 0, tzinfo=datetime.timezone.utc)

_CASES = [
    ("C, UTC", {"LC_ALL": "C", "TZ": "UTC0"}, [_SUMMER_MORNING, _MIDNIGHT],
     ["2021-06-01 09:05:07|2021-06-01T09:05:07+00:00", "2021-06-02|2021-06-02T00:00:00+00:00"]),
    ("C, New York", {"LC_ALL": "C", "TZ": "EST5EDT,M3.2.0,M11.1.0"}, [_SUMMER_EVENING, _WINTER],
     ["2021-06-01 17:05:07|2021-06-01T17:05:07-04:00",
      "2021-01-15 09:05:07|2021-01-15T09:05:07-05:00"]),
    ("de_DE", {"LC_ALL": "de_DE.UTF-8", "TZ": "UTC0"}, [_SUMMER_EVENING],
     ["01.06.2021 21:05:07|2021-06-01T21:05:07+00:00"]),
    ("en_US", {"LC_ALL": "", "LC_TIME": "en_US.UTF-8", "TZ": "UTC0"},
     [_SUMMER_MORNING, _SUMMER_EVENING],
     ["06/01/2021 09:05:07 AM|2021-06-01T09:05:07+00:00",
      "06/01/2021 09:05:07 PM|2021-06-01T21:05:07+00:00"]),
]


@pytest.mark.parametrize("env, instants, expected", [c[1:] for c in _CASES],
                         ids=[c[0] for c in _CASES])
def test_texts_of_the_component_read_back(locales, folder, env, instants, expected):
    environment = {"LOCPATH": str(locales), "LANG": "", **env}
    stamps = [int(i.timestamp()) for i in instants]
    result = support.run_python(_REPORT, folder, *stamps, env=environment)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == expected
