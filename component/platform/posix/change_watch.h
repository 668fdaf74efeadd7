// One change notification: an inotify instance over a folder, or over its whole tree.
#pragma once

#include "handle_table.h"
#include "platform/change_touches.h"

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace wex::platform::posix {

// Signal and re-arm: the handle is signalled by the first change of the filtered kinds and stays
// so until re-armed. A change that comes while it is signalled, or between the signal and the
// re-arm, signals it again as soon as it is re-armed: the caller's listing may have run before
// that change, so nothing is lost.
class ChangeWatch final : public HandleObject {
public:
    static constexpr HandleKind kKind = HandleKind::Change;

    ChangeWatch() = default;
    ~ChangeWatch() override;
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    // ERROR_SUCCESS, or the code the request fails with.
    DWORD Open(const char* path, bool subtree, DWORD filter);

    int Descriptor() const { return fd_; }
    // Reads what the kernel has queued; true when the handle is signalled.
    bool Signalled();
    // ERROR_SUCCESS, or the code the re-arm fails with.
    DWORD Rearm();
    // Hands over what was touched since the last take.
    void Take(ChangeTouches& out);

private:
    void Drain();
    DWORD WatchRoot();
    // Follows the path to whatever folder it names now (at most every quarter second, or at once
    // after an event about the watched folder itself).
    void FollowPath();
    void Handle(uint32_t mask, int wd, const char* name);
    void Signal();
    // Watches a folder and every folder below it; ERROR_SUCCESS or the code for the failure.
    // `contentFound` tells whether any of the folders newly watched already held an entry.
    DWORD WatchTree(const std::string& top, bool* contentFound);
    void ForgetTree(const std::string& top);

    int fd_ = -1;
    int rootWd_ = -1;
    bool subtree_ = false;
    DWORD filter_ = 0;
    bool signalled_ = false;
    bool signalAfterRearm_ = false;
    bool rootGone_ = false;
    // The path as given, its form without trailing separators, and the folder it named last.
    std::string path_;
    std::string root_;
    uint64_t rootDevice_ = 0;
    uint64_t rootInode_ = 0;
    bool checkPath_ = false;
    int64_t nextCheckNs_ = 0;
    // A watch that could not be added for a folder created later: the handle signals, and the
    // re-arm reports the failure, so that a missed part of the tree is never silent.
    DWORD deferredError_ = ERROR_SUCCESS;
    std::unordered_map<int, std::string> folders_; // watch descriptor -> folder path
    ChangeTouches gathered_;
    // Folder and name of each file handed to the caller while still open for writing.
    std::unordered_set<std::string> handedOpen_;
    std::string scratchPath_;
};

} // namespace wex::platform::posix
