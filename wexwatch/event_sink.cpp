#include "event_sink.h"

namespace wexwatch {

HRESULT EventSink::GetTypeInfoCount(UINT* count) {
    if (count == nullptr)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

HRESULT EventSink::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info != nullptr)
        *info = nullptr;
    return E_NOTIMPL;
}

HRESULT EventSink::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}

HRESULT EventSink::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                          UINT* argErr) {
    if (params == nullptr || params->cArgs != 1 || params->rgvarg == nullptr)
        return DISP_E_BADPARAMCOUNT;
    const VARIANT& arg = params->rgvarg[0];
    switch (id) {
    case DISPID_ChangeOccured: {
        if (arg.vt != (VT_BYREF | VT_DISPATCH) || arg.ppdispVal == nullptr) {
            if (argErr != nullptr)
                *argErr = 0;
            return DISP_E_TYPEMISMATCH;
        }
        comrt::ComPtr<_ChangedFileInfo> record;
        if (*arg.ppdispVal != nullptr)
            (*arg.ppdispVal)->QueryInterface(IID__ChangedFileInfo, record.put_void());
        if (record)
            listener_.OnChange(record.get());
        return S_OK;
    }
    case DISPID_ScanStatus:
        if (arg.vt != VT_BSTR) {
            if (argErr != nullptr)
                *argErr = 0;
            return DISP_E_TYPEMISMATCH;
        }
        listener_.OnScanStatus(std::u16string(arg.bstrVal, SysStringLen(arg.bstrVal)));
        return S_OK;
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

HRESULT EventConnection::Connect(IUnknown* source, IUnknown* sink) {
    Disconnect();
    comrt::ComPtr<IConnectionPointContainer> container;
    HRESULT hr = source->QueryInterface(IID_IConnectionPointContainer, container.put_void());
    if (FAILED(hr))
        return hr;
    hr = container->FindConnectionPoint(DIID___FileChangeNotification, point_.put());
    if (FAILED(hr))
        return hr;
    hr = point_->Advise(sink, &cookie_);
    if (FAILED(hr))
        point_.reset();
    return hr;
}

void EventConnection::Disconnect() {
    if (point_) {
        point_->Unadvise(cookie_);
        point_.reset();
        cookie_ = 0;
    }
}

} // namespace wexwatch
