/*
 * Turns a TYPEDESC into text by recursion: a pointer or safe array wraps the text of its element,
 * and a user-defined type is looked up through the context, which must be the type info the
 * description came from.
 */
#include "typelib_test_support.h"

namespace typelib_test {

std::string TypeText(ITypeInfo* context, const TYPEDESC& desc) {
    switch (desc.vt) {
    case VT_PTR:
        return "PTR(" + TypeText(context, *desc.lptdesc) + ")";
    case VT_SAFEARRAY:
        return "SAFEARRAY(" + TypeText(context, *desc.lptdesc) + ")";
    case VT_USERDEFINED: {
        comrt::ComPtr<ITypeInfo> target;
        if (FAILED(context->GetRefTypeInfo(desc.hreftype, target.put()))) {
            return "USERDEFINED(?)";
        }
        return NameOf(target.get());
    }
    case VT_HRESULT:
        return "HRESULT";
    case VT_VOID:
        return "VOID";
    case VT_BOOL:
        return "BOOL";
    case VT_BSTR:
        return "BSTR";
    case VT_I4:
        return "I4";
    case VT_INT:
        return "INT";
    case VT_R8:
        return "R8";
    case VT_VARIANT:
        return "VARIANT";
    case VT_DISPATCH:
        return "DISPATCH";
    case VT_UNKNOWN:
        return "UNKNOWN";
    default:
        // An unlisted type shows its number, so VT_I2 gives VT2.
        return "VT" + std::to_string(desc.vt);
    }
}

} // namespace typelib_test
