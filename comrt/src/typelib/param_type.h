// The VARIANT type that carries a parameter or result described by a TYPEDESC.
#pragma once

#include <comrt/ole.h>

namespace comrt::typelib {

// VT_BYREF | base for an [in,out] or [out] pointer, VT_DISPATCH / VT_UNKNOWN for an interface
// pointer, VT_I4 for an enumeration; DISP_E_BADVARTYPE for what a VARIANT cannot carry.
HRESULT VariantTypeOf(ITypeInfo* context, const TYPEDESC& desc, VARTYPE& vt);

} // namespace comrt::typelib
