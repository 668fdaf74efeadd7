// The names in a folder, in the order a listing of it would give them, without describing each:
// what tells the engine where the few names it examines stand in a large folder, and which
// entries are subfolders. The kernel32 subset has no such call (its listing describes every
// entry), so the platform layer offers it beside that subset.
#pragma once

#include "platform/kernel32.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wex::platform {

class FolderNames {
public:
    struct Entry {
        uint32_t offset = 0;
        uint32_t length = 0;
        // A folder, as a listing tells one; a symbolic link to a folder is none.
        bool folder = false;
    };

    const std::vector<Entry>& Entries() const { return entries_; }
    std::string_view Name(const Entry& e) const { return {arena_.data() + e.offset, e.length}; }

    void Clear() {
        arena_.clear();
        entries_.clear();
    }
    void Add(std::string_view name, bool folder) {
        entries_.push_back(
            {static_cast<uint32_t>(arena_.size()), static_cast<uint32_t>(name.size()), folder});
        arena_.append(name);
    }

private:
    std::string arena_;
    std::vector<Entry> entries_;
};

// The folder's entries ("." and ".." left out) into `out`, cleared first. FALSE with the last
// error set when the folder cannot be read; `out` then holds what was read before the failure.
BOOL ReadFolderNames(const char* folder, FolderNames& out);

} // namespace wex::platform
