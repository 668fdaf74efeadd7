#include "platform/path_test.h"

#include "platform/kernel32.h"

namespace wex::platform {

bool PathEntryExists(const char* path) {
    if (path == nullptr || *path == '\0') {
        return false;
    }
    // The caller's last error is left as it was: this test reports nothing but its answer.
    const DWORD saved = GetLastError();
    const bool exists = GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
    SetLastError(saved);
    return exists;
}

} // namespace wex::platform
