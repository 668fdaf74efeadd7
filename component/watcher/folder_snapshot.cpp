/*
 * Applies single-file changes to a folder's list, its count and its name index together. Each
 * change first makes sure the index is built, then edits list and index in an order that lets the
 * old name still be found.
 */
#include "watcher/folder_snapshot.h"

#include "contract/errors.h"

#include <limits>

namespace wex {

const NameIndex& FolderSnapshot::Index() {
    if (!index_.Built()) {
        index_.Build(files_);
    }
    return index_;
}

void FolderSnapshot::Store(std::string_view name, const FileEntry& file) {
    Index();
    const int32_t at = index_.FindExact(files_, name);
    if (at != NameIndex::kNone) {
        const auto i = static_cast<uint32_t>(at);
        const bool renamed = files_[i].Name != file.Name;
        // Erase locates the slot by hashing the name in the list, so it must run before the
        // overwrite.
        if (renamed) {
            index_.Erase(files_, i);
        }
        files_[i] = file;
        if (renamed) {
            index_.Insert(files_, i);
        }
        return;
    }
    // Only additions are limited; replacing a file still works at 32767.
    if (count_ == std::numeric_limits<int16_t>::max()) {
        throw Error(kErrOverflow, kSourceRuntime, kTextOverflow);
    }
    files_.push_back(file);
    ++count_;
    index_.Insert(files_, static_cast<uint32_t>(files_.size() - 1));
}

void FolderSnapshot::Rename(int32_t position, std::string_view name) {
    Index();
    const auto i = static_cast<uint32_t>(position);
    index_.Erase(files_, i);
    files_[i].Name.assign(name);
    index_.Insert(files_, i);
}

void FolderSnapshot::Remove(int32_t position) {
    Index();
    const auto i = static_cast<uint32_t>(position);
    const auto last = static_cast<uint32_t>(files_.size() - 1);
    index_.Erase(files_, i);
    // The list keeps no order a change could rely on: a fresh listing gives the order, so the
    // last element fills the gap.
    if (i != last) {
        files_[i] = std::move(files_[last]);
        // Removing position 1 of 4 moves element 3 there, and its slot's entry changes from 4 to
        // 2.
        index_.Moved(files_, last, i);
    }
    files_.pop_back();
    --count_;
    if (count_ == 0) {
        FileList().swap(files_);
        index_.Reset();
    }
}

} // namespace wex
