// IClassFactory for a class with a default constructor, for a module's DllGetClassObject:
//
//   STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, LPVOID* out) {
//       if (IsEqualCLSID(clsid, CLSID_Watcher)) {
//           return comrt::ClassFactory<Watcher>::Get(iid, out);
//       }
//       ...
//   }
//
// The factory is a live object of the module, so the module stays loaded while it is held;
// LockServer adds to the module's lock count.
#pragma once

#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/object.h>
#include <comrt/ole.h>

namespace comrt {

template <class T>
class ClassFactory final : public Object<ClassFactory<T>, IClassFactory> {
public:
    static InterfaceTable<ClassFactory> Interfaces() {
        static constexpr InterfaceEntry<ClassFactory> table[] = {
            ClassFactory::template Entry<IClassFactory>(IID_IClassFactory),
        };
        return table;
    }

    // A new factory, queried for iid.
    static HRESULT Get(REFIID iid, void** out) noexcept {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        ComPtr<ClassFactory> factory = MakeObject<ClassFactory>();
        if (!factory) {
            return E_OUTOFMEMORY;
        }
        return factory->QueryInterface(iid, out);
    }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        ComPtr<T> object = MakeObject<T>();
        if (!object) {
            return E_OUTOFMEMORY;
        }
        return object->QueryInterface(iid, out);
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        ModuleLockServer(lock);
        return S_OK;
    }
};

} // namespace comrt
