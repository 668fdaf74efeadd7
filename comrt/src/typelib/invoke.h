// Late-bound calls through a type description: argument matching, coercion and the native call.
#pragma once

#include <comrt/ole.h>

namespace comrt::typelib {

// A member ready for late-bound calls: its description and the VARIANT types of its parameters
// and result.
struct MemberPlan {
    const FUNCDESC* func;
    const VARTYPE* paramTypes;
    VARTYPE returnType;
};

// What ITypeInfo::Invoke and DispInvoke do for any ITypeInfo whose members have vtable slots.
HRESULT InvokeMember(ITypeInfo* info, void* instance, MEMBERID memid, WORD flags,
                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr);

// The parts of InvokeMember, for a type info that keeps its members' plans.
HRESULT CheckInvokeArguments(void* instance, const DISPPARAMS* params);
// paramTypes has room for func.cParams types.
HRESULT PlanMember(ITypeInfo* info, const FUNCDESC& func, VARTYPE* paramTypes, VARTYPE& returnType);
HRESULT InvokePlanned(const TYPEATTR& attr, const MemberPlan& plan, void* instance, WORD flags,
                      DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr);

} // namespace comrt::typelib
