// IUnknown for implementers, and the module's live-object and lock counts for DllCanUnloadNow.
//
//   class Watcher final : public comrt::Object<Watcher, IWatcher, IConnectionPointContainer,
//                                              ISupportErrorInfo> {
//   public:
//       static comrt::InterfaceTable<Watcher> Interfaces() {
//           static constexpr comrt::InterfaceEntry<Watcher> table[] = {
//               Entry<IWatcher>(IID_IWatcher),   // first entry: the identity (IID_IUnknown)
//               Entry<IWatcher>(IID_IDispatch),  // the dual interface answers for IDispatch
//               Entry<IConnectionPointContainer>(IID_IConnectionPointContainer),
//               Entry<ISupportErrorInfo>(IID_ISupportErrorInfo),
//           };
//           return table;
//       }
//       // ... the interfaces' own methods ...
//   };
//
//   comrt::ComPtr<Watcher> w = comrt::MakeObject<Watcher>();   // count 1, owned by w
//   HRESULT DllCanUnloadNow() { return comrt::ModuleCanUnloadNow(); }
//
// The reference count is a plain integer: an object lives in one single-threaded apartment.
// Every live object counts in the module's object count from construction to destruction.
#pragma once

#include <comrt/cpp/com_ptr.h>
#include <comrt/ole.h>

#include <new>
#include <span>
#include <type_traits>
#include <utility>

// The counts belong to the module that includes this header: hidden, so that every shared
// module (a component, a test module) has its own and none interposes another's.
#ifdef _WIN32
#define COMRT_MODULE_LOCAL
#else
#define COMRT_MODULE_LOCAL __attribute__((visibility("hidden")))
#endif

namespace comrt {

namespace module_detail {
COMRT_MODULE_LOCAL inline ULONG objects = 0;
COMRT_MODULE_LOCAL inline ULONG locks = 0;
} // namespace module_detail

COMRT_MODULE_LOCAL inline void ModuleObjectCreated() noexcept {
    ++module_detail::objects;
}
COMRT_MODULE_LOCAL inline void ModuleObjectDestroyed() noexcept {
    --module_detail::objects;
}
// IClassFactory::LockServer.
COMRT_MODULE_LOCAL inline void ModuleLockServer(BOOL lock) noexcept {
    if (lock) {
        ++module_detail::locks;
    } else if (module_detail::locks > 0) {
        --module_detail::locks;
    }
}
COMRT_MODULE_LOCAL inline ULONG ModuleObjectCount() noexcept {
    return module_detail::objects;
}
COMRT_MODULE_LOCAL inline ULONG ModuleLockCount() noexcept {
    return module_detail::locks;
}
// What DllCanUnloadNow returns: S_OK when no object lives and no lock is held.
COMRT_MODULE_LOCAL inline HRESULT ModuleCanUnloadNow() noexcept {
    return (module_detail::objects == 0 && module_detail::locks == 0) ? S_OK : S_FALSE;
}

template <class Derived>
struct InterfaceEntry {
    const IID* iid;
    void* (*cast)(Derived*) noexcept;
};

template <class Derived>
using InterfaceTable = std::span<const InterfaceEntry<Derived>>;

// Implements IUnknown for Derived (which must be final) over the interfaces it inherits.
// Derived supplies `static InterfaceTable<Derived> Interfaces()`; the first entry is the
// object's identity. Release deletes the Derived object when the count reaches 0.
template <class Derived, class... Bases>
class Object : public Bases... {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        Derived* self = static_cast<Derived*>(this);
        const InterfaceTable<Derived> table = Derived::Interfaces();
        if (table.empty()) {
            return E_NOINTERFACE;
        }
        if (IsEqualIID(iid, IID_IUnknown)) {
            *out = table.front().cast(self);
        } else {
            for (const InterfaceEntry<Derived>& entry : table) {
                if (IsEqualIID(iid, *entry.iid)) {
                    *out = entry.cast(self);
                    break;
                }
            }
        }
        if (*out == nullptr) {
            return E_NOINTERFACE;
        }
        ++refs_;
        return S_OK;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }

    ULONG STDMETHODCALLTYPE Release() override {
        static_assert(std::is_final_v<Derived>, "deleted through Derived*, so nothing may derive");
        const ULONG left = --refs_;
        if (left == 0) {
            // Held at 1 while the destructor runs, so that a member releasing a pointer back to
            // this object cannot delete it a second time.
            refs_ = 1;
            delete static_cast<Derived*>(this);
        }
        return left;
    }

    // The identity pointer, without AddRef.
    IUnknown* Identity() noexcept {
        return static_cast<IUnknown*>(
            Derived::Interfaces().front().cast(static_cast<Derived*>(this)));
    }

protected:
    Object() noexcept { ModuleObjectCreated(); }
    ~Object() { ModuleObjectDestroyed(); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    // An entry mapping iid to the interface I of Derived (I must be unambiguous in Derived).
    template <class I>
    static constexpr InterfaceEntry<Derived> Entry(const IID& iid) noexcept {
        return {&iid, [](Derived* d) noexcept -> void* { return static_cast<I*>(d); }};
    }

    ULONG RefCount() const noexcept { return refs_; }

private:
    ULONG refs_ = 0;
};

// Creates a T (count 0) and returns it owned (count 1); null when memory runs out.
template <class T, class... Args>
ComPtr<T> MakeObject(Args&&... args) {
    return ComPtr<T>(new (std::nothrow) T(std::forward<Args>(args)...));
}

} // namespace comrt
