#include "test_registry.h"

#include <comrt/ole.h>

#include <cstdio>
#include <string>

namespace client_test {

std::unique_ptr<TestRegistry> TestRegistry::Open() {
    return std::unique_ptr<TestRegistry>(new TestRegistry);
}

bool TestRegistry::RegisterComponent() {
#ifdef WEXMOOR_MODULE
    const std::u16string path = u"" WEXMOOR_MODULE;
    HMODULE module = LoadLibraryExW(reinterpret_cast<LPCWSTR>(path.c_str()), nullptr,
                                    LOAD_WITH_ALTERED_SEARCH_PATH);
    if (module == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", WEXMOOR_MODULE);
        return false;
    }
    using Register = HRESULT (*)();
    const auto registerServer = reinterpret_cast<Register>(
        reinterpret_cast<void (*)()>(GetProcAddress(module, "DllRegisterServer")));
    const HRESULT hr = registerServer ? registerServer() : E_FAIL;
    if (FAILED(hr)) {
        std::fprintf(stderr, "DllRegisterServer failed: 0x%08X\n", static_cast<unsigned>(hr));
        return false;
    }
    return true;
#else
    // This suite runs without the component: its registry stays empty.
    return true;
#endif
}

} // namespace client_test
