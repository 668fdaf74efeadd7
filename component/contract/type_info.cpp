#include "contract/type_info.h"

#include "contract/module_path.h"

namespace wex {

HRESULT GetComponentTypeInfo(REFGUID guid, ITypeInfo** typeInfo) {
    if (typeInfo == nullptr) {
        return E_POINTER;
    }
    *typeInfo = nullptr;
    // Loaded from the module's own TYPELIB resource on first use and kept for the life of the
    // process. A module without a readable resource stays without one, so a failure is kept
    // too: every late-bound call would otherwise read the whole module file again.
    static ITypeLib* library = nullptr;
    static const HRESULT loadResult = [] {
        const OleString path = ComponentModulePath();
        return path.empty() ? TYPE_E_CANTLOADLIBRARY : LoadTypeLib(path.c_str(), &library);
    }();
    if (FAILED(loadResult)) {
        return loadResult;
    }
    return library->GetTypeInfoOfGuid(guid, typeInfo);
}

} // namespace wex
