// comrt's registry transaction, over the store's transaction of the calling thread.
#include "registry/store.h"

STDAPI_(LSTATUS) ComRtRegistryBeginTransaction(void) {
    return comrt::registry::BeginThreadTransaction();
}

STDAPI_(LSTATUS) ComRtRegistryEndTransaction(BOOL commit) {
    return comrt::registry::EndThreadTransaction(commit != FALSE);
}
