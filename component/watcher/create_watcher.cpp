/*
 * Allocates a watcher and answers it through whichever interface the caller names.
 */
#include "watcher/create_watcher.h"

#include "watcher/file_change_notification.h"

namespace wex {

HRESULT CreateFileChangeNotification(REFIID iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    comrt::ComPtr<FileChangeNotification> watcher = comrt::MakeObject<FileChangeNotification>();
    if (!watcher) {
        return E_OUTOFMEMORY;
    }
    // The local reference ends on return, so a failed query frees the watcher.
    return watcher->QueryInterface(iid, out);
}

} // namespace wex
