// One reported change as one output line.
#pragma once

#include "options.h"

#include "interface/wexmoor_interfaces.h"

#include <string>

namespace wexwatch {

// The record's state as the component reports it, read through its public getters.
struct ChangeFields {
    std::string path;
    std::string name;
    int32_t size = 0;
    int32_t attributes = 0;
    std::string attributesString;
    // Empty optional for a null (or never set) time.
    std::optional<std::string> timeCreated, timeLastAccessed, timeLastWritten;
};

ChangeFields ReadChange(_ChangedFileInfo* record);

// The text with its control characters replaced by "?": a name that reaches a terminal or a pipe
// can neither split a line or a field nor send the terminal a sequence of its own.
std::string Printable(std::string text);

// Without the line break. Text: path+name, size, attribute letters and the three times, separated
// by tabs (a null time is empty). JSON: one object with every property of the record.
std::string FormatChange(const ChangeFields& change, Format format);

} // namespace wexwatch
