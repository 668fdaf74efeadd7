/*
 * Serves the class object's calls by passing creation to CreateFileChangeNotification and server
 * locks to the module's count.
 */
#include "interface/class_factory.h"

#include "watcher/create_watcher.h"

namespace wex {

comrt::InterfaceTable<WatcherClassFactory> WatcherClassFactory::Interfaces() {
    static constexpr comrt::InterfaceEntry<WatcherClassFactory> table[] = {
        Entry<IClassFactory>(IID_IClassFactory),
    };
    return table;
}

HRESULT WatcherClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    // Aggregation is refused before anything is created, with the caller's pointer already cleared
    // to null.
    if (outer != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    return CreateFileChangeNotification(iid, out);
}

HRESULT WatcherClassFactory::LockServer(BOOL lock) {
    comrt::ModuleLockServer(lock);
    return S_OK;
}

} // namespace wex
