// Win32 search patterns: * and ? over characters, letter case ignored.
#pragma once

#include <cstddef>

namespace wex::platform::posix {

// "*" and "*.*" select every entry, names without a dot included, as on Windows.
bool PatternSelectsAll(const char* pattern);

// Both texts must be valid UTF-8.
bool PatternMatches(const char* pattern, const char* name);

} // namespace wex::platform::posix
