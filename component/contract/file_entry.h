// One file of a snapshot list, as a listing found it.
#pragma once

#include "contract/time_text.h"

#include <cstdint>
#include <string>
#include <vector>

namespace wex {

struct FileEntry {
    // UTF-8 as the file system gives it; short names stay inside the string's own buffer.
    std::string Name;
    int32_t Size = 0;
    uint32_t Attributes = 0;
    LocalTime TimeCreated;
    LocalTime TimeLastWritten;
    LocalTime TimeLastAccessed;
};

using FileList = std::vector<FileEntry>;

} // namespace wex
