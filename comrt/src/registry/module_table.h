// Modules are named by their load address, as on Windows: an HMODULE is the address at which the
// module's first segment is mapped, so the same module gives the same handle however it was found.
// LoadLibraryExW's dlopen references are counted here, so FreeLibrary drops exactly one.
#pragma once

#include <comrt/ole.h>

#include <string>

namespace comrt::modules {

// Loads an absolute path with RTLD_NOW | RTLD_LOCAL and takes one reference. On failure returns
// null and sets error to a description naming the path.
HMODULE Load(const std::string& path, std::string& error);
// Drops one reference taken by Load; false when none is held.
bool Release(HMODULE module);
// The file of a loaded module; null is the executable. Empty when no module is mapped there.
std::string PathOf(HMODULE module);
void* Symbol(HMODULE module, const char* name);

} // namespace comrt::modules
