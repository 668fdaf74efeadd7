/*
 * Identifies what a path names by device and inode, following links; a failed stat gives no
 * identity.
 */
#include "platform/folder_identity.h"

#include <sys/stat.h>

namespace wex {

std::optional<FolderIdentity> IdentityOfFolder(const char* path) {
    struct stat info {};
    if (stat(path, &info) != 0) {
        return std::nullopt;
    }
    return FolderIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

} // namespace wex
