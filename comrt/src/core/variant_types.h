// Which VARTYPEs a VARIANT may carry, and which of them comrt can own.
#pragma once

#include <comrt/base.h>

namespace comrt::core {

// The types a VARIANT may hold: the automation base types, alone or VT_BYREF and/or VT_ARRAY.
bool IsValidVariantType(VARTYPE vt);

// Whether VariantClear and VariantCopy can handle a value of this type: a SAFEARRAY or a record
// held by value is refused (comrt provides no SAFEARRAY or IRecordInfo functions).
bool IsManagedVariantType(VARTYPE vt);

// A by-value view of what a by-reference VARIANT points at (not owned: a BSTR or an interface
// in it still belongs to the referenced storage). VT_BYREF|VT_VARIANT gives the referenced
// VARIANT itself, which must not be by-reference once more. Fails with DISP_E_BADVARTYPE or
// E_INVALIDARG (a null reference).
HRESULT DereferenceVariant(const VARIANT& byRef, VARIANT* view);

} // namespace comrt::core
