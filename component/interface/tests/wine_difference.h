// Where Wine's runtime answers otherwise than the contract, a test reports the case as skipped
// with its reason (each listed in windows/expected_differences.txt). Never true under comrt.
#pragma once

#include <comrt/ole.h>

namespace wex::test {

inline bool RunningUnderWine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

} // namespace wex::test
