/*
 * Reads a folder's entries in one pass into the caller's FolderNames, marking which are folders.
 * The result is cleared first, and a failure midway leaves the names gathered so far in it, so
 * only a TRUE return means a complete list.
 */
#include "platform/folder_names.h"

#include "last_error.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace wex::platform {

BOOL ReadFolderNames(const char* folder, FolderNames& out) {
    using namespace posix;
    out.Clear();
    if (folder == nullptr || *folder == '\0')
        return Fail(ERROR_PATH_NOT_FOUND, FALSE);
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int openErr = errno;
    if (fd < 0)
        return Fail(FolderError(openErr, folder), FALSE);
    DIR* dir = fdopendir(fd);
    const int dirErr = errno;
    if (dir == nullptr) {
        // fdopendir takes over the descriptor only when it succeeds; from then on closedir closes
        // it.
        close(fd);
        return Fail(ErrorFromErrno(dirErr, PathRole::Folder), FALSE);
    }
    DWORD failure = ERROR_SUCCESS;
    try {
        for (;;) {
            // readdir returns null both at the end and on failure, and only errno, zeroed before
            // each call, tells them apart.
            errno = 0;
            const dirent* entry = readdir(dir);
            const int err = errno;
            if (entry == nullptr) {
                if (err != 0)
                    failure = ErrorFromErrno(err, PathRole::Folder);
                break;
            }
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            const size_t length = std::strlen(name);
            // Left out of listings too: no directory record can hold the name.
            if (length >= MAX_PATH)
                continue;
            // A link to a folder is no folder of this one: walks do not enter links.
            bool isFolder = entry->d_type == DT_DIR;
            // Some file systems report no entry type. If the extra lookup fails, the name is still
            // added, as a non-folder.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                isFolder = fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            out.Add({name, length}, isFolder);
        }
    } catch (const std::bad_alloc&) {
        // Caught here rather than passed on, so that closedir below still runs.
        failure = ERROR_NOT_ENOUGH_MEMORY;
    }
    closedir(dir);
    if (failure != ERROR_SUCCESS)
        return Fail(failure, FALSE);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace wex::platform
