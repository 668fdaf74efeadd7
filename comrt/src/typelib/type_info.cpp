/*
 * Implements ITypeInfo over one type of a loaded library model. Lookups read the type's data
 * directly and hand out pointers into it, while references to other types go through the owning
 * library. GetIDsOfNames turns names into ids through the prepared index, and Invoke finds the
 * member for an id, works out its parameter types on first use and passes the call on. Reference
 * counting is forwarded to the library, so a type info and its library live and die together.
 */
#include "typelib/type_lib.h"

#include "typelib/invoke.h"
#include "typelib/name_fold.h"

namespace comrt::typelib {

namespace {

// Returns the first match. The accessors of a property can share one id, so a caller that cares
// which of them it gets must also check invkind, as Invoke does.
const FuncData* FindFunc(const TypeData& type, MEMBERID memid) {
    for (const FuncData& func : type.funcs) {
        if (func.desc.memid == memid) {
            return &func;
        }
    }
    return nullptr;
}

// MEMBERID_NIL stands for the type itself; otherwise functions are searched before variables.
const Documentation* FindDoc(const TypeData& type, MEMBERID memid) {
    if (memid == MEMBERID_NIL) {
        return &type.doc;
    }
    if (const FuncData* func = FindFunc(type, memid)) {
        return &func->doc;
    }
    for (const VarData& var : type.vars) {
        if (var.desc.memid == memid) {
            return &var.doc;
        }
    }
    return nullptr;
}

} // namespace

HRESULT TypeInfo::QueryInterface(REFIID riid, void** ppvObject) {
    if (!ppvObject) {
        return E_POINTER;
    }
    *ppvObject = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_ITypeInfo)) {
        *ppvObject = static_cast<ITypeInfo*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

// The object has no count of its own: a reference to it keeps the whole library alive, along with
// the descriptions handed out below.
ULONG TypeInfo::AddRef() {
    return owner_->AddRef();
}

ULONG TypeInfo::Release() {
    return owner_->Release();
}

// Gives out the model's own structure, not a copy. Callers must treat it as read-only and hold a
// reference to the type info while they use it.
HRESULT TypeInfo::GetTypeAttr(TYPEATTR** ppTypeAttr) {
    if (!ppTypeAttr) {
        return E_INVALIDARG;
    }
    *ppTypeAttr = &data_->attr;
    return S_OK;
}

// Type compilers are not offered; the output is still cleared so that the caller does not see a
// stale pointer.
HRESULT TypeInfo::GetTypeComp(ITypeComp** ppTComp) {
    if (ppTComp) {
        *ppTComp = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT TypeInfo::GetFuncDesc(UINT index, FUNCDESC** ppFuncDesc) {
    if (!ppFuncDesc) {
        return E_INVALIDARG;
    }
    *ppFuncDesc = nullptr;
    if (index >= data_->funcs.size()) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    *ppFuncDesc = &data_->funcs[index].desc;
    return S_OK;
}

HRESULT TypeInfo::GetVarDesc(UINT index, VARDESC** ppVarDesc) {
    if (!ppVarDesc) {
        return E_INVALIDARG;
    }
    *ppVarDesc = nullptr;
    if (index >= data_->vars.size()) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    *ppVarDesc = &data_->vars[index].desc;
    return S_OK;
}

// Returns the member's name followed by its parameter names, cut off at cMaxNames; a variable has
// just its own name. The caller frees the strings.
HRESULT TypeInfo::GetNames(MEMBERID memid, BSTR* rgBstrNames, UINT cMaxNames, UINT* pcNames) {
    if (!rgBstrNames || !pcNames) {
        return E_INVALIDARG;
    }
    *pcNames = 0;
    std::vector<const std::u16string*> names;
    if (const FuncData* func = FindFunc(*data_, memid)) {
        names.push_back(&func->doc.name);
        for (const std::u16string& param : func->paramNames) {
            names.push_back(&param);
        }
    } else {
        for (const VarData& var : data_->vars) {
            if (var.desc.memid == memid) {
                names.push_back(&var.doc.name);
                break;
            }
        }
    }
    if (names.empty()) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    UINT count = 0;
    for (const std::u16string* name : names) {
        if (count == cMaxNames) {
            break;
        }
        if (FAILED(CopyToBstr(*name, &rgBstrNames[count]))) {
            // On failure the strings already made are freed and cleared, and the count is still 0,
            // so the caller has nothing to release.
            for (UINT i = 0; i < count; ++i) {
                SysFreeString(rgBstrNames[i]);
                rgBstrNames[i] = nullptr;
            }
            return E_OUTOFMEMORY;
        }
        ++count;
    }
    *pcNames = count;
    return S_OK;
}

HRESULT TypeInfo::GetRefTypeOfImplType(UINT index, HREFTYPE* pRefType) {
    if (!pRefType) {
        return E_INVALIDARG;
    }
    // -1 asks a dual interface's dispatch view for its vtable view.
    if (index == static_cast<UINT>(-1)) {
        if (!data_->dualDispatchView) {
            return TYPE_E_ELEMENTNOTFOUND;
        }
        *pRefType = static_cast<HREFTYPE>(data_->containingIndex * 0x64) | kDualVtableViewBit;
        return S_OK;
    }
    if (index >= data_->impls.size()) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    *pRefType = data_->impls[index].href;
    return S_OK;
}

HRESULT TypeInfo::GetImplTypeFlags(UINT index, INT* pImplTypeFlags) {
    if (!pImplTypeFlags) {
        return E_INVALIDARG;
    }
    if (index >= data_->impls.size()) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    *pImplTypeFlags = data_->impls[index].flags;
    return S_OK;
}

// Looks up a member name, then matches the remaining names against that member's parameters, whose
// ids are their positions from 0.
HRESULT TypeInfo::GetIDsOfNames(LPOLESTR* rgszNames, UINT cNames, MEMBERID* pMemId) {
    if (!rgszNames || !pMemId || cNames == 0) {
        return E_INVALIDARG;
    }
    // Set up front, so that any name not found below keeps MEMBERID_NIL.
    for (UINT i = 0; i < cNames; ++i) {
        pMemId[i] = MEMBERID_NIL;
    }
    if (!rgszNames[0]) {
        return E_INVALIDARG;
    }
    // Names that fit are folded on the stack, so the usual lookup allocates nothing.
    char16_t buffer[64];
    std::u16string slow;
    FoldedName folded = FoldAsciiInto(rgszNames[0], buffer, std::size(buffer));
    // An empty text with a non-empty name means the fast fold gave up, for a character outside
    // ASCII or more than 64 characters.
    if (folded.text.empty() && rgszNames[0][0] != u'\0') {
        FoldName(rgszNames[0], slow);
        // The view points into slow, which is why slow is declared outside this block and outlives
        // the lookup.
        folded = {slow, HashFoldedName(slow)};
    }
    auto found = data_->memberIds.find(folded);
    if (found == data_->memberIds.end()) {
        return DISP_E_UNKNOWNNAME;
    }
    pMemId[0] = found->second;
    if (cNames == 1) {
        return S_OK;
    }
    // Null when the name belongs to a variable, which has no parameters, so further names are then
    // unknown.
    const FuncData* func = FindFunc(*data_, found->second);
    HRESULT hr = S_OK;
    for (UINT i = 1; i < cNames; ++i) {
        if (!func || !rgszNames[i]) {
            // Goes on after a miss, so the caller gets the ids of the names that do match together
            // with the error.
            hr = DISP_E_UNKNOWNNAME;
            continue;
        }
        bool matched = false;
        for (size_t p = 0; p < func->paramNames.size(); ++p) {
            if (NamesEqual(func->paramNames[p], rgszNames[i])) {
                pMemId[i] = static_cast<MEMBERID>(p);
                matched = true;
                break;
            }
        }
        if (!matched) {
            hr = DISP_E_UNKNOWNNAME;
        }
    }
    return hr;
}

HRESULT TypeInfo::Invoke(PVOID pvInstance, MEMBERID memid, WORD wFlags, DISPPARAMS* pDispParams,
                         VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) {
    HRESULT hr = CheckInvokeArguments(pvInstance, pDispParams);
    if (FAILED(hr)) {
        return hr;
    }
    FuncData* member = nullptr;
    for (FuncData& func : data_->funcs) {
        // The flags are matched as bits: a call with DISPATCH_METHOD | DISPATCH_PROPERTYGET
        // accepts either a method or a getter, whichever comes first, but not a setter with the
        // same id.
        if (func.desc.memid == memid && (static_cast<WORD>(func.desc.invkind) & wFlags)) {
            member = &func;
            break;
        }
    }
    if (!member) {
        return DISP_E_MEMBERNOTFOUND;
    }
    // Resolving the types walks referenced descriptions; a member keeps the result.
    if (!member->planned) {
        try {
            member->paramTypes.resize(member->params.size());
        } catch (const std::bad_alloc&) {
            // Leaves planned false, so a later call tries again.
            return E_OUTOFMEMORY;
        }
        member->planResult =
            PlanMember(this, member->desc, member->paramTypes.data(), member->returnType);
        // Set for a failed plan too: a member whose types cannot be carried returns the same error
        // on later calls without being resolved again.
        member->planned = true;
    }
    if (FAILED(member->planResult)) {
        return member->planResult;
    }
    // The plan only borrows the member's description and type array, which the model keeps.
    const MemberPlan plan{&member->desc, member->paramTypes.data(), member->returnType};
    return InvokePlanned(data_->attr, plan, pvInstance, wFlags, pDispParams, pVarResult, pExcepInfo,
                         puArgErr);
}

HRESULT TypeInfo::GetDocumentation(MEMBERID memid, BSTR* pBstrName, BSTR* pBstrDocString,
                                   DWORD* pdwHelpContext, BSTR* pBstrHelpFile) {
    const Documentation* doc = FindDoc(*data_, memid);
    if (!doc) {
        return TYPE_E_ELEMENTNOTFOUND;
    }
    return HandOutDocumentation(*doc, owner_->Model().helpFile, pBstrName, pBstrDocString,
                                pdwHelpContext, pBstrHelpFile);
}

HRESULT TypeInfo::GetDllEntry(MEMBERID, INVOKEKIND, BSTR* pBstrDllName, BSTR* pBstrName,
                              WORD* pwOrdinal) {
    // No DLL entries are described here, so the outputs that were passed are cleared and the call
    // fails for any member.
    if (pBstrDllName) {
        *pBstrDllName = nullptr;
    }
    if (pBstrName) {
        *pBstrName = nullptr;
    }
    if (pwOrdinal) {
        *pwOrdinal = 0;
    }
    return TYPE_E_BADMODULEKIND;
}

HRESULT TypeInfo::GetRefTypeInfo(HREFTYPE hRefType, ITypeInfo** ppTInfo) {
    if (!ppTInfo) {
        return E_INVALIDARG;
    }
    // Reference numbers belong to the library rather than to a single type, so the owner resolves
    // them.
    return owner_->ResolveRef(hRefType, ppTInfo);
}

HRESULT TypeInfo::AddressOfMember(MEMBERID, INVOKEKIND, PVOID* ppv) {
    if (ppv) {
        *ppv = nullptr;
    }
    return E_NOTIMPL;
}

HRESULT TypeInfo::CreateInstance(IUnknown* pUnkOuter, REFIID riid, PVOID* ppvObj) {
    if (!ppvObj) {
        return E_INVALIDARG;
    }
    *ppvObj = nullptr;
    // Only a coclass has a class id to create from; for other kinds the GUID names an interface or
    // a plain type. Creation is limited to in-process servers.
    if (data_->attr.typekind != TKIND_COCLASS) {
        return TYPE_E_WRONGTYPEKIND;
    }
    return CoCreateInstance(data_->attr.guid, pUnkOuter, CLSCTX_INPROC_SERVER, riid, ppvObj);
}

HRESULT TypeInfo::GetMops(MEMBERID, BSTR* pBstrMops) {
    if (!pBstrMops) {
        return E_INVALIDARG;
    }
    *pBstrMops = nullptr;
    // Success with a null string tells the caller that there is no marshaling text.
    return S_OK;
}

// Either output may be null. The library pointer carries a new reference, which the caller must
// release.
HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** ppTLib, UINT* pIndex) {
    if (ppTLib) {
        *ppTLib = owner_;
        owner_->AddRef();
    }
    if (pIndex) {
        *pIndex = static_cast<UINT>(data_->containingIndex);
    }
    return S_OK;
}

// Nothing to free: the Get methods return pointers into the model, which goes away with the
// library.
void TypeInfo::ReleaseTypeAttr(TYPEATTR*) {}
void TypeInfo::ReleaseFuncDesc(FUNCDESC*) {}
void TypeInfo::ReleaseVarDesc(VARDESC*) {}

} // namespace comrt::typelib
