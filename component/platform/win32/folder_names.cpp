/*
 * Lists the entries of a folder into a FolderNames by running a "*" search and adding each name
 * with a flag for real folders. The result is complete only when TRUE is returned; a search that
 * breaks off midway returns FALSE with the names read so far still in it.
 */
#include "platform/folder_names.h"

#include <cstring>
#include <string>

namespace wex::platform {

BOOL ReadFolderNames(const char* folder, FolderNames& out) {
    out.Clear();
    // A null or empty folder leaves the pattern as "*", which searches the current directory.
    std::string pattern = folder != nullptr ? folder : "";
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') {
        pattern += '\\';
    }
    pattern += '*';
    WIN32_FIND_DATAA record;
    const HANDLE search = FindFirstFileA(pattern.c_str(), &record);
    if (search == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    DWORD failure = ERROR_SUCCESS;
    for (;;) {
        const char* name = record.cFileName;
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) {
            const DWORD a = record.dwFileAttributes;
            // A reparse point, such as a link to a folder, is not marked as a folder.
            out.Add(name,
                    (a & FILE_ATTRIBUTE_DIRECTORY) != 0 && (a & FILE_ATTRIBUTE_REPARSE_POINT) == 0);
        }
        if (FindNextFileA(search, &record) == FALSE) {
            // Read before FindClose, which may overwrite the last error.
            failure = GetLastError();
            break;
        }
    }
    FindClose(search);
    if (failure != ERROR_NO_MORE_FILES) {
        SetLastError(failure);
        return FALSE;
    }
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // namespace wex::platform
