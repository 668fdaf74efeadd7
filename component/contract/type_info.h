// The component's type descriptions, read from the type library embedded in the module that holds
// this code; the IDispatch of every dual interface is driven by them.
#pragma once

#include <comrt/ole.h>

namespace wex {

// The description of the interface or coclass with that GUID. The library is loaded once and kept.
HRESULT GetComponentTypeInfo(REFGUID guid, ITypeInfo** typeInfo);

} // namespace wex
