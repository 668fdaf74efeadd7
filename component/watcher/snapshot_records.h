// The watcher's snapshot records: one file, one subfolder of a watched tree, one watched folder.
#pragma once

#include "contract/file_entry.h"
#include "platform/change_touches.h"
#include "platform/folder_identity.h"
#include "platform/kernel32.h"
#include "watcher/name_index.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace wex {

struct SubFolderEntry {
    // The parent's path (with its separator) and the subfolder's name, without a trailing one.
    std::string Path;
    int16_t FileCount = 0;
    FileList Files;

    // Built on the first change examined here, then kept in step with Files.
    NameIndex FileIndex;
    // Which folder Path reached when it was recorded: a folder reached again through a symbolic
    // link is not recorded twice.
    FolderIdentity Identity;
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

    NameIndex FileIndex;
    // What the notifications touched that no pass has examined yet: names held back while they
    // are being written, and the rest of a pass that gave the other folders their turn.
    platform::ChangeTouches Pending;
    // The next pass walks the whole entry: the first after a start, or after events were lost.
    bool WalkDue = true;
    // A pass stopped with names still to examine; the loop comes back without a new signal.
    bool ResumeDue = false;
    // Subfolder index by path; made when first needed, dropped whenever the tree changes.
    std::unordered_map<std::string, int32_t> SubFolderSlots;
    bool SubFolderSlotsValid = false;
    // Steady-clock nanoseconds at which the earliest held-back name is examined all the same; 0
    // when none is held.
    int64_t HoldEnds = 0;
};

} // namespace wex
