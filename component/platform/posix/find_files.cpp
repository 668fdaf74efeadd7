#include "fault_point.h"
#include "file_info.h"
#include "handle_table.h"
#include "last_error.h"
#include "name_pattern.h"
#include "path_argument.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace wex::platform::posix {
namespace {

class FindSearch final : public HandleObject {
public:
    static constexpr HandleKind kKind = HandleKind::Find;

    FindSearch(DIR* dir, std::string pattern)
        : dir_(dir), fd_(dirfd(dir)), pattern_(std::move(pattern)),
          all_(PatternSelectsAll(pattern_.c_str())) {}
    ~FindSearch() override { closedir(dir_); }
    FindSearch(const FindSearch&) = delete;
    FindSearch& operator=(const FindSearch&) = delete;

    // Fills the next matching entry; false with the last error set at the end or on failure.
    bool Next(WIN32_FIND_DATAA* record);

private:
    bool Selects(const char* name) const { return all_ || PatternMatches(pattern_.c_str(), name); }
    // 0 with the record filled, or the errno of the failure.
    int Describe(const char* name, size_t length, unsigned char type,
                 WIN32_FIND_DATAA* record) const;
    bool IsLink(const char* name, unsigned char type) const;
    // True with the record filled. False for an entry removed since it was read, which is passed
    // over, and for one that is there but cannot be described, which ends the listing.
    bool Take(const char* name, size_t length, unsigned char type, WIN32_FIND_DATAA* record);
    DWORD EndCode() const;

