/*
 * Turns a type library into lines of text whose order does not depend on where a type sits in the
 * library. ListTypeLib writes the library's own lines, then walks the types by index while
 * ListType fills a bucket of lines for each name; the buckets follow in name order after one line
 * that keeps the index order. ListType relies on Document for names and help strings and on
 * TypeDescText for types. A failed read shows up as placeholder text, an empty field or an absent
 * line, not as an error, so it appears as a difference when the other library reads well.
 */
#include "type_listing.h"

#include <comrt/cpp/bstr.h>
#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/utf.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

namespace wex::test {

namespace {

std::string Hex(unsigned long value) {
    char text[16];
    // snprintf is bounded by the buffer: a value of more than 13 hex digits would be cut, not
    // written past the end.
    std::snprintf(text, sizeof text, "0x%lX", value);
    return text;
}

} // namespace

// Peels off one pointer level per call and adds its star on the way back, so a pointer to a
// pointer to a named type ends in "**". The info has to be the one the description came from,
// because hreftype has meaning only relative to it.
std::string TypeDescText(ITypeInfo* info, const TYPEDESC& desc) {
    if (desc.vt == VT_PTR && desc.lptdesc != nullptr) {
        return TypeDescText(info, *desc.lptdesc) + "*";
    }
    if (desc.vt == VT_USERDEFINED) {
        comrt::ComPtr<ITypeInfo> ref;
        BSTR name = nullptr;
        if (SUCCEEDED(info->GetRefTypeInfo(desc.hreftype, ref.put())) &&
            SUCCEEDED(ref->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr))) {
            const std::string text = Utf8(name);
            SysFreeString(name);
            return text;
        }
        return "?userdefined";
    }
    // The two interface types carry a star of their own because the VARTYPE already means a
    // pointer; a VT_PTR around VT_DISPATCH therefore reads "IDispatch**".
    static const std::map<VARTYPE, const char*> names = {
        {VT_I4, "long"},          {VT_INT, "int"},
        {VT_BSTR, "BSTR"},        {VT_BOOL, "VARIANT_BOOL"},
        {VT_VARIANT, "VARIANT"},  {VT_HRESULT, "HRESULT"},
        {VT_VOID, "void"},        {VT_DISPATCH, "IDispatch*"},
        {VT_UNKNOWN, "IUnknown*"}};
    const auto found = names.find(desc.vt);
    // A type outside the table keeps its number, so VT_UI4 gives "vt19" and still differs from
    // other unlisted types.
    return found != names.end() ? found->second : "vt" + std::to_string(desc.vt);
}

