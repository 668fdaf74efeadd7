// The watcher's snapshot records: one file, one subfolder of a watched tree, one watched folder.
#pragma once

#include "platform/kernel32.h"
#include "watcher/time_text.h"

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

struct SubFolderEntry {
    // The parent's path (with its separator) and the subfolder's name, without a trailing one.
    std::string Path;
    int16_t FileCount = 0;
    FileList Files;
};

struct WatchEntry {
    HANDLE ChangeHandle = nullptr;
    // Always ends with the separator.
    std::string Path;
    uint32_t WatchFlags = 0;
    int16_t IncludeSubFolders = 0;
    std::vector<SubFolderEntry> SubFolders;
    int16_t FileCount = 0;
    FileList Files;
};

} // namespace wex
