/*
 * Makes a late-bound call on a native vtable from a member's type description. InvokeMember checks
 * the arguments, finds the member by id and invoke kind, has PlanMember turn its declared types
 * into VARIANT types, and passes that plan to InvokePlanned, which a caller that keeps its plans
 * can use directly. There a Call lives for one invocation: it assigns arguments to parameters,
 * builds the arrays of types and value pointers that DispCallFunc takes, then moves the result
 * out. A failure HRESULT returned by the member itself comes back as DISP_E_EXCEPTION, with the
 * details in the EXCEPINFO.
 */
#include "typelib/invoke.h"

#include "typelib/param_type.h"

#include <cstring>
#include <memory>

namespace comrt::typelib {

namespace {

// Parameters beyond this many take the heap; automation members rarely have more than a few.
constexpr size_t kInlineParams = 16;

// Scratch array for one call. Up to 16 elements sit inside the object; a count of 17 puts the
// whole array on the heap, where new may throw the std::bad_alloc that InvokePlanned and
// InvokeMember catch.
template <class T>
class SmallArray {
public:
    explicit SmallArray(size_t count)
        : heap_(count > kInlineParams ? new T[count] : nullptr),
          data_(heap_ ? heap_.get() : inline_) {}
    T* data() { return data_; }
    T& operator[](size_t i) { return data_[i]; }

private:
    // Left uninitialised: each call writes the elements it uses before reading them.
    T inline_[kInlineParams];
    // Declared before data_, whose initialiser reads it: members are initialised in declaration
    // order.
    std::unique_ptr<T[]> heap_;
    T* data_;
};

bool IsMissing(const VARIANT& arg) {
    return arg.vt == VT_ERROR && arg.scode == DISP_E_PARAMNOTFOUND;
}

// The storage a by-reference argument points at: the VARIANT itself for VARIANT*, else the
// union, whose members all start at the same place.
void* StorageOf(VARIANT& v, VARTYPE base) {
    return base == VT_VARIANT ? static_cast<void*>(&v) : static_cast<void*>(&v.llVal);
}

struct FoundMember {
    FUNCDESC* func = nullptr;
    TYPEATTR* attr = nullptr;
};

// Takes the first function whose id matches and whose invoke kind is among the flags. INVOKEKIND
// and DISPATCH_ bits share their values, so flags of 3 (method or property get) accept either
// kind. When no member matches, found.attr is still held, and the caller must release it.
HRESULT FindMember(ITypeInfo* info, MEMBERID memid, WORD flags, FoundMember& found) {
    HRESULT hr = info->GetTypeAttr(&found.attr);
    if (FAILED(hr)) {
        return hr;
    }
    for (UINT i = 0; i < found.attr->cFuncs; ++i) {
        FUNCDESC* func = nullptr;
        if (FAILED(info->GetFuncDesc(i, &func))) {
            continue;
        }
        if (func->memid == memid && (static_cast<WORD>(func->invkind) & flags)) {
            found.func = func;
            return S_OK;
        }
        info->ReleaseFuncDesc(func);
    }
    return DISP_E_MEMBERNOTFOUND;
}

// Treats excep as uninitialised output. The failure code is stored first, so it is there even when
// the object offers no error details; any strings fetched belong to the caller.
void FillException(void* instance, REFIID iid, HRESULT failure, EXCEPINFO* excep) {
    if (!excep) {
        return;
    }
    std::memset(excep, 0, sizeof(*excep));
    excep->scode = failure;
    auto* unknown = static_cast<IUnknown*>(instance);
    ISupportErrorInfo* support = nullptr;
    if (FAILED(
            unknown->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support))) ||
        !support) {
        return;
    }
    // The thread's error object may be left over from another call, so it is used only if the
    // instance says it reports errors for this interface.
    const bool supported = support->InterfaceSupportsErrorInfo(iid) == S_OK;
    support->Release();
    IErrorInfo* error = nullptr;
    // With no error object GetErrorInfo answers S_FALSE, which is a success code, hence the
    // comparison with S_OK.
    if (!supported || GetErrorInfo(0, &error) != S_OK || !error) {
        return;
    }
    error->GetSource(&excep->bstrSource);
    error->GetDescription(&excep->bstrDescription);
    error->GetHelpFile(&excep->bstrHelpFile);
    error->GetHelpContext(&excep->dwHelpContext);
    error->Release();
}