namespace {

struct Documentation {
    std::string name;
    std::string doc;
    unsigned long context = 0;
};

// With MEMBERID_NIL this describes the type itself, otherwise one member. On failure the result
// has empty strings and context 0.
Documentation Document(ITypeInfo* info, MEMBERID id) {
    BSTR name = nullptr;
    BSTR doc = nullptr;
    DWORD context = 0;
    Documentation result;
    if (SUCCEEDED(info->GetDocumentation(id, &name, &doc, &context, nullptr))) {
        result = {Utf8(name), Utf8(doc), context};
    }
    // Runs on both paths, since SysFreeString accepts null.
    SysFreeString(name);
    SysFreeString(doc);
    return result;
}

// Only VT_I4 is written with its value: 16 gives "i4:16", while a VT_I2 gives just "vt2".
std::string VariantText(const VARIANT* value) {
    if (value == nullptr) {
        return "none";
    }
    if (value->vt == VT_I4) {
        return "i4:" + std::to_string(value->lVal);
    }
    return "vt" + std::to_string(value->vt);
}

// Appends to `out` without clearing it. An index that cannot be read still gets a line, which
// keeps the number of lines in step with the counts in the attributes.
void ListType(ITypeInfo* info, std::vector<std::string>& out) {
    const Documentation self = Document(info, MEMBERID_NIL);
    const std::string prefix = self.name + ": ";
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr))) {
        out.push_back(prefix + "no attributes");
        return;
    }
    out.push_back(
        prefix + "guid " + GuidString(attr->guid) + " kind " + std::to_string(attr->typekind) +
        " flags " + Hex(attr->wTypeFlags) + " version " + std::to_string(attr->wMajorVerNum) + "." +
        std::to_string(attr->wMinorVerNum) + " lcid " + std::to_string(attr->lcid) + " funcs " +
        std::to_string(attr->cFuncs) + " vars " + std::to_string(attr->cVars) + " impls " +
        std::to_string(attr->cImplTypes) + " vft " + std::to_string(attr->cbSizeVft) + " size " +
        std::to_string(attr->cbSizeInstance) + " align " + std::to_string(attr->cbAlignment));
    out.push_back(prefix + "doc \"" + self.doc + "\" context " + std::to_string(self.context));
    for (UINT i = 0; i < attr->cImplTypes; ++i) {
        HREFTYPE href = 0;
        INT flags = 0;
        comrt::ComPtr<ITypeInfo> ref;
        std::string line = prefix + "impl " + std::to_string(i);
        if (SUCCEEDED(info->GetRefTypeOfImplType(i, &href)) &&
            SUCCEEDED(info->GetRefTypeInfo(href, ref.put()))) {
            line += " " + Document(ref.get(), MEMBERID_NIL).name;
        }
        if (SUCCEEDED(info->GetImplTypeFlags(i, &flags))) {
            line += " flags " + Hex(static_cast<unsigned long>(flags));
        }
        // Written even when the reference could not be resolved; the name is then absent from the
        // line.
        out.push_back(line);
    }
    for (UINT i = 0; i < attr->cFuncs; ++i) {
        FUNCDESC* func = nullptr;
        if (FAILED(info->GetFuncDesc(i, &func))) {
            out.push_back(prefix + "func " + std::to_string(i) + " unreadable");
            continue;
        }
        // Looked up by member id, which the get and put of a property share, so both show the same
        // name and help string; invkind and oVft tell them apart.
        const Documentation doc = Document(info, func->memid);
        // Room for the function's own name and 15 parameter names.
        std::array<BSTR, 16> names{};
        UINT nameCount = 0;
        info->GetNames(func->memid, names.data(), static_cast<UINT>(names.size()), &nameCount);
        std::string line = prefix + "func " + std::to_string(i) + " " + doc.name + " id " +
                           Hex(static_cast<unsigned long>(func->memid)) + " invkind " +
                           std::to_string(func->invkind) + " funckind " +
                           std::to_string(func->funckind) + " callconv " +
                           std::to_string(func->callconv) + " oVft " + std::to_string(func->oVft) +
                           " flags " + Hex(func->wFuncFlags) + " returns " +
                           TypeDescText(info, func->elemdescFunc.tdesc) + " optional " +
                           std::to_string(func->cParamsOpt) + " doc \"" + doc.doc + "\"";
        for (SHORT p = 0; p < func->cParams; ++p) {
            const ELEMDESC& param = func->lprgelemdescParam[p];
            // Entry 0 of the names is the function itself, so parameter 0 is entry 1. A parameter
            // beyond the names returned is shown as "?".
            const auto n = static_cast<UINT>(p + 1);
            line += " | " + (n < nameCount ? Utf8(names[n]) : std::string("?")) + " " +
                    TypeDescText(info, param.tdesc) + " " + Hex(param.paramdesc.wParamFlags);
        }
        for (UINT n = 0; n < nameCount; ++n) {
            SysFreeString(names[n]);
        }
        out.push_back(line);
        info->ReleaseFuncDesc(func);
    }
    for (UINT i = 0; i < attr->cVars; ++i) {
        VARDESC* var = nullptr;
        if (FAILED(info->GetVarDesc(i, &var))) {
            out.push_back(prefix + "var " + std::to_string(i) + " unreadable");
            continue;
        }
        const Documentation doc = Document(info, var->memid);
        // lpvarValue shares a union with the instance offset and is a pointer only for VAR_CONST,
        // so other kinds are passed on as null.
        out.push_back(prefix + "var " + std::to_string(i) + " " + doc.name + " id " +
                      Hex(static_cast<unsigned long>(var->memid)) + " kind " +
                      std::to_string(var->varkind) + " value " +
                      VariantText(var->varkind == VAR_CONST ? var->lpvarValue : nullptr) +
                      " flags " + Hex(var->wVarFlags) + " doc \"" + doc.doc + "\"");
        info->ReleaseVarDesc(var);
    }
    info->ReleaseTypeAttr(attr);
}

} // namespace

