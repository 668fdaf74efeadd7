// The class-object exports. The module's entry point does nothing: the module handle is found on
// demand from an address inside it.
#include "contract/wexmoor_interfaces.h"
#include "interface/class_factory.h"

#include <comrt/cpp/com_ptr.h>

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    // ChangedFileInfo is public but only the watcher makes one.
    if (!IsEqualCLSID(clsid, CLSID_FileChangeNotification)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    comrt::ComPtr<wex::WatcherClassFactory> factory = comrt::MakeObject<wex::WatcherClassFactory>();
    if (!factory) {
        return E_OUTOFMEMORY;
    }
    return factory->QueryInterface(iid, out);
}

STDAPI DllCanUnloadNow() {
    return comrt::ModuleCanUnloadNow();
}
