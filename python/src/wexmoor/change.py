"""Change: the record of one new or changed file, as plain data."""

import dataclasses
import datetime
import typing

from . import _timetext


_CONTROLS = {c: "?" for c in [*range(0x20), 0x7F]}


def printable(text):
    """The text with control characters as "?", so that a name can neither split a line or a
    field nor send a terminal a sequence of its own."""
    return text.translate(_CONTROLS)


@dataclasses.dataclass(frozen=True)
class Change:
    """One new or changed file as the component reported it (a ChangedFileInfo).

    path is the folder with its trailing "/", name the file's name; size is in bytes (the
    component's 32-bit LONG), attributes the FILE_ATTRIBUTE_* bits and attributes_string
    their letters. time_created, time_last_accessed and time_last_written are the component's
    texts (in the LC_TIME locale; ISO forms in the C locale), None for a null time; created,
    last_accessed and last_written are the same times as aware datetimes, with the UTC offset
    in force at that time, None for a null time or a text that cannot be read back."""

    path: str
    name: str
    size: int
    attributes: int
    attributes_string: str
    time_created: typing.Optional[str]
    time_last_accessed: typing.Optional[str]
    time_last_written: typing.Optional[str]
    created: typing.Optional[datetime.datetime] = dataclasses.field(compare=False)
    last_accessed: typing.Optional[datetime.datetime] = dataclasses.field(compare=False)
    last_written: typing.Optional[datetime.datetime] = dataclasses.field(compare=False)

    @property
    def full_path(self):
        return self.path + self.name

    def line(self):
        """wexwatch's text line, without the line break: path+name, size, attribute letters,
        created, last accessed, last written, separated by tabs (a null time is empty). A byte
        of a name that is not UTF-8 stays a lone surrogate: written with "surrogateescape" it
        is the name's own byte again."""
        times = (self.time_created, self.time_last_accessed, self.time_last_written)
        fields = [printable(self.full_path), str(self.size), self.attributes_string]
        fields += [printable(t or "") for t in times]
        return "\t".join(fields)

    @classmethod
    def from_record(cls, cfi):
        """Reads a ChangedFileInfo (a comrt.Dispatch) on the thread that owns it."""
        created, accessed, written = cfi.TimeCreated, cfi.TimeLastAccessed, cfi.TimeLastWritten
        return cls(path=cfi.Path, name=cfi.Name, size=cfi.Size, attributes=cfi.Attributes,
                   attributes_string=cfi.AttributesString, time_created=created,
                   time_last_accessed=accessed, time_last_written=written,
                   created=_timetext.parse(created), last_accessed=_timetext.parse(accessed),
                   last_written=_timetext.parse(written))
