#include "platform/path_test.h"

#include "path_argument.h"

#include <cerrno>
#include <sys/stat.h>

namespace wex::platform {

bool PathEntryExists(const char* path) {
    // The same paths as every other call of the layer: one they refuse exists for none of them.
    size_t length = 0;
    if (posix::CheckPathArgument(path, &length) != ERROR_SUCCESS)
        return false;
    // The caller's errno is left as it was: this test reports nothing but its answer.
    const int saved = errno;
    struct stat st {};
    const bool exists = stat(path, &st) == 0;
    errno = saved;
    return exists;
}

} // namespace wex::platform
