#include <comrt/api.h>

STDAPI_(HMODULE) ComRtModuleOfAddress(const void* address) {
    HMODULE module = nullptr;
    // Unchanged reference count: the caller lives inside that module, so it cannot go away.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module)) {
        return nullptr;
    }
    return module;
}
