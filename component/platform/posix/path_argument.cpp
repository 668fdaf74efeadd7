#include "path_argument.h"

#include <climits>
#include <cstring>

namespace wex::platform::posix {

DWORD CheckPathArgument(const char* path, size_t* length) {
    if (path == nullptr)
        return ERROR_INVALID_PARAMETER;
    // Bounded scan: a path without a NUL within PATH_MAX is refused without reading past it.
    const size_t n = strnlen(path, PATH_MAX);
    if (n == 0)
        return ERROR_PATH_NOT_FOUND;
    if (n >= PATH_MAX)
        return ERROR_FILENAME_EXCED_RANGE;
    *length = n;
    return ERROR_SUCCESS;
}

const char* LastComponent(const char* path, size_t length, size_t* nameLength) {
    size_t end = length;
    while (end > 1 && path[end - 1] == '/')
        --end;
    size_t begin = end;
    while (begin > 0 && path[begin - 1] != '/')
        --begin;
    *nameLength = end - begin;
    return path + begin;
}

} // namespace wex::platform::posix