// A null BSTR stands for an empty string, and a string view must not be built from null.
std::string Utf8(const OLECHAR* text) {
    return text == nullptr ? std::string()
                           : comrt::Utf16ToUtf8(std::basic_string_view<OLECHAR>(text));
}

std::string GuidString(REFGUID guid) {
    // 38 characters with braces and hyphens, plus the terminator.
    std::array<OLECHAR, 39> text{};
    StringFromGUID2(guid, text.data(), static_cast<int>(text.size()));
    return Utf8(text.data());
}

std::vector<std::string> ListTypeLib(ITypeLib* library) {
    std::vector<std::string> out;
    TLIBATTR* attr = nullptr;
    if (SUCCEEDED(library->GetLibAttr(&attr))) {
        out.push_back("library guid " + GuidString(attr->guid) + " lcid " +
                      std::to_string(attr->lcid) + " syskind " + std::to_string(attr->syskind) +
                      " version " + std::to_string(attr->wMajorVerNum) + "." +
                      std::to_string(attr->wMinorVerNum) + " flags " + Hex(attr->wLibFlags));
        library->ReleaseTLibAttr(attr);
    }
    BSTR name = nullptr;
    BSTR doc = nullptr;
    DWORD context = 0;
    BSTR helpFile = nullptr;
    // Index -1 asks for the library's own documentation instead of that of a type.
    if (SUCCEEDED(library->GetDocumentation(-1, &name, &doc, &context, &helpFile))) {
        out.push_back("library name " + Utf8(name) + " doc \"" + Utf8(doc) + "\" context " +
                      std::to_string(context) + " helpfile \"" + Utf8(helpFile) + "\"");
    }
    SysFreeString(name);
    SysFreeString(doc);
    SysFreeString(helpFile);

    // The map sorts by name; types that share a name would share a bucket, in index order.
    std::map<std::string, std::vector<std::string>> types;
    std::string order = "order";
    const UINT count = library->GetTypeInfoCount();
    for (UINT i = 0; i < count; ++i) {
        comrt::ComPtr<ITypeInfo> info;
        if (FAILED(library->GetTypeInfo(i, info.put()))) {
            order += " ?";
            continue;
        }
        const std::string typeName = Document(info.get(), MEMBERID_NIL).name;
        order += " " + typeName;
        std::vector<std::string>& lines = types[typeName];
        ListType(info.get(), lines);
        // A dual interface also has its vtable view.
        HREFTYPE href = 0;
        comrt::ComPtr<ITypeInfo> vtable;
        TYPEATTR* attr2 = nullptr;
        if (SUCCEEDED(info->GetTypeAttr(&attr2))) {
            const bool dual = (attr2->wTypeFlags & TYPEFLAG_FDUAL) != 0;
            info->ReleaseTypeAttr(attr2);
            // Index -1 on the dispatch view of a dual interface gives the reference to its vtable
            // view.
            if (dual && SUCCEEDED(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &href)) &&
                SUCCEEDED(info->GetRefTypeInfo(href, vtable.put()))) {
                // Collected apart so that each line can be marked; "vtable _X: ..." then cannot be
                // taken for a line of the dispatch view, which starts with the type name.
                std::vector<std::string> vlines;
                ListType(vtable.get(), vlines);
                for (std::string& line : vlines) {
                    lines.push_back("vtable " + line);
                }
            }
        }
    }
    out.push_back(order);
    for (auto& [typeName, lines] : types) {
        out.insert(out.end(), lines.begin(), lines.end());
    }
    return out;
}

} // namespace wex::test
