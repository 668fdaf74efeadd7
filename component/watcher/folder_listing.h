// Listing one folder's files into a file list: the directory records, their names and times.
#pragma once

#include "contract/time_text.h"
#include "platform/kernel32.h"
#include "watcher/snapshot_records.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wex {

// Which time of a directory record a conversion reads.
enum class TimeKind : int16_t { Created = 1, LastAccessed = 2, LastWritten = 3 };

// The part of a fixed-length name field before its first NUL.
std::string_view TrimAtNull(const char* field, size_t size);

// The selected time of the record as local time, null when it cannot be converted.
LocalTime FileTimeToText(const WIN32_FIND_DATAA& record, TimeKind kind, ZoneCache& cache);

// Where one listing puts what it finds.
struct ListingTarget {
    FileList* files = nullptr;
    // Raised by one per file, or none (the scratch listing keeps no count).
    int16_t* count = nullptr;
    // When set, receives the names of the folder's subfolders in enumeration order, so that a
    // subfolder scan needs no second enumeration of the same folder.
    std::vector<std::string>* subfolders = nullptr;
    // When set, false after a listing of a folder that could not be enumerated to its end
    // (locked, gone, cut short): what it did not reach says nothing of the files there.
    bool* enumerated = nullptr;
};

// A folder that could not be read for a reason that says nothing of the folder itself: no
// descriptor or memory left, or a path too long to form. Unlike a folder that is gone or locked,
// it must not read as empty, or the watch would go deaf without a word.
struct ListingFailure {
    DWORD code;
};
bool IsListingFailure(DWORD code);

// Appends each file of the folder at `path` (ending with the separator) to the target list, in
// enumeration order, and returns how many it added. Entries whose name begins with a full stop
// and subfolders are passed over. A folder that cannot be enumerated adds nothing, except that a
// ListingFailure is thrown where IsListingFailure says so. Throws the overflow error when a
// counted list would exceed 32767 files, keeping the files added so far.
int32_t ListFolder(std::string_view path, const ListingTarget& target);

} // namespace wex