// State of a single invocation. It keeps references to the plan and the DISPPARAMS, so both must
// outlive it.
class Call {
public:
    Call(const MemberPlan& plan, DISPPARAMS& params, WORD flags, UINT* argErr)
        : plan_(plan), func_(*plan.func), params_(params), flags_(flags), argErr_(argErr),
          count_(static_cast<size_t>(plan.func->cParams)), argIndex_(count_), temps_(count_),
          holders_(count_), pointers_(count_), types_(count_), owned_(count_) {
        // The destructor reads these flags even when Run stops before any parameter is prepared,
        // while temps_ is still uninitialised.
        for (size_t p = 0; p < count_; ++p) {
            owned_[p] = 0;
        }
    }

    ~Call() {
        for (size_t p = 0; p < count_; ++p) {
            if (owned_[p]) {
                VariantClear(&temps_[p]);
            }
        }
    }

    HRESULT Run(void* instance, VARIANT* result) {
        HRESULT hr = MatchArguments();
        if (SUCCEEDED(hr)) {
            hr = PrepareParameters();
        }
        if (FAILED(hr)) {
            return hr;
        }
        const VARTYPE returnType = plan_.returnType;
        VARIANT returned;
        hr = DispCallFunc(instance, static_cast<ULONG_PTR>(func_.oVft), func_.callconv, returnType,
                          static_cast<UINT>(count_), types_.data(), pointers_.data(), &returned);
        if (FAILED(hr)) {
            return hr;
        }
        // There are two outcomes to tell apart: hr says whether the call could be made, and
        // returned.scode is the member's own HRESULT. A member returning E_FAIL leaves hr
        // successful, and its code is kept in failure_ for the EXCEPINFO.
        if (returnType == VT_ERROR && FAILED(returned.scode)) {
            failure_ = returned.scode;
            return DISP_E_EXCEPTION;
        }
        Deliver(returnType, returned, result);
        return S_OK;
    }

    HRESULT Failure() const { return failure_; }

private:
    // Return-value and locale parameters are filled in by PrepareParameter, so no caller argument
    // may be matched to them.
    bool IsFormal(size_t p) const {
        const USHORT flags = func_.lprgelemdescParam[p].paramdesc.wParamFlags;
        return !(flags & (PARAMFLAG_FRETVAL | PARAMFLAG_FLCID));
    }