    DIR* dir_;
    int fd_;
    std::string pattern_;
    bool all_;
    int dotsDone_ = 0;
    DWORD ended_ = ERROR_SUCCESS;
};

int FindSearch::Describe(const char* name, size_t length, unsigned char type,
                         WIN32_FIND_DATAA* record) const {
    struct statx st {};
    if (statx(fd_, name, AT_STATX_SYNC_AS_STAT, kStatxMask, &st) != 0) {
        // A dangling or looping link is still an entry of the folder: it is described as itself.
        if (statx(fd_, name, AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW, kStatxMask, &st) != 0)
            return errno;
    }
    FillRecord(st, name, length, record);
    // A link to a folder is marked as Windows marks one, so that no walk enters it: a walk that
    // followed it could leave the tree it was asked to watch.
    if ((record->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && IsLink(name, type)) {
        record->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
        record->dwReserved0 = IO_REPARSE_TAG_SYMLINK;
    }
    std::memcpy(record->cFileName, name, length + 1);
    return 0;
}

bool FindSearch::Take(const char* name, size_t length, unsigned char type,
                      WIN32_FIND_DATAA* record) {
    const int err = Describe(name, length, type, record);
    // A folder whose names can be read but not reached would otherwise list as empty.
    if (err != 0 && err != ENOENT)
        ended_ = ErrorFromErrno(err, PathRole::Entry);
    return err == 0;
}

bool FindSearch::IsLink(const char* name, unsigned char type) const {
    if (type != DT_UNKNOWN)
        return type == DT_LNK;
    struct stat st {};
    return fstatat(fd_, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

DWORD FindSearch::EndCode() const {
    // A folder removed under the search reads as empty; say so rather than report a normal end.
    struct stat st {};
    if (fstat(fd_, &st) == 0 && st.st_nlink == 0)
        return ERROR_PATH_NOT_FOUND;
    return ERROR_NO_MORE_FILES;
}

bool FindSearch::Next(WIN32_FIND_DATAA* record) {
    if (ended_ != ERROR_SUCCESS)
        return Fail(ended_, false);
    // The folder's own entry and its parent's come first, as NTFS delivers them.
    while (dotsDone_ < 2) {
        const char* dots = dotsDone_ == 0 ? "." : "..";
        ++dotsDone_;
        if (Selects(dots) && Take(dots, std::strlen(dots), DT_DIR, record))
            return true;
        if (ended_ != ERROR_SUCCESS)
            return Fail(ended_, false);
    }
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(dir_);
        const int err = errno;
        if (entry == nullptr) {
            ended_ = err != 0 ? ErrorFromErrno(err, PathRole::Folder) : EndCode();
            return Fail(ended_, false);
        }
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const size_t length = std::strlen(name);
        // The narrow form of a name is its bytes, valid UTF-8 or not: the caller can open it again
        // by them, and it is the interface's conversion that substitutes what has no UTF-16.
        if (length >= MAX_PATH)
            continue;
        if (Selects(name) && Take(name, length, entry->d_type, record))
            return true;
        if (ended_ != ERROR_SUCCESS)
            return Fail(ended_, false);
    }
}

} // namespace
} // namespace wex::platform::posix

using namespace wex::platform::posix;

extern "C" {

HANDLE WINAPI FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData) {
    size_t length = 0;
    const DWORD bad = CheckPathArgument(lpFileName, &length);
    if (bad != ERROR_SUCCESS)
        return Fail(bad, INVALID_HANDLE_VALUE);
    if (lpFindFileData == nullptr)
        return Fail(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    // Only the last component is a pattern: on POSIX a folder may be named with any of its
    // characters, and reading them as a pattern would hide what such a folder holds.
    const char* slash = static_cast<const char*>(memrchr(lpFileName, '/', length));
    const char* pattern = slash ? slash + 1 : lpFileName;
    if (*pattern == '\0')
        return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    try {
        std::string folder = !slash ? std::string(".")
                             : slash == lpFileName
                                 ? std::string("/")
                                 : std::string(lpFileName, static_cast<size_t>(slash - lpFileName));
        const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int openErr = errno;
        if (fd < 0)
            return Fail(FolderError(openErr, folder.c_str()), INVALID_HANDLE_VALUE);
        // A pattern longer than any name of this file system is refused with the code the other
        // calls give such a name; every file system holds names of the POSIX minimum.
        const auto patternLength = static_cast<size_t>(lpFileName + length - pattern);
        if (patternLength > _POSIX_NAME_MAX) {
            const long limit = fpathconf(fd, _PC_NAME_MAX);
            if (limit > 0 && patternLength > static_cast<size_t>(limit)) {
                close(fd);
                return Fail(ERROR_FILENAME_EXCED_RANGE, INVALID_HANDLE_VALUE);
            }
        }
        DIR* dir = fdopendir(fd);
        const int dirErr = errno;
        if (dir == nullptr) {
            close(fd);
            return Fail(ErrorFromErrno(dirErr, PathRole::Folder), INVALID_HANDLE_VALUE);
        }
        auto search = std::make_unique<FindSearch>(dir, std::string(pattern));
        if (!search->Next(lpFindFileData)) {
            const DWORD err = GetLastError();
            return Fail(err == ERROR_NO_MORE_FILES ? ERROR_FILE_NOT_FOUND : err,
                        INVALID_HANDLE_VALUE);
        }
        HANDLE handle = RegisterHandle(HandleKind::Find, std::move(search));
        if (handle == INVALID_HANDLE_VALUE)
            return Fail(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
        SetLastError(ERROR_SUCCESS);
        return handle;
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY, INVALID_HANDLE_VALUE);
    }
}

BOOL WINAPI FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData) {
    auto* search = Lookup<FindSearch>(hFindFile);
    if (search == nullptr)
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    if (lpFindFileData == nullptr)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    InjectedFault fault;
    if (FaultDue(FaultCall::FindNextFileA, &fault))
        return Fail(fault.error, FALSE);
    if (!search->Next(lpFindFileData))
        return FALSE;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI FindClose(HANDLE hFindFile) {
    if (!ReleaseHandle(hFindFile, HandleKind::Find))
        return Fail(ERROR_INVALID_HANDLE, FALSE);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // extern "C"
