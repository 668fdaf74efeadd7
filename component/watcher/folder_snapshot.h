// One folder's list in a snapshot (a watched folder's own files or a subfolder's), updated a file
// at a time as changes are reported, with its name index kept in step.
#pragma once

#include "watcher/snapshot_records.h"

#include <cstdint>
#include <string_view>

namespace wex {

class FolderSnapshot {
public:
    FolderSnapshot(FileList& files, int16_t& count, NameIndex& index)
        : files_(files), count_(count), index_(index) {}
    static FolderSnapshot Of(WatchEntry& entry) {
        return {entry.Files, entry.FileCount, entry.FileIndex};
    }
    static FolderSnapshot Of(SubFolderEntry& sub) {
        return {sub.Files, sub.FileCount, sub.FileIndex};
    }

    const FileList& Files() const { return files_; }
    const NameIndex& Index();

    int32_t FindExact(std::string_view name) { return Index().FindExact(files_, name); }
    // Takes `file` as the new state of the element named `name` (which may differ from the file's
    // own name in letter case), or adds it when there is none. Throws the overflow error, adding
    // nothing, when the list holds 32767 files already.
    void Store(std::string_view name, const FileEntry& file);
    // The element at `position` takes the name `name`, which differs from its own only in case.
    void Rename(int32_t position, std::string_view name);
    // The file at `position` is no longer in the folder.
    void Remove(int32_t position);

private:
    FileList& files_;
    int16_t& count_;
    NameIndex& index_;
};

} // namespace wex