    // Fills argIndex_ with each parameter's position in rgvarg, or -1 where the caller passed
    // nothing. PrepareParameter later decides whether a default or an optional value can stand in.
    HRESULT MatchArguments() {
        for (size_t p = 0; p < count_; ++p) {
            argIndex_[p] = -1;
        }
        const UINT named = params_.cNamedArgs;
        const UINT positional = params_.cArgs - named;
        const bool put = (flags_ & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
        size_t lastFormal = count_;
        size_t formalCount = 0;
        for (size_t p = 0; p < count_; ++p) {
            if (IsFormal(p)) {
                lastFormal = p;
                ++formalCount;
            }
        }
        if (positional > formalCount) {
            return DISP_E_BADPARAMCOUNT;
        }
        UINT j = 0;
        for (size_t p = 0; p < count_ && j < positional; ++p) {
            if (IsFormal(p)) {
                // rgvarg holds the named arguments first, then the positional ones in reverse.
                // With cArgs 3 and one named, the first positional argument is rgvarg[2], the
                // second rgvarg[1], and rgvarg[0] is the named one.
                argIndex_[p] = static_cast<int>(params_.cArgs - 1 - j);
                ++j;
            }
        }
        for (UINT k = 0; k < named; ++k) {
            const DISPID id = params_.rgdispidNamedArgs[k];
            size_t target = count_;
            // The value being assigned in a property put carries this special id instead of a
            // position; it belongs to the last formal parameter, after any index parameters.
            if (id == DISPID_PROPERTYPUT && put) {
                target = lastFormal;
            } else if (id >= 0 && static_cast<size_t>(id) < count_ &&
                       IsFormal(static_cast<size_t>(id))) {
                target = static_cast<size_t>(id);
            }
            // Rejects an id that names no formal parameter, and one whose parameter already has an
            // argument, positional or named.
            if (target == count_ || argIndex_[target] != -1) {
                return ArgError(DISP_E_PARAMNOTFOUND, k);
            }
            argIndex_[target] = static_cast<int>(k);
        }
        return S_OK;
    }

    HRESULT ArgError(HRESULT hr, UINT index) {
        if (argErr_) {
            *argErr_ = index;
        }
        return hr;
    }

    HRESULT PrepareParameters() {
        for (size_t p = 0; p < count_; ++p) {
            const HRESULT hr =
                PrepareParameter(p, func_.lprgelemdescParam[p].paramdesc, plan_.paramTypes[p]);
            if (FAILED(hr)) {
                return hr;
            }
        }
        return S_OK;
    }

    // Points parameter p at temps_[p], which holds a value of type base.
    void UseTemp(size_t p, VARTYPE vt) {
        const VARTYPE base = static_cast<VARTYPE>(vt & ~VT_BYREF);
        owned_[p] = 1;
        types_[p] = vt;
        if (vt & VT_BYREF) {
            // DispCallFunc takes each argument from a VARIANT, so a reference needs two:
            // holders_[p] carries the address, and temps_[p] the value it points at.
            holders_[p].byref = StorageOf(temps_[p], base);
            pointers_[p] = &holders_[p];
        } else {
            pointers_[p] = &temps_[p];
        }
    }

    HRESULT PrepareParameter(size_t p, const PARAMDESC& desc, VARTYPE vt) {
        const VARTYPE base = static_cast<VARTYPE>(vt & ~VT_BYREF);
        const bool byRef = (vt & VT_BYREF) != 0;
        VARIANT& temp = temps_[p];
        VariantInit(&temp);
        if (desc.wParamFlags & PARAMFLAG_FRETVAL) {
            if (!byRef) {
                return DISP_E_BADVARTYPE;
            }
            // The callee writes only the value, so the type is set beforehand. For a VARIANT* it
            // writes the whole VARIANT, type included.
            temp.vt = base;
            retval_ = p;
            UseTemp(p, vt);
            return S_OK;
        }
        if (desc.wParamFlags & PARAMFLAG_FLCID) {
            temp.vt = VT_I4;
            UseTemp(p, VT_I4);
            return S_OK;
        }
        const int index = argIndex_[p];
        VARIANT* arg = index >= 0 ? &params_.rgvarg[index] : nullptr;
        // A parameter of type VARIANT can carry the "missing" marker itself, so there an explicit
        // marker is passed on like any other value.
        if (!arg || (IsMissing(*arg) && base != VT_VARIANT)) {
            return PrepareMissing(p, desc, vt, index);
        }
        const UINT argNumber = static_cast<UINT>(index);
        // A reference to a VARIANT stands for the value inside it, and writes through it.
        if (arg->vt == (VT_BYREF | VT_VARIANT) && base != VT_VARIANT && arg->pvarVal) {
            arg = arg->pvarVal;
            // The inner VARIANT already has the right type, so the callee gets the address of its
            // value and writes straight into the caller's variable.
            if (byRef && arg->vt == base) {
                types_[p] = vt;
                holders_[p].byref = StorageOf(*arg, base);
                pointers_[p] = &holders_[p];
                return S_OK;
            }
        }
        // An exact match is passed without a copy; for a by-reference type the callee then works
        // on the caller's own storage.
        if (arg->vt == vt) {
            types_[p] = vt;
            pointers_[p] = arg;
            return S_OK;
        }
        if (byRef) {
            if (base == VT_VARIANT) {
                // The callee sees a copy, so a write never lands in the caller's by-value slot.
                const HRESULT hr = VariantCopy(&temp, arg);
                if (FAILED(hr)) {
                    return hr;
                }
                UseTemp(p, vt);
                return S_OK;
            }
            // Converting would give the callee a temporary, and its writes would not reach the
            // variable the caller passed by reference.
            if (arg->vt & VT_BYREF) {
                return ArgError(DISP_E_TYPEMISMATCH, argNumber);
            }
        } else if (base == VT_VARIANT) {
            types_[p] = VT_VARIANT;
            pointers_[p] = arg;
            return S_OK;
        }
        const HRESULT hr = Coerce(*arg, base, temp);
        if (FAILED(hr)) {
            return ArgError(hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH, argNumber);
        }
        UseTemp(p, vt);
        return S_OK;
    }

    static HRESULT Coerce(const VARIANT& arg, VARTYPE base, VARIANT& out) {
        if (!(arg.vt & VT_BYREF)) {
            return VariantChangeType(&out, &arg, 0, base);
        }
        // The referenced value is first copied out into a plain VARIANT, which is cleared whether
        // or not the conversion succeeds.
        VARIANT value;
        VariantInit(&value);
        HRESULT hr = VariantCopyInd(&value, &arg);
        if (SUCCEEDED(hr)) {
            hr = VariantChangeType(&out, &value, 0, base);
        }
        VariantClear(&value);
        return hr;
    }

    // A declared default wins over plain optional. Without one, an optional VARIANT receives the
    // "missing" marker and other types a zero value; a required parameter fails.
    HRESULT PrepareMissing(size_t p, const PARAMDESC& desc, VARTYPE vt, int index) {
        const VARTYPE base = static_cast<VARTYPE>(vt & ~VT_BYREF);
        VARIANT& temp = temps_[p];
        if ((desc.wParamFlags & PARAMFLAG_FHASDEFAULT) && desc.pparamdescex) {
            const HRESULT hr =
                VariantChangeType(&temp, &desc.pparamdescex->varDefaultValue, 0, base);
            if (FAILED(hr)) {
                return hr;
            }
        } else if (desc.wParamFlags & PARAMFLAG_FOPT) {
            if (base == VT_VARIANT) {
                temp.vt = VT_ERROR;
                temp.scode = DISP_E_PARAMNOTFOUND;
            } else {
                temp.vt = base;
                temp.llVal = 0;
            }
        } else {
            // An index exists only if the caller passed an explicit "missing" marker; otherwise
            // there is no argument for argErr to point at.
            if (index >= 0) {
                return ArgError(DISP_E_PARAMNOTOPTIONAL, static_cast<UINT>(index));
            }
            return DISP_E_PARAMNOTOPTIONAL;
        }
        UseTemp(p, vt);
        return S_OK;
    }

    void Deliver(VARTYPE returnType, VARIANT& returned, VARIANT* result) {
        if (retval_ < count_) {
            VARIANT& value = temps_[retval_];
            // The value is about to be moved by plain assignment, so the destructor must no longer
            // clear it.
            owned_[retval_] = 0;
            if (result) {
                *result = value;
            } else {
                VariantClear(&value);
            }
            return;
        }
        if (returnType == VT_ERROR || returnType == VT_EMPTY) {
            return;
        }
        if (result) {
            *result = returned;
        } else {
            VariantClear(&returned);
        }
    }

    const MemberPlan& plan_;
    const FUNCDESC& func_;
    DISPPARAMS& params_;
    WORD flags_;
    UINT* argErr_;
    size_t count_;
    // The largest size_t, so the test against count_ in Deliver fails when no parameter is the
    // return value.
    size_t retval_ = static_cast<size_t>(-1);
    HRESULT failure_ = S_OK;
    SmallArray<int> argIndex_;
    SmallArray<VARIANT> temps_;
    SmallArray<VARIANT> holders_;
    SmallArray<VARIANTARG*> pointers_;
    SmallArray<VARTYPE> types_;
    SmallArray<char> owned_;
};

} // namespace

