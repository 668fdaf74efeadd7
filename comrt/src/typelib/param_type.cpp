/*
 * Reduces a TYPEDESC to one VARTYPE by walking it recursively. Resolve handles pointers, arrays
 * and plain types, and passes named types to ResolveUserDefined, which loads the description and
 * comes back to Resolve for an alias. The interfaceObject flag travels up from the innermost type,
 * so that the first pointer above an interface is absorbed instead of becoming VT_BYREF.
 */
#include "typelib/param_type.h"

namespace comrt::typelib {

namespace {

// Bounds alias chains; a well-formed library never comes near it.
constexpr int kMaxAliasDepth = 16;

struct Resolved {
    VARTYPE vt = VT_EMPTY;
    // An interface named by itself: only a pointer to it is a value.
    bool interfaceObject = false;
};

HRESULT Resolve(ITypeInfo* context, const TYPEDESC& desc, Resolved& out, int depth);

HRESULT ResolveUserDefined(ITypeInfo* context, HREFTYPE href, Resolved& out, int depth) {
    // Pointer and array levels raise the depth as well as aliases, so the limit covers the whole
    // nesting above a named type.
    if (depth > kMaxAliasDepth) {
        return TYPE_E_CIRCULARTYPE;
    }
    ITypeInfo* target = nullptr;
    HRESULT hr = context->GetRefTypeInfo(href, &target);
    if (FAILED(hr)) {
        return hr;
    }
    TYPEATTR* attr = nullptr;
    hr = target->GetTypeAttr(&attr);
    if (SUCCEEDED(hr)) {
        switch (attr->typekind) {
        case TKIND_ENUM:
            out.vt = VT_I4;
            break;
        case TKIND_ALIAS:
            // The alias is resolved against target, not context, because an HREFTYPE has meaning
            // only in the type info that holds it. The attributes must stay unreleased until this
            // returns, as tdescAlias lies inside them.
            hr = Resolve(target, attr->tdescAlias, out, depth + 1);
            break;
        case TKIND_DISPATCH:
        case TKIND_COCLASS:
            out.vt = VT_DISPATCH;
            out.interfaceObject = true;
            break;
        case TKIND_INTERFACE:
            out.vt = (attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE)) ? VT_DISPATCH
                                                                                    : VT_UNKNOWN;
            out.interfaceObject = true;
            break;
        default:
            hr = DISP_E_BADVARTYPE;
            break;
        }
        target->ReleaseTypeAttr(attr);
    }
    target->Release();
    return hr;
}

HRESULT Resolve(ITypeInfo* context, const TYPEDESC& desc, Resolved& out, int depth) {
    switch (desc.vt) {
    case VT_USERDEFINED:
        return ResolveUserDefined(context, desc.hreftype, out, depth);
    case VT_PTR: {
        Resolved inner;
        HRESULT hr = Resolve(context, *desc.lptdesc, inner, depth + 1);
        if (FAILED(hr)) {
            return hr;
        }
        // IFoo* becomes VT_DISPATCH or VT_UNKNOWN with the flag left false, so IFoo** then gains
        // VT_BYREF. A long* gives VT_I4 | VT_BYREF, and long** is refused because a VARIANT has
        // one level of reference.
        if (inner.interfaceObject) {
            out.vt = inner.vt;
        } else if (inner.vt & VT_BYREF) {
            return DISP_E_BADVARTYPE;
        } else {
            out.vt = static_cast<VARTYPE>(inner.vt | VT_BYREF);
        }
        return S_OK;
    }
    case VT_SAFEARRAY: {
        Resolved inner;
        HRESULT hr = Resolve(context, *desc.lptdesc, inner, depth + 1);
        if (FAILED(hr)) {
            return hr;
        }
        if (inner.vt & (VT_BYREF | VT_ARRAY)) {
            return DISP_E_BADVARTYPE;
        }
        out.vt = static_cast<VARTYPE>(inner.vt | VT_ARRAY);
        return S_OK;
    }
    case VT_HRESULT:
        out.vt = VT_ERROR;
        return S_OK;
    case VT_CARRAY:
    case VT_RECORD:
    case VT_LPSTR:
    case VT_LPWSTR:
        return DISP_E_BADVARTYPE;
    default:
        out.vt = desc.vt;
        return S_OK;
    }
}

} // namespace

HRESULT VariantTypeOf(ITypeInfo* context, const TYPEDESC& desc, VARTYPE& vt) {
    Resolved resolved;
    const HRESULT hr = Resolve(context, desc, resolved, 0);
    if (FAILED(hr)) {
        return hr;
    }
    // An interface or coclass named without a pointer, directly or through an alias, is refused
    // here; vt is written only on success.
    if (resolved.interfaceObject && desc.vt == VT_USERDEFINED) {
        return DISP_E_BADVARTYPE;
    }
    vt = resolved.vt;
    return S_OK;
}

} // namespace comrt::typelib
