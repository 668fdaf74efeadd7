// VARIANT lifetime: init, clear, copy. Each copy is built in a temporary first, so that the
// destination may be the source, or own it.
#include "core/variant_types.h"

#include <comrt/api.h>

using comrt::core::DereferenceVariant;
using comrt::core::IsManagedVariantType;
using comrt::core::IsValidVariantType;

namespace {

// A deep copy of a by-value VARIANT into out (initialised by the caller).
HRESULT CopyValue(const VARIANT& src, VARIANT* out) {
    *out = src;
    switch (src.vt) {
    case VT_BSTR:
        if (src.bstrVal != nullptr) {
            out->bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src.bstrVal),
                                                 SysStringByteLen(src.bstrVal));
            if (out->bstrVal == nullptr) {
                VariantInit(out);
                return E_OUTOFMEMORY;
            }
        }
        break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        if (src.punkVal != nullptr) {
            src.punkVal->AddRef();
        }
        break;
    default:
        break;
    }
    return S_OK;
}

} // namespace

STDAPI_(void) VariantInit(VARIANTARG* pvarg) {
    if (pvarg != nullptr) {
        pvarg->vt = VT_EMPTY;
        pvarg->wReserved1 = 0;
        pvarg->wReserved2 = 0;
        pvarg->wReserved3 = 0;
    }
}

STDAPI VariantClear(VARIANTARG* pvarg) {
    if (pvarg == nullptr) {
        return E_INVALIDARG;
    }
    if (!IsManagedVariantType(pvarg->vt)) {
        return DISP_E_BADVARTYPE;
    }
    // Take the value out first: a Release may re-enter and look at this VARIANT.
    const VARIANT old = *pvarg;
    VariantInit(pvarg);
    switch (old.vt) {
    case VT_BSTR:
        SysFreeString(old.bstrVal);
        break;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        if (old.punkVal != nullptr) {
            old.punkVal->Release();
        }
        break;
    default:
        break;
    }
    return S_OK;
}

STDAPI VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (pvargDest == nullptr || pvargSrc == nullptr) {
        return E_INVALIDARG;
    }
    if (!IsManagedVariantType(pvargSrc->vt)) {
        return DISP_E_BADVARTYPE;
    }
    if (pvargDest == pvargSrc) {
        return S_OK;
    }
    VARIANT copy;
    VariantInit(&copy);
    // A by-reference value is copied as the pointer it is.
    if ((pvargSrc->vt & VT_BYREF) != 0) {
        copy = *pvargSrc;
    } else if (const HRESULT hr = CopyValue(*pvargSrc, &copy); FAILED(hr)) {
        return hr;
    }
    const HRESULT cleared = VariantClear(pvargDest);
    if (FAILED(cleared)) {
        VariantClear(&copy);
        return cleared;
    }
    *pvargDest = copy;
    return S_OK;
}

STDAPI VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
    if (pvarDest == nullptr || pvargSrc == nullptr) {
        return E_INVALIDARG;
    }
    if ((pvargSrc->vt & VT_BYREF) == 0) {
        return VariantCopy(pvarDest, pvargSrc);
    }
    VARIANT view;
    HRESULT hr = DereferenceVariant(*pvargSrc, &view);
    if (FAILED(hr)) {
        return hr;
    }
    if (!IsManagedVariantType(view.vt)) {
        return DISP_E_BADVARTYPE;
    }
    VARIANT copy;
    VariantInit(&copy);
    hr = CopyValue(view, &copy);
    if (FAILED(hr)) {
        return hr;
    }
    const HRESULT cleared = VariantClear(pvarDest);
    if (FAILED(cleared)) {
        VariantClear(&copy);
        return cleared;
    }
    *pvarDest = copy;
    return S_OK;
}
