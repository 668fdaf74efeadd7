#include "interface/type_info.h"

#include "interface/module_path.h"

namespace wex {

HRESULT GetComponentTypeInfo(REFGUID guid, ITypeInfo** typeInfo) {
    if (typeInfo == nullptr) {
        return E_POINTER;
    }
    *typeInfo = nullptr;
    // Loaded from the module's own TYPELIB resource on first use and kept for the life of the
    // process; a failed load is tried again on the next call.
    static ITypeLib* library = nullptr;
    if (library == nullptr) {
        const OleString path = ComponentModulePath();
        if (path.empty()) {
            return TYPE_E_CANTLOADLIBRARY;
        }
        ITypeLib* loaded = nullptr;
        const HRESULT hr = LoadTypeLib(path.c_str(), &loaded);
        if (FAILED(hr)) {
            return hr;
        }
        library = loaded;
    }
    return library->GetTypeInfoOfGuid(guid, typeInfo);
}

} // namespace wex
