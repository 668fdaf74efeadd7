#include "watcher_events.h"

#include "ole_text.h"

#include <string_view>
#include <utility>

namespace client {

namespace {

// Case-insensitive ASCII comparison, as dispatch names are matched.
bool SameName(const OLECHAR* name, std::basic_string_view<OLECHAR> expected) {
    size_t i = 0;
    for (; name[i] != 0 && i < expected.size(); ++i) {
        OLECHAR a = name[i];
        OLECHAR b = expected[i];
        if (a >= 'A' && a <= 'Z') {
            a = static_cast<OLECHAR>(a - 'A' + 'a');
        }
        if (b >= 'A' && b <= 'Z') {
            b = static_cast<OLECHAR>(b - 'A' + 'a');
        }
        if (a != b) {
            return false;
        }
    }
    return name[i] == 0 && i == expected.size();
}

// The argument itself, or the variant a by-reference variant points at.
const VARIANTARG& Dereferenced(const VARIANTARG& arg) {
    if (arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal != nullptr) {
        return *arg.pvarVal;
    }
    return arg;
}

} // namespace

HRESULT FileChangeNotificationSink::GetTypeInfoCount(UINT* pctinfo) {
    if (pctinfo == nullptr) {
        return E_POINTER;
    }
    *pctinfo = 0;
    return S_OK;
}

HRESULT FileChangeNotificationSink::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo != nullptr) {
        *ppTInfo = nullptr;
    }
    return DISP_E_BADINDEX;
}

HRESULT FileChangeNotificationSink::GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                                  LCID, DISPID* rgDispId) {
    if (!IsEqualIID(riid, IID_NULL)) {
        return DISP_E_UNKNOWNINTERFACE;
    }
    if (rgszNames == nullptr || rgDispId == nullptr || cNames == 0) {
        return E_POINTER;
    }
    HRESULT result = S_OK;
    for (UINT i = 0; i < cNames; ++i) {
        rgDispId[i] = DISPID_UNKNOWN;
    }
    if (SameName(rgszNames[0], OLESTR("ChangeOccured"))) {
        rgDispId[0] = DISPID_ChangeOccured;
    } else if (SameName(rgszNames[0], OLESTR("ScanStatus"))) {
        rgDispId[0] = DISPID_ScanStatus;
    } else {
        result = DISP_E_UNKNOWNNAME;
    }
    // Each event has one parameter; naming it answers 0 only for the right event.
    if (cNames > 1) {
        const bool known =
            (rgDispId[0] == DISPID_ChangeOccured && SameName(rgszNames[1], OLESTR("cfi"))) ||
            (rgDispId[0] == DISPID_ScanStatus && SameName(rgszNames[1], OLESTR("FolderName")));
        if (known) {
            rgDispId[1] = 0;
        }
        if (!known || cNames > 2) {
            result = DISP_E_UNKNOWNNAME;
        }
    }
    return result;
}

HRESULT FileChangeNotificationSink::Invoke(DISPID dispIdMember, REFIID riid, LCID, WORD wFlags,
                                           DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO*,
                                           UINT* puArgErr) {
    if (!IsEqualIID(riid, IID_NULL)) {
        return DISP_E_UNKNOWNINTERFACE;
    }
    if ((wFlags & DISPATCH_METHOD) == 0) {
        return DISP_E_MEMBERNOTFOUND;
    }
    if (dispIdMember != DISPID_ChangeOccured && dispIdMember != DISPID_ScanStatus) {
        return DISP_E_MEMBERNOTFOUND;
    }
    if (pDispParams == nullptr || pDispParams->cArgs != 1 || pDispParams->rgvarg == nullptr) {
        return DISP_E_BADPARAMCOUNT;
    }
    if (pDispParams->cNamedArgs != 0) {
        return DISP_E_NONAMEDARGS;
    }
    if (pVarResult != nullptr) {
        VariantInit(pVarResult);
    }
    // The handler may drop the last reference to the subscription; stay alive until it returns.
    comrt::ComPtr<FileChangeNotificationSink> keep(this);
    const HRESULT hr = dispIdMember == DISPID_ChangeOccured ? ChangeOccured(pDispParams->rgvarg[0])
                                                            : ScanStatus(pDispParams->rgvarg[0]);
    if (hr == DISP_E_TYPEMISMATCH && puArgErr != nullptr) {
        *puArgErr = 0;
    }
    return hr;
}

HRESULT FileChangeNotificationSink::ChangeOccured(const VARIANTARG& raw) {
    const VARIANTARG& arg = Dereferenced(raw);
    IDispatch* record = nullptr;
    if (arg.vt == (VT_BYREF | VT_DISPATCH)) {
        record = arg.ppdispVal != nullptr ? *arg.ppdispVal : nullptr;
    } else if (arg.vt == VT_DISPATCH) {
        record = arg.pdispVal;
    } else {
        return DISP_E_TYPEMISMATCH;
    }
    comrt::ComPtr<_ChangedFileInfo> cfi;
    if (record != nullptr && FAILED(record->QueryInterface(IID__ChangedFileInfo, cfi.put_void()))) {
        return DISP_E_TYPEMISMATCH;
    }
    if (handler_ != nullptr) {
        handler_->clsWXM_ChangeOccured(cfi.get());
    }
    return S_OK;
}

HRESULT FileChangeNotificationSink::ScanStatus(const VARIANTARG& raw) {
    const VARIANTARG& arg = Dereferenced(raw);
    BSTR name = nullptr;
    if (arg.vt == VT_BSTR) {
        name = arg.bstrVal;
    } else if (arg.vt == (VT_BYREF | VT_BSTR)) {
        name = arg.pbstrVal != nullptr ? *arg.pbstrVal : nullptr;
    } else {
        return DISP_E_TYPEMISMATCH;
    }
    if (handler_ != nullptr) {
        handler_->clsWXM_ScanStatus(FromBstr(name));
    }
    return S_OK;
}

HRESULT WatcherWithEvents::Set(const comrt::ComPtr<_FileChangeNotification>& watcher) {
    comrt::ComPtr<IConnectionPoint> point;
    comrt::ComPtr<FileChangeNotificationSink> sink;
    DWORD cookie = 0;
    if (watcher) {
        comrt::ComPtr<IConnectionPointContainer> container;
        HRESULT hr = watcher.As(IID_IConnectionPointContainer, container);
        if (SUCCEEDED(hr)) {
            hr = container->FindConnectionPoint(DIID___FileChangeNotification, point.put());
        }
        if (SUCCEEDED(hr)) {
            sink = comrt::MakeObject<FileChangeNotificationSink>(&handler_);
            hr = sink ? point->Advise(sink->Identity(), &cookie) : E_OUTOFMEMORY;
        }
        if (FAILED(hr)) {
            return hr;
        }
    }
    Clear();
    watcher_ = watcher;
    point_ = std::move(point);
    sink_ = std::move(sink);
    cookie_ = cookie;
    return S_OK;
}

void WatcherWithEvents::Clear() noexcept {
    // The members are emptied first, so that anything the releases below run finds no
    // subscription left.
    comrt::ComPtr<_FileChangeNotification> watcher = std::move(watcher_);
    comrt::ComPtr<IConnectionPoint> point = std::move(point_);
    comrt::ComPtr<FileChangeNotificationSink> sink = std::move(sink_);
    const DWORD cookie = std::exchange(cookie_, 0);
    if (sink) {
        sink->Disconnect();
    }
    if (point && cookie != 0) {
        point->Unadvise(cookie);
    }
}

} // namespace client
