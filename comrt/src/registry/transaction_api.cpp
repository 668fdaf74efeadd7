// comrt's registry transaction, over the store's transaction of the calling thread, and where
// writes through HKEY_CLASSES_ROOT go.
#include "registry/store.h"

STDAPI_(LSTATUS) ComRtRegistryBeginTransaction(void) {
    return comrt::registry::BeginThreadTransaction(comrt::registry::ClassesStore());
}

STDAPI_(LSTATUS) ComRtRegistrySetClassesRoot(HKEY target) {
    if (target == HKEY_CURRENT_USER) {
        comrt::registry::SetClassesStore(comrt::registry::Store::User);
    } else if (target == HKEY_LOCAL_MACHINE) {
        comrt::registry::SetClassesStore(comrt::registry::Store::Machine);
    } else {
        return ERROR_INVALID_PARAMETER;
    }
    return ERROR_SUCCESS;
}

STDAPI_(LSTATUS) ComRtRegistryEndTransaction(BOOL commit) {
    return comrt::registry::EndThreadTransaction(commit != FALSE);
}
