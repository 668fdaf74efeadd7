// The checks every path argument passes before it reaches the file system.
#pragma once

#include "platform/kernel32.h"

#include <cstddef>

namespace wex::platform::posix {

// ERROR_SUCCESS for a usable path; otherwise the code the call fails with: 87 for NULL, 3 for an
// empty path, 206 beyond PATH_MAX; any other bytes are a path as the file system takes them.
DWORD CheckPathArgument(const char* path, size_t* length);

// The name a path ends in, trailing separators ignored; the whole path when it has no separator.
const char* LastComponent(const char* path, size_t length, size_t* nameLength);

} // namespace wex::platform::posix
