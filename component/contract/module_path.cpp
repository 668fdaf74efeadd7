#include "contract/module_path.h"

#include <comrt/api.h>

namespace wex {

OleString ComponentModulePath() {
    HMODULE module = ComRtModuleOfAddress(reinterpret_cast<const void*>(&ComponentModulePath));
    if (module == nullptr) {
        return {};
    }
    OleString path(256, OLECHAR{});
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return {};
        }
        // A path that fills the buffer may have been cut short.
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

} // namespace wex
