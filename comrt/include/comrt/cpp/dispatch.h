// IDispatch for a dual interface, driven by the interface's type information.
//
//   class Watcher final : public comrt::Object<Watcher, comrt::DualDispatch<Watcher, IWatcher>> {
//   public:
//       static HRESULT DispatchTypeInfo(ITypeInfo** info);   // the dual interface's type info
//       // Optional: a member's own argument rule, ending in DualDispatch::InvokeMember.
//       HRESULT InvokeMember(ITypeInfo* info, DISPID id, WORD flags, DISPPARAMS* params,
//                            VARIANT* result, EXCEPINFO* exception, UINT* argError);
//   };
//
// GetIDsOfNames and Invoke refuse any riid but IID_NULL with DISP_E_UNKNOWNINTERFACE, before
// looking at anything else, as the system's dispatch does.
#pragma once

#include <comrt/cpp/com_ptr.h>
#include <comrt/ole.h>

namespace comrt {

template <class Derived, class Interface>
class DualDispatch : public Interface {
public:
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) {
            return E_POINTER;
        }
        *count = 1;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
        if (info == nullptr) {
            return E_POINTER;
        }
        *info = nullptr;
        if (index != 0) {
            return DISP_E_BADINDEX;
        }
        return Derived::DispatchTypeInfo(info);
    }

    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        if (!IsEqualIID(iid, IID_NULL)) {
            return DISP_E_UNKNOWNINTERFACE;
        }
        // The system's DispGetIDsOfNames writes through the pointers unchecked.
        if (names == nullptr || ids == nullptr) {
            return E_POINTER;
        }
        ComPtr<ITypeInfo> info;
        const HRESULT hr = Derived::DispatchTypeInfo(info.put());
        if (FAILED(hr)) {
            return hr;
        }
        return DispGetIDsOfNames(info.get(), names, count, ids);
    }

    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception,
                                     UINT* argError) override {
        if (!IsEqualIID(iid, IID_NULL)) {
            return DISP_E_UNKNOWNINTERFACE;
        }
        ComPtr<ITypeInfo> info;
        const HRESULT hr = Derived::DispatchTypeInfo(info.put());
        if (FAILED(hr)) {
            return hr;
        }
        return static_cast<Derived*>(this)->InvokeMember(info.get(), id, flags, params, result,
                                                         exception, argError);
    }

    // The call through the type information; Derived hides it to adjust a member's arguments.
    HRESULT InvokeMember(ITypeInfo* info, DISPID id, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, UINT* argError) {
        return DispInvoke(static_cast<Interface*>(this), info, id, flags, params, result, exception,
                          argError);
    }

protected:
    DualDispatch() noexcept = default;
    ~DualDispatch() = default;
};

} // namespace comrt