HRESULT PlanMember(ITypeInfo* info, const FUNCDESC& func, VARTYPE* paramTypes,
                   VARTYPE& returnType) {
    for (SHORT p = 0; p < func.cParams; ++p) {
        const HRESULT hr = VariantTypeOf(info, func.lprgelemdescParam[p].tdesc, paramTypes[p]);
        if (FAILED(hr)) {
            return hr;
        }
    }
    if (func.elemdescFunc.tdesc.vt == VT_VOID) {
        returnType = VT_EMPTY;
        return S_OK;
    }
    return VariantTypeOf(info, func.elemdescFunc.tdesc, returnType);
}

HRESULT CheckInvokeArguments(void* instance, const DISPPARAMS* params) {
    if (!instance || !params) {
        return E_INVALIDARG;
    }
    // Besides the null checks, this keeps cArgs - cNamedArgs in MatchArguments from wrapping: 1 -
    // 2 would give 4294967295 positional arguments.
    if ((params->cArgs && !params->rgvarg) || params->cNamedArgs > params->cArgs ||
        (params->cNamedArgs && !params->rgdispidNamedArgs)) {
        return E_INVALIDARG;
    }
    return S_OK;
}

// Dereferences params unchecked, so CheckInvokeArguments must have passed first.
HRESULT InvokePlanned(const TYPEATTR& attr, const MemberPlan& plan, void* instance, WORD flags,
                      DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
    // A dispatch-only interface has no vtable slots for its members; a dual one does.
    const bool noVtable = attr.typekind == TKIND_DISPATCH && !(attr.wTypeFlags & TYPEFLAG_FDUAL);
    if (noVtable || plan.func->funckind == FUNC_STATIC || plan.func->funckind == FUNC_NONVIRTUAL) {
        return DISP_E_MEMBERNOTFOUND;
    }
    if (result) {
        VariantInit(result);
    }
    try {
        Call call(plan, *params, flags, argErr);
        const HRESULT hr = call.Run(instance, result);
        if (hr == DISP_E_EXCEPTION) {
            FillException(instance, attr.guid, call.Failure(), excep);
        }
        return hr;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT InvokeMember(ITypeInfo* info, void* instance, MEMBERID memid, WORD flags,
                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
    if (!info) {
        return E_INVALIDARG;
    }
    HRESULT hr = CheckInvokeArguments(instance, params);
    if (FAILED(hr)) {
        return hr;
    }
    FoundMember found;
    hr = FindMember(info, memid, flags, found);
    if (SUCCEEDED(hr)) {
        try {
            SmallArray<VARTYPE> types(static_cast<size_t>(found.func->cParams));
            // The plan points at the types array, which PlanMember fills on the next line; both
            // must last until InvokePlanned returns.
            MemberPlan plan{found.func, types.data(), VT_EMPTY};
            hr = PlanMember(info, *found.func, types.data(), plan.returnType);
            if (SUCCEEDED(hr)) {
                hr = InvokePlanned(*found.attr, plan, instance, flags, params, result, excep,
                                   argErr);
            }
        } catch (const std::bad_alloc&) {
            hr = E_OUTOFMEMORY;
        }
        info->ReleaseFuncDesc(found.func);
    }
    if (found.attr) {
        info->ReleaseTypeAttr(found.attr);
    }
    return hr;
}

} // namespace comrt::typelib
