#include "platform/path_test.h"

#include <cerrno>
#include <sys/stat.h>

namespace wex::platform {

bool PathEntryExists(const char* path) {
    if (path == nullptr || *path == '\0')
        return false;
    // The caller's errno is left as it was: this test reports nothing but its answer.
    const int saved = errno;
    struct stat st {};
    const bool exists = stat(path, &st) == 0;
    errno = saved;
    return exists;
}

} // namespace wex::platform
