// The thread's last-error code, and the one place where errno becomes a Win32 code.
#pragma once

#include "platform/kernel32.h"

namespace wex::platform::posix {

// ENOENT and ENOTDIR mean different things for the entry asked about and for a folder the call
// needs: a missing entry is 2 but a missing folder is 3, and a folder that is a file is 267.
enum class PathRole { Entry, Folder };

DWORD ErrorFromErrno(int err, PathRole role);

// The code for an errno from opening or examining a folder the caller named. ENOTDIR is 267 only
// when that folder is itself no folder; when a file stands above it, the path leads nowhere (3).
DWORD FolderError(int err, const char* folder);

// Sets the last error and hands back the failure value, so that a failing call is one line.
template <class T>
T Fail(DWORD error, T result) {
    SetLastError(error);
    return result;
}

} // namespace wex::platform::posix
