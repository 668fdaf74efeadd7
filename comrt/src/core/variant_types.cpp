/*
 * Decides which type codes a VARIANT may carry and reads the value behind a by-reference one. The
 * ownership test builds on the validity test, and DereferenceVariant applies the validity test to
 * the outer type and again to a nested VARIANT. No state is kept between calls, so the functions
 * need no set order.
 */
#include "core/variant_types.h"

#include <comrt/api.h>

namespace comrt::core {

bool IsValidVariantType(VARTYPE vt) {
    const VARTYPE base = vt & VT_TYPEMASK;
    const VARTYPE modifiers = vt & static_cast<VARTYPE>(~VT_TYPEMASK);
    // Bits other than the base type, VT_BYREF and VT_ARRAY are refused: VT_VECTOR | VT_I4 is
    // 0x1003, which leaves 0x1000 here and fails.
    if ((modifiers & ~(VT_BYREF | VT_ARRAY)) != 0) {
        return false;
    }
    switch (base) {
    case VT_EMPTY:
    case VT_NULL:
        return modifiers == 0;
    case VT_VARIANT:
        // A VARIANT cannot directly contain another, so VT_VARIANT needs a reference or an array
        // around it.
        return modifiers != 0;
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_RECORD:
        return true;
    default:
        return false;
    }
}

bool IsManagedVariantType(VARTYPE vt) {
    if (!IsValidVariantType(vt)) {
        return false;
    }
    // Tested before the array check because a reference does not own its target: VT_BYREF |
    // VT_ARRAY | VT_I4 passes, while VT_ARRAY | VT_I4 does not.
    if ((vt & VT_BYREF) != 0) {
        return true;
    }
    return (vt & VT_ARRAY) == 0 && vt != VT_RECORD;
}

HRESULT DereferenceVariant(const VARIANT& byRef, VARIANT* view) {
    const VARTYPE base = byRef.vt & static_cast<VARTYPE>(~VT_BYREF);
    // Only VT_BYREF was stripped from base, so a reference to an array still shows VT_ARRAY here
    // and is refused.
    if ((byRef.vt & VT_BYREF) == 0 || !IsValidVariantType(byRef.vt) || (base & VT_ARRAY) != 0) {
        return DISP_E_BADVARTYPE;
    }
    if (byRef.byref == nullptr) {
        return E_INVALIDARG;
    }
    // Overwrites the view without releasing earlier contents, so the caller must not pass one that
    // owns something. The failures above leave it untouched.
    VariantInit(view);
    switch (base) {
    case VT_VARIANT:
        if ((byRef.pvarVal->vt & VT_BYREF) != 0 || !IsValidVariantType(byRef.pvarVal->vt)) {
            return E_INVALIDARG;
        }
        *view = *byRef.pvarVal;
        return S_OK;
    case VT_DECIMAL:
        // The DECIMAL overlays the type field, so the type is written after the value.
        view->decVal = *byRef.pdecVal;
        view->vt = VT_DECIMAL;
        return S_OK;
    case VT_I1:
        view->cVal = *byRef.pcVal;
        break;
    case VT_UI1:
        view->bVal = *byRef.pbVal;
        break;
    case VT_I2:
        view->iVal = *byRef.piVal;
        break;
    case VT_UI2:
        view->uiVal = *byRef.puiVal;
        break;
    case VT_I4:
        view->lVal = *byRef.plVal;
        break;
    case VT_UI4:
        view->ulVal = *byRef.pulVal;
        break;
    case VT_INT:
        view->intVal = *byRef.pintVal;
        break;
    case VT_UINT:
        view->uintVal = *byRef.puintVal;
        break;
    case VT_I8:
        view->llVal = *byRef.pllVal;
        break;
    case VT_UI8:
        view->ullVal = *byRef.pullVal;
        break;
    case VT_R4:
        view->fltVal = *byRef.pfltVal;
        break;
    case VT_R8:
        view->dblVal = *byRef.pdblVal;
        break;
    case VT_CY:
        view->cyVal = *byRef.pcyVal;
        break;
    case VT_DATE:
        view->date = *byRef.pdate;
        break;
    case VT_BSTR:
        view->bstrVal = *byRef.pbstrVal;
        break;
    case VT_DISPATCH:
        view->pdispVal = *byRef.ppdispVal;
        break;
    case VT_UNKNOWN:
        view->punkVal = *byRef.ppunkVal;
        break;
    case VT_ERROR:
        view->scode = *byRef.pscode;
        break;
    case VT_BOOL:
        view->boolVal = *byRef.pboolVal;
        break;
    // Reached for VT_BYREF | VT_RECORD, a valid type with no case here; the view stays VT_EMPTY.
    default:
        return DISP_E_BADVARTYPE;
    }
    view->vt = base;
    return S_OK;
}

} // namespace comrt::core
