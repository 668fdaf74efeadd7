// One reported change as one output line.
#pragma once

#include "options.h"

#include "contract/wexmoor_interfaces.h"

#include <string>

namespace wexwatch {

// The record's state as the component reports it, read through its public getters; texts as
// the record holds them.
struct ChangeFields {
    std::u16string path;
    std::u16string name;
    int32_t size = 0;
    int32_t attributes = 0;
    std::u16string attributesString;
    // Empty optional for a null (or never set) time.
    std::optional<std::u16string> timeCreated, timeLastAccessed, timeLastWritten;
};

ChangeFields ReadChange(_ChangedFileInfo* record);

// The text in the system's own bytes with its controls (C0, DEL, C1, the bidirectional ones, and
// stray bytes 0x80-0x9F) replaced by "?": a name that reaches a terminal or a pipe can neither
// split a line or a field, nor send the terminal a sequence of its own, nor reorder what it shows.
std::string Printable(std::u16string_view text);

// Without the line break. Text: path+name, size, attribute letters and the three times, separated
// by tabs (a null time is empty), in the system's own text: a name that is not valid UTF-8 is
// printed as the bytes the file is named with. JSON: one object with every property of the
// record in its declared order, each time followed by the same time in ISO 8601 with its UTC
// offset (null when its text cannot be read back); such a name's stray bytes are written as the
// escapes \udc80 to \udcff.
std::string FormatChange(const ChangeFields& change, Format format);

} // namespace wexwatch
