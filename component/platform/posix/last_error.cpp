#include "last_error.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <sys/stat.h>

namespace wex::platform::posix {
namespace {

thread_local DWORD t_lastError = ERROR_SUCCESS;

struct ErrnoMapping {
    int err;
    DWORD entry;  // the code when the entry asked about is concerned
    DWORD folder; // the code when a folder the call needs is concerned
};

// The whole errno table of the layer. An errno not listed here is a device or kernel failure that
// Windows would report as a failing device.
constexpr ErrnoMapping kErrnoTable[] = {
    {0, ERROR_SUCCESS, ERROR_SUCCESS},
    {ENOENT, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND},
    {ENOTDIR, ERROR_PATH_NOT_FOUND, ERROR_DIRECTORY},
    {EACCES, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {EPERM, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {EROFS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {EBADF, ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE},
    {ENOMEM, ERROR_NOT_ENOUGH_MEMORY, ERROR_NOT_ENOUGH_MEMORY},
    {EMFILE, ERROR_TOO_MANY_OPEN_FILES, ERROR_TOO_MANY_OPEN_FILES},
    {ENFILE, ERROR_TOO_MANY_OPEN_FILES, ERROR_TOO_MANY_OPEN_FILES},
    {EBUSY, ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION},
    {ETXTBSY, ERROR_SHARING_VIOLATION, ERROR_SHARING_VIOLATION},
    {EINVAL, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE, ERROR_FILENAME_EXCED_RANGE},
    {ELOOP, ERROR_CANT_RESOLVE_FILENAME, ERROR_CANT_RESOLVE_FILENAME},
    {EMLINK, ERROR_TOO_MANY_LINKS, ERROR_TOO_MANY_LINKS},
    {EILSEQ, ERROR_NO_UNICODE_TRANSLATION, ERROR_NO_UNICODE_TRANSLATION},
    {ENOTSUP, ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
    {ENOSYS, ERROR_NOT_SUPPORTED, ERROR_NOT_SUPPORTED},
};

} // namespace

DWORD ErrorFromErrno(int err, PathRole role) {
    for (const ErrnoMapping& m : kErrnoTable) {
        if (m.err == err)
            return role == PathRole::Entry ? m.entry : m.folder;
    }
    return ERROR_GEN_FAILURE;
}

DWORD FolderError(int err, const char* folder) {
    if (err != ENOTDIR)
        return ErrorFromErrno(err, PathRole::Folder);
    // A separator after a file's name is an ENOTDIR of its own; what counts is what the name is.
    size_t n = strnlen(folder, PATH_MAX);
    while (n > 1 && folder[n - 1] == '/')
        --n;
    if (n >= PATH_MAX)
        return ERROR_PATH_NOT_FOUND;
    char name[PATH_MAX];
    std::memcpy(name, folder, n);
    name[n] = '\0';
    struct stat st {};
    return stat(name, &st) == 0 && !S_ISDIR(st.st_mode) ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND;
}

} // namespace wex::platform::posix

extern "C" {

DWORD WINAPI GetLastError(void) {
    return wex::platform::posix::t_lastError;
}

void WINAPI SetLastError(DWORD dwErrCode) {
    wex::platform::posix::t_lastError = dwErrCode;
}

} // extern "C"
