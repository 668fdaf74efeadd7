// The separator of the system's folder paths: the backslash the contract names on Windows, the
// folder separator "/" on POSIX.
#pragma once

namespace wex::platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
#else
inline constexpr char kPathSeparator = '/';
#endif

} // namespace wex::platform
