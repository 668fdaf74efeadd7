"""The component's time texts read back as datetimes.

The component writes a local time as the date, then a space and the clock time unless it is
exactly midnight, in the formats of the environment's LC_TIME locale (the first of LC_ALL,
LC_TIME and LANG that is set), or ISO forms in the C and POSIX locales and when the named locale
is not installed. The same locale is looked up here without changing the process's locale, and
the text is read back with its formats and its month and AM/PM names."""

import ctypes
import datetime
import locale
import os
import re
import threading

_ISO_DATE = "%Y-%m-%d"
_ISO_TIME = "%H:%M:%S"

_libc = ctypes.CDLL(None)
_libc.newlocale.restype = ctypes.c_void_p
_libc.newlocale.argtypes = [ctypes.c_int, ctypes.c_char_p, ctypes.c_void_p]
_libc.freelocale.argtypes = [ctypes.c_void_p]
_libc.nl_langinfo_l.restype = ctypes.c_char_p
_libc.nl_langinfo_l.argtypes = [ctypes.c_int, ctypes.c_void_p]

_lock = threading.Lock()
_readers = {}


def _environment_locale():
    for name in ("LC_ALL", "LC_TIME", "LANG"):
        value = os.environ.get(name)
        if value:
            return value
    return "C"


def _is_c(name):
    return name in ("C", "POSIX") or name.startswith("C.")


class _Names:
    """The LC_TIME items of one locale that its formats may use."""

    def __init__(self, handle):
        def item(code):
            raw = _libc.nl_langinfo_l(code, handle) if handle else None
            return raw.decode("utf-8", "surrogateescape") if raw else ""

        self.date = item(locale.D_FMT) if handle else ""
        self.time = item(locale.T_FMT) if handle else ""
        self.ampm = item(locale.T_FMT_AMPM) if handle else ""
        self.am = item(locale.AM_STR) if handle else "AM"
        self.pm = item(locale.PM_STR) if handle else "PM"
        self.months = [item(getattr(locale, f"MON_{i}")) for i in range(1, 13)] if handle else []
        self.short_months = ([item(getattr(locale, f"ABMON_{i}")) for i in range(1, 13)]
                             if handle else [])
        self.days = ([item(getattr(locale, f"DAY_{i}")) for i in range(1, 8)]
                     + [item(getattr(locale, f"ABDAY_{i}")) for i in range(1, 8)]) if handle else []


def _alternatives(words):
    words = sorted({w for w in words if w}, key=len, reverse=True)
    return "|".join(re.escape(w) for w in words) if words else r"(?!)"


class _Reader:
    """Reads the texts of one locale: a compiled pattern for the date alone and for date and
    time, with what each group holds."""

    def __init__(self, names):
        self.names = names
        date = names.date or _ISO_DATE
        clock = names.time or _ISO_TIME
        self.date_only = self._compile(date)
        self.date_time = self._compile(date + " " + clock)

    def _compile(self, picture):
        fields = []
        try:
            pattern = self._translate(picture, fields, 0)
        except ValueError:
            return None
        return re.compile(r"\s*" + pattern + r"\s*\Z", re.IGNORECASE), fields

    def _translate(self, picture, fields, depth):
        names = self.names
        composite = {"D": "%m/%d/%y", "T": "%H:%M:%S", "R": "%H:%M", "F": "%Y-%m-%d",
                     "r": names.ampm or "%I:%M:%S %p", "c": None, "x": names.date or _ISO_DATE,
                     "X": names.time or _ISO_TIME}
        numbers = {"Y": r"-?\d{1,4}", "y": r"\d{1,2}", "C": r"\d{1,2}", "m": r"\d{1,2}",
                   "d": r"\d{1,2}", "e": r"\s?\d{1,2}", "H": r"\d{1,2}", "k": r"\s?\d{1,2}",
                   "I": r"\d{1,2}", "l": r"\s?\d{1,2}", "M": r"\d{1,2}", "S": r"\d{1,2}"}
        out = []
        i = 0
        while i < len(picture):
            c = picture[i]
            if c != "%":
                out.append(r"\s+" if c.isspace() else re.escape(c))
                i += 1
                continue
            i += 1
            # Flags and modifiers change how a field is written, not what it holds.
            while i < len(picture) and picture[i] in "_-0^#EO":
                i += 1
            if i >= len(picture):
                raise ValueError(picture)
            d = picture[i]
            i += 1
            if d in numbers:
                fields.append(d)
                out.append(f"({numbers[d]})")
            elif d in composite:
                inner = composite[d]
                if inner is None or depth > 3:
                    raise ValueError(picture)
                out.append(self._translate(inner, fields, depth + 1))
            elif d in "pP":
                fields.append("p")
                out.append(f"({_alternatives([names.am, names.pm])})")
            elif d in "bh":
                fields.append("b")
                out.append(f"({_alternatives(names.short_months)})")
            elif d == "B":
                fields.append("B")
                out.append(f"({_alternatives(names.months)})")
            elif d in "aA":
                out.append(f"(?:{_alternatives(names.days)})")
            elif d in "Zz":
                out.append(r"\S*")
            elif d in "nt":
                out.append(r"\s+")
            elif d == "%":
                out.append("%")
            else:
                raise ValueError(picture)
        return "".join(out)

    def parse(self, text):
        """The naive local datetime of a text, or None when it is not one of this locale's."""
        for compiled in (self.date_time, self.date_only):
            if compiled is None:
                continue
            pattern, fields = compiled
            match = pattern.match(text)
            if match:
                return self._build(dict(zip(fields, match.groups())))
        return None

    def _build(self, got):
        names = self.names
        year = int(got["Y"]) if "Y" in got else None
        if year is None and "y" in got:
            short = int(got["y"])
            if "C" in got:
                year = int(got["C"]) * 100 + short
            else:
                year = short + (1900 if short >= 69 else 2000)
        month = int(got["m"]) if "m" in got else None
        for key, table in (("b", names.short_months), ("B", names.months)):
            if month is None and key in got:
                lowered = [m.lower() for m in table]
                month = lowered.index(got[key].lower()) + 1
        day = int(got["d"]) if "d" in got else int(got["e"]) if "e" in got else None
        if year is None or month is None or day is None:
            return None
        hour = int(got.get("H") or got.get("k") or 0)
        if "I" in got or "l" in got:
            hour = int(got.get("I") or got.get("l")) % 12
            if got.get("p", "").lower() == names.pm.lower() and names.pm:
                hour += 12
        try:
            return datetime.datetime(year, month, day, hour, int(got.get("M") or 0),
                                     int(got.get("S") or 0))
        except ValueError:
            return None


def _reader():
    name = _environment_locale()
    with _lock:
        reader = _readers.get(name)
        if reader is None:
            handle = None
            if not _is_c(name):
                mask = 1 << locale.LC_TIME
                handle = _libc.newlocale(mask, name.encode("utf-8", "surrogateescape"), None)
            try:
                reader = _Reader(_Names(handle))
            finally:
                if handle:
                    _libc.freelocale(handle)
            _readers[name] = reader
    return reader


def parse(text):
    """The time a text of the component names, with the UTC offset in force then (as this
    process's zone rules say); None for a null time or a text that cannot be read back. A wall
    time that occurs twice when clocks go back is taken as the first."""
    if text is None:
        return None
    naive = _reader().parse(text)
    if naive is None:
        return None
    try:
        return naive.astimezone()
    except (OverflowError, OSError, ValueError):
        return None
