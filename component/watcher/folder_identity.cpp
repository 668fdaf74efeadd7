#include "watcher/folder_identity.h"

// The kernel32 subset has no call that names a folder's identity (Windows would use
// GetFileInformationByHandle), so this one lookup goes to the system directly until the platform
// layer offers it.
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
