// Which folder a path reaches, so that a walk can tell a folder it has already entered when a
// symbolic link leads back to it. The kernel32 subset has no call for it (Windows reads it from
// GetFileInformationByHandle), so the platform layer offers it beside that subset.
#pragma once

#include <cstdint>
#include <optional>

namespace wex {

struct FolderIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;

    friend bool operator==(const FolderIdentity&, const FolderIdentity&) = default;
};

struct FolderIdentityHash {
    size_t operator()(const FolderIdentity& id) const noexcept {
        return static_cast<size_t>(id.inode * 0x9E3779B97F4A7C15ULL ^ id.device);
    }
};

// The identity of the folder that path leads to, links followed; none when it cannot be read.
std::optional<FolderIdentity> IdentityOfFolder(const char* path);

} // namespace wex
