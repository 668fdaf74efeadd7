// Late-bound calls through a type description: argument matching, coercion and the native call.
#pragma once

#include <comrt/ole.h>

namespace comrt::typelib {

// What ITypeInfo::Invoke and DispInvoke do for any ITypeInfo whose members have vtable slots.
HRESULT InvokeMember(ITypeInfo* info, void* instance, MEMBERID memid, WORD flags,
                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr);

} // namespace comrt::typelib
