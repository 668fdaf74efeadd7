// The edits widl cannot be told to make. Each one leaves a file it already fixed unchanged.
#pragma once

#include "msft_file.h"

#include <string>
#include <vector>

namespace tlbfix {

// Puts the named type descriptions first, in the given order, and rewrites every reference to a
// type description (references table, type descriptors, GUID and name tables, inheritance).
void ReorderTypes(MsftFile& file, const std::vector<std::string>& order);

void SetTypeVersion(MsftFile& file, const std::string& type, int major, int minor);
void AddTypeFlags(MsftFile& file, const std::string& type, std::int32_t flags);

// Gives every enumeration constant without a help string its own name as help string.
void AddEnumMemberHelpStrings(MsftFile& file);

} // namespace tlbfix
