// The Windows identity of a folder: its volume's serial number and its file index, read from a
// handle opened on the folder itself (links followed).
#include "platform/folder_identity.h"

#include "platform/kernel32.h"

namespace wex {

std::optional<FolderIdentity> IdentityOfFolder(const char* path) {
    const DWORD saved = GetLastError();
    // Backup semantics: the only way to open a folder; no access rights are needed to read this.
    const HANDLE folder =
        CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
        SetLastError(saved);
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = GetFileInformationByHandle(folder, &info);
    CloseHandle(folder);
    SetLastError(saved);
    if (!ok) {
        return std::nullopt;
    }
    return FolderIdentity{info.dwVolumeSerialNumber,
                          (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

} // namespace wex
