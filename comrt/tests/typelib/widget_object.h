// The dual interface _Widget of typelib_test.idl and an object that implements it. Its IDispatch
// is the standard one: DispGetIDsOfNames and DispInvoke over the library's description. The
// object records what each member received, so tests see exactly what a late-bound call passed.
#pragma once

#include "typelib_test_ids.h"

#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/error.h>
#include <comrt/cpp/object.h>

#include <cstdio>
#include <optional>
#include <string>

namespace typelib_test {

// The order of declaration is the vtable layout and must match the slots in the type library:
// Start is slot 7, the IsRunning accessors 8 and 9, Describe 13. DispInvoke calls by these
// offsets, so a member moved here would be called in place of another.
struct _Widget : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE Start() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsRunning(VARIANT_BOOL* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_IsRunning(VARIANT_BOOL* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE AddFolder(BSTR folderName, LONG* flags,
                                                VARIANT_BOOL* recurse) = 0;
    virtual HRESULT STDMETHODCALLTYPE Accumulate(LONG amount, LONG* total) = 0;
    virtual HRESULT STDMETHODCALLTYPE Describe(VARIANT value, DOUBLE scale, IDispatch* other,
                                               BSTR* text) = 0;
};

// What Stop raises when told to fail.
inline constexpr HRESULT kStopFailure = static_cast<HRESULT>(0x80042710);

class Widget final : public comrt::Object<Widget, _Widget, ISupportErrorInfo> {
public:
    // info has to describe _Widget, because Invoke applies its vtable offsets to this object.
    explicit Widget(ITypeInfo* info) : info_(info) {}

    static comrt::InterfaceTable<Widget> Interfaces() {
        // Static, so the table outlives the call that returns it. _Widget derives from IDispatch,
        // so one pointer serves both identifiers.
        static constexpr comrt::InterfaceEntry<Widget> table[] = {
            Entry<_Widget>(kWidgetIid),
            Entry<_Widget>(IID_IDispatch),
            Entry<ISupportErrorInfo>(IID_ISupportErrorInfo),
        };
        return table;
    }

    int starts = 0;
    VARIANT_BOOL running = VARIANT_FALSE;
    std::u16string folder;
    LONG flagsSeen = 0;
    // Empty when the last AddFolder call got a null pointer, which tells an omitted argument from
    // one passed as VARIANT_FALSE.
    std::optional<VARIANT_BOOL> recurseSeen;
    bool failStop = false;
    // Set to false, the object denies rich error support even for _Widget.
    bool supportsErrorInfo = true;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
        *out = nullptr;
        // One type info is on offer, as GetTypeInfoCount says, so 0 is the sole valid index.
        if (index != 0) {
            return DISP_E_BADINDEX;
        }
        return info_.CopyTo(out);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override {
        return DispGetIDsOfNames(info_.get(), names, count, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excep, UINT* argErr) override {
        // DispInvoke takes an untyped pointer and calls through the vtable it finds there. The
        // cast picks the _Widget part of an object that has several bases.
        return DispInvoke(static_cast<_Widget*>(this), info_.get(), id, flags, params, result,
                          excep, argErr);
    }

    HRESULT STDMETHODCALLTYPE Start() override {
        ++starts;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRunning(VARIANT_BOOL* result) override {
        *result = running;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsRunning(VARIANT_BOOL* value) override {
        // Must come before the write below, which overwrites the incoming value.
        running = *value;
        // Writes back, so a test sees whether the write reaches the caller's argument.
        *value = VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override {
        if (failStop) {
            // The error carries a source, a description and the interface, so a test can check
            // that they reach the caller.
            return comrt::RaiseError(kStopFailure, u"Widget.Stop", u"The widget cannot stop.",
                                     kWidgetIid);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddFolder(BSTR folderName, LONG* flags,
                                        VARIANT_BOOL* recurse) override {
        // A null BSTR counts as an empty string, for which SysStringLen gives 0. Taking the length
        // from there also keeps embedded null characters.
        folder.assign(folderName ? folderName : u"", SysStringLen(folderName));
        // Read before 999 is stored in the caller's variable, which shows a test whether writes
        // get back.
        flagsSeen = *flags;
        // Clears what an earlier call left, so a null recurse is not mistaken for the old value.
        recurseSeen.reset();
        if (recurse) {
            recurseSeen = *recurse;
        }
        *flags = 999;
        return S_OK;
    }
    // total goes in and out: with 10 in it and an amount of 5, it comes back as 15.
    HRESULT STDMETHODCALLTYPE Accumulate(LONG amount, LONG* total) override {
        *total += amount;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Describe(VARIANT value, DOUBLE scale, IDispatch* other,
                                       BSTR* text) override {
        char buffer[96];
        // A VT_I4 value of 5 with scale 1.5 and the object itself gives "vt=3 i4=5 scale=1.50
        // other=self". snprintf cuts off longer text at the buffer size.
        std::snprintf(buffer, sizeof(buffer), "vt=%d i4=%d scale=%.2f other=%s", value.vt,
                      static_cast<int>(value.lVal), scale,
                      other == static_cast<IDispatch*>(this) ? "self"
                      : other                                ? "other"
                                                             : "null");
        const std::string narrow(buffer);
        const std::u16string wide(narrow.begin(), narrow.end());
        *text = SysAllocString(wide.c_str());
        return *text ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
        // S_FALSE is a success code too, so callers must compare with S_OK and not use SUCCEEDED.
        return supportsErrorInfo && IsEqualIID(iid, kWidgetIid) ? S_OK : S_FALSE;
    }

private:
    comrt::ComPtr<ITypeInfo> info_;
};

} // namespace typelib_test
