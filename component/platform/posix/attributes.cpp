#include "fault_point.h"
#include "file_info.h"
#include "last_error.h"
#include "path_argument.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace wex::platform::posix {
namespace {

// ENOENT is 2 when the entry alone is missing and 3 when the folder holding it is. Separators
// after the name are no part of it: "folder/missing/" is a missing entry of an existing folder.
DWORD MissingEntryCode(const char* path, size_t length) {
    size_t nameLength = 0;
    const char* name = LastComponent(path, length, &nameLength);
    auto n = static_cast<size_t>(name - path);
    while (n > 1 && path[n - 1] == '/')
        --n;
    if (n == 0 || (n == 1 && path[0] == '/'))
        return ERROR_FILE_NOT_FOUND;
    char folder[PATH_MAX];
    std::memcpy(folder, path, n);
    folder[n] = '\0';
    struct stat st {};
    if (stat(folder, &st) == 0)
        return ERROR_FILE_NOT_FOUND;
    return ERROR_PATH_NOT_FOUND;
}

// A link reports its target; a dangling link thereby fails with ENOENT, as a missing file.
DWORD StatEntry(const char* path, size_t length, struct statx* st) {
    const int rc = statx(AT_FDCWD, path, AT_STATX_SYNC_AS_STAT, kStatxMask, st);
    const int err = errno;
    if (rc == 0)
        return ERROR_SUCCESS;
    return err == ENOENT ? MissingEntryCode(path, length) : ErrorFromErrno(err, PathRole::Entry);
}

} // namespace
} // namespace wex::platform::posix

using namespace wex::platform::posix;

extern "C" BOOL WINAPI GetFileAttributesExA(LPCSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                                            LPVOID lpFileInformation) {
    size_t length = 0;
    const DWORD bad = CheckPathArgument(lpFileName, &length);
    if (bad != ERROR_SUCCESS)
        return Fail(bad, FALSE);
    if (fInfoLevelId != GetFileExInfoStandard || lpFileInformation == nullptr)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    struct statx st {};
    if (const DWORD code = StatEntry(lpFileName, length, &st); code != ERROR_SUCCESS)
        return Fail(code, FALSE);
    size_t nameLength = 0;
    const char* name = LastComponent(lpFileName, length, &nameLength);
    // The very fields a listing's record gets, so that both tell the same of one file.
    WIN32_FIND_DATAA record;
    FillRecord(st, name, nameLength, &record);
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation);
    data->dwFileAttributes = record.dwFileAttributes;
    data->ftCreationTime = record.ftCreationTime;
    data->ftLastAccessTime = record.ftLastAccessTime;
    data->ftLastWriteTime = record.ftLastWriteTime;
    data->nFileSizeHigh = record.nFileSizeHigh;
    data->nFileSizeLow = record.nFileSizeLow;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

extern "C" DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
    size_t length = 0;
    const DWORD bad = CheckPathArgument(lpFileName, &length);
    if (bad != ERROR_SUCCESS)
        return Fail(bad, INVALID_FILE_ATTRIBUTES);
    InjectedFault fault;
    if (FaultDue(FaultCall::GetFileAttributesA, &fault))
        return Fail(fault.error, INVALID_FILE_ATTRIBUTES);
    struct statx st {};
    if (const DWORD code = StatEntry(lpFileName, length, &st); code != ERROR_SUCCESS)
        return Fail(code, INVALID_FILE_ATTRIBUTES);
    size_t nameLength = 0;
    const char* name = LastComponent(lpFileName, length, &nameLength);
    SetLastError(ERROR_SUCCESS);
    return AttributesFrom(st, name, nameLength);
}
