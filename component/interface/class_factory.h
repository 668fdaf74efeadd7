// The class factory of FileChangeNotification: each creation yields an independent watcher with
// an empty watch list. The class is not aggregatable.
#pragma once

#include <comrt/cpp/object.h>
#include <comrt/ole.h>

namespace wex {

class WatcherClassFactory final : public comrt::Object<WatcherClassFactory, IClassFactory> {
public:
    static comrt::InterfaceTable<WatcherClassFactory> Interfaces();

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override;
    // Counted in the module's locks, which DllCanUnloadNow reads.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;
};

} // namespace wex
