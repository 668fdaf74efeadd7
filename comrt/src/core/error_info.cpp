// The thread's error information: one object that is written through ICreateErrorInfo and read
// through IErrorInfo, held per thread until GetErrorInfo takes it.
#include <comrt/cpp/bstr.h>
#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/object.h>
#include <comrt/ole.h>

namespace {

// Carries error details from code that fails to code that reports the failure on the same thread.
// CreateErrorInfo hands out an empty object, the setters fill it, and the error reaches the thread
// only when SetErrorInfo is called with its IErrorInfo side. GetErrorInfo then empties the
// thread's slot, so one error is reported once. The slot takes any IErrorInfo, not just this
// class. The text getters and setters share Read and Write, which hold the null checks and the
// copying.
class ErrorInfo final : public comrt::Object<ErrorInfo, IErrorInfo, ICreateErrorInfo> {
public:
    static comrt::InterfaceTable<ErrorInfo> Interfaces() {
        static constexpr comrt::InterfaceEntry<ErrorInfo> table[] = {
            Entry<IErrorInfo>(IID_IErrorInfo),
            Entry<ICreateErrorInfo>(IID_ICreateErrorInfo),
        };
        return table;
    }

    HRESULT STDMETHODCALLTYPE GetGUID(GUID* pGUID) override {
        if (pGUID == nullptr) {
            return E_INVALIDARG;
        }
        *pGUID = guid_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSource(BSTR* out) override { return Read(source_, out); }
    HRESULT STDMETHODCALLTYPE GetDescription(BSTR* out) override { return Read(description_, out); }
    HRESULT STDMETHODCALLTYPE GetHelpFile(BSTR* out) override { return Read(helpFile_, out); }
    HRESULT STDMETHODCALLTYPE GetHelpContext(DWORD* out) override {
        if (out == nullptr) {
            return E_INVALIDARG;
        }
        *out = helpContext_;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID rguid) override {
        guid_ = rguid;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSource(LPOLESTR text) override { return Write(source_, text); }
    HRESULT STDMETHODCALLTYPE SetDescription(LPOLESTR text) override {
        return Write(description_, text);
    }
    HRESULT STDMETHODCALLTYPE SetHelpFile(LPOLESTR text) override { return Write(helpFile_, text); }
    HRESULT STDMETHODCALLTYPE SetHelpContext(DWORD context) override {
        helpContext_ = context;
        return S_OK;
    }

private:
    // A null out pointer is refused here, so the three text getters need no check of their own.
    static HRESULT Read(const comrt::Bstr& field, BSTR* out) {
        if (out == nullptr) {
            return E_INVALIDARG;
        }
        return field.CopyTo(out);
    }
    static HRESULT Write(comrt::Bstr& field, LPOLESTR text) {
        comrt::Bstr copy(text);
        // A null text is a valid way to clear a field, so a null copy means failure only when
        // there was text to copy.
        if (text != nullptr && copy.get() == nullptr) {
            return E_OUTOFMEMORY;
        }
        // The field changes only after the copy has succeeded, so running out of memory leaves the
        // earlier text in place.
        field = std::move(copy);
        return S_OK;
    }

    GUID guid_{};
    comrt::Bstr source_;
    comrt::Bstr description_;
    comrt::Bstr helpFile_;
    DWORD helpContext_ = 0;
};

thread_local comrt::ComPtr<IErrorInfo> threadError;

} // namespace

STDAPI CreateErrorInfo(ICreateErrorInfo** pperrinfo) {
    if (pperrinfo == nullptr) {
        return E_INVALIDARG;
    }
    *pperrinfo = nullptr;
    comrt::ComPtr<ErrorInfo> info = comrt::MakeObject<ErrorInfo>();
    if (!info) {
        return E_OUTOFMEMORY;
    }
    *pperrinfo = static_cast<ICreateErrorInfo*>(info.detach());
    return S_OK;
}

STDAPI SetErrorInfo(ULONG dwReserved, IErrorInfo* perrinfo) {
    if (dwReserved != 0) {
        return E_INVALIDARG;
    }
    // A null perrinfo empties the slot, which is how a caller drops a stale error.
    threadError.reset(perrinfo);
    return S_OK;
}

STDAPI GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
    if (dwReserved != 0 || pperrinfo == nullptr) {
        return E_INVALIDARG;
    }
    *pperrinfo = threadError.detach();
    // The reference has moved from the slot to the caller, so a second call in a row finds nothing
    // and gives S_FALSE with a null pointer.
    return *pperrinfo == nullptr ? S_FALSE : S_OK;
}
