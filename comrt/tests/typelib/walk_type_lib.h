// Reads every description of a loaded library through the interfaces, as a client browsing it
// would: what a damaged file must survive once it has loaded.
#pragma once

#include <comrt/ole.h>

namespace typelib_walk {

// Follows pointers, safe arrays and arrays down to the innermost element. A user-defined type is
// resolved and its attributes are read, but its members are not walked, so types that refer to
// each other cause no endless recursion.
inline void WalkType(const TYPEDESC& desc, ITypeInfo* context, int depth = 0) {
    // Bounds the recursion when a file nests element types very deeply: descriptions at depth 0 to
    // 64 are read and the next one ends the walk.
    if (depth > 64) {
        return;
    }
    if (desc.vt == VT_PTR || desc.vt == VT_SAFEARRAY) {
        WalkType(*desc.lptdesc, context, depth + 1);
    } else if (desc.vt == VT_CARRAY) {
        WalkType(desc.lpadesc->tdescElem, context, depth + 1);
    } else if (desc.vt == VT_USERDEFINED) {
        ITypeInfo* target = nullptr;
        if (SUCCEEDED(context->GetRefTypeInfo(desc.hreftype, &target))) {
            TYPEATTR* attr = nullptr;
            if (SUCCEEDED(target->GetTypeAttr(&attr))) {
                target->ReleaseTypeAttr(attr);
            }
            target->Release();
        }
    }
}

// Reads the names and the documentation of a member, then looks the name up again to exercise the
// opposite direction. MEMBERID_NIL stands for the type itself.
inline void WalkNames(ITypeInfo* info, MEMBERID memid) {
    BSTR names[8] = {};
    UINT count = 0;
    if (SUCCEEDED(info->GetNames(memid, names, 8, &count))) {
        for (UINT i = 0; i < count; ++i) {
            SysFreeString(names[i]);
        }
    }
    BSTR name = nullptr;
    BSTR doc = nullptr;
    BSTR file = nullptr;
    if (FAILED(info->GetDocumentation(memid, &name, &doc, nullptr, &file))) {
        return;
    }
    // The call may succeed without giving a name, and there is nothing to look up then.
    if (name) {
        LPOLESTR lookup = name;
        MEMBERID id = 0;
        info->GetIDsOfNames(&lookup, 1, &id);
    }
    // SysFreeString accepts null, so strings that were not filled in need no check.
    SysFreeString(name);
    SysFreeString(doc);
    SysFreeString(file);
}

// Keeps attr until the end, because its counts drive the loops below.
inline void WalkInfo(ITypeInfo* info) {
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr))) {
        return;
    }
    WalkNames(info, MEMBERID_NIL);
    // tdescAlias has meaning for an alias alone.
    if (attr->typekind == TKIND_ALIAS) {
        WalkType(attr->tdescAlias, info);
    }
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* func = nullptr;
        // One unreadable entry is skipped and the walk goes on with the next.
        if (FAILED(info->GetFuncDesc(i, &func))) {
            continue;
        }
        WalkType(func->elemdescFunc.tdesc, info);
        for (SHORT p = 0; p < func->cParams; ++p) {
            WalkType(func->lprgelemdescParam[p].tdesc, info);
        }
        WalkNames(info, func->memid);
        info->ReleaseFuncDesc(func);
    }
    for (UINT i = 0; i < attr->cVars; ++i) {
        VARDESC* var = nullptr;
        if (FAILED(info->GetVarDesc(i, &var))) {
            continue;
        }
        WalkType(var->elemdescVar.tdesc, info);
        WalkNames(info, var->memid);
        info->ReleaseVarDesc(var);
    }
    for (UINT i = 0; i < attr->cImplTypes; ++i) {
        HREFTYPE href = 0;
        INT flags = 0;
        info->GetImplTypeFlags(i, &flags);
        ITypeInfo* base = nullptr;
        // The second call runs only if the first one delivered an href. The base is opened but not
        // walked.
        if (SUCCEEDED(info->GetRefTypeOfImplType(i, &href)) &&
            SUCCEEDED(info->GetRefTypeInfo(href, &base))) {
            TYPEATTR* baseAttr = nullptr;
            if (SUCCEEDED(base->GetTypeAttr(&baseAttr))) {
                base->ReleaseTypeAttr(baseAttr);
            }
            base->Release();
        }
    }
    info->ReleaseTypeAttr(attr);
}

inline void WalkLibrary(ITypeLib* lib) {
    TLIBATTR* attr = nullptr;
    if (SUCCEEDED(lib->GetLibAttr(&attr))) {
        lib->ReleaseTLibAttr(attr);
    }
    const UINT count = lib->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        ITypeInfo* info = nullptr;
        if (SUCCEEDED(lib->GetTypeInfo(i, &info))) {
            WalkInfo(info);
            HREFTYPE href = 0;
            ITypeInfo* view = nullptr;
            // Index -1 yields the vtable view of a dual interface. For other types the call fails
            // and the step is skipped.
            if (SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &href)) &&
                SUCCEEDED(info->GetRefTypeInfo(href, &view))) {
                WalkInfo(view);
                view->Release();
            }
            info->Release();
        }
    }
}

} // namespace typelib_walk
