/*
 * Assembles in memory a library model that holds IUnknown and IDispatch, as if it had been read
 * from a file. Builder appends type descriptions, interfaces and methods to the model, and its
 * Finish fills in the counts and parameter pointers once the lists are complete. BuildStdOleModel
 * then maps reference offsets to type indexes and indexes the names. Much of the model points into
 * itself, so the order of these steps and the stability of its containers matter.
 */
#include "typelib/stdole_model.h"

#include <initializer_list>

namespace comrt::typelib {

namespace {

// One parameter as written in the tables below; type points to a description owned by the model,
// and Method copies it.
struct ParamEntry {
    const char16_t* name;
    const TYPEDESC* type;
    USHORT flags;
};

// Base and Ptr return addresses of elements in typeDescs while later calls keep appending, so that
// container must not move its elements as it grows.
class Builder {
public:
    explicit Builder(LibraryModel& model) : model_(model) {}

    const TYPEDESC* Base(VARTYPE vt) {
        model_.typeDescs.emplace_back();
        model_.typeDescs.back().vt = vt;
        return &model_.typeDescs.back();
    }
    const TYPEDESC* Ptr(const TYPEDESC* to) {
        model_.typeDescs.emplace_back();
        model_.typeDescs.back().vt = VT_PTR;
        model_.typeDescs.back().lptdesc = const_cast<TYPEDESC*>(to);
        return &model_.typeDescs.back();
    }

    // The slots argument counts the whole vtable, inherited entries included: 7 for IDispatch is
    // 56 bytes with 8-byte pointers. The returned reference points into model.types and is lost if
    // that vector reallocates.
    TypeData& Interface(const char16_t* name, const GUID& iid, WORD flags, WORD slots) {
        model_.types.emplace_back();
        TypeData& type = model_.types.back();
        type.doc.name = name;
        type.attr.guid = iid;
        type.attr.memidConstructor = MEMBERID_NIL;
        type.attr.memidDestructor = MEMBERID_NIL;
        type.attr.typekind = TKIND_INTERFACE;
        type.attr.cbSizeInstance = sizeof(void*);
        type.attr.cbAlignment = alignof(void*);
        type.attr.cbSizeVft = static_cast<WORD>(slots * sizeof(void*));
        type.attr.wTypeFlags = flags;
        return type;
    }

    void Method(TypeData& type, const char16_t* name, MEMBERID memid, SHORT slot, VARTYPE result,
                std::initializer_list<ParamEntry> params) {
        type.funcs.emplace_back();
        FuncData& func = type.funcs.back();
        func.doc.name = name;
        func.desc.memid = memid;
        func.desc.funckind = FUNC_PUREVIRTUAL;
        func.desc.invkind = INVOKE_FUNC;
        func.desc.callconv = CC_STDCALL;
        // oVft is a byte offset, not an index: slot 4 becomes 32 with 8-byte pointers.
        func.desc.oVft = static_cast<SHORT>(slot * static_cast<SHORT>(sizeof(void*)));
        func.desc.wFuncFlags = FUNCFLAG_FRESTRICTED;
        func.desc.elemdescFunc.tdesc.vt = result;
        for (const ParamEntry& param : params) {
            ELEMDESC elem{};
            // Copies only the outer description; for a pointer, lptdesc still refers to the
            // element in typeDescs.
            elem.tdesc = *param.type;
            elem.paramdesc.wParamFlags = param.flags;
            func.params.push_back(elem);
            func.paramNames.emplace_back(param.name);
        }
        func.desc.cParams = static_cast<SHORT>(func.params.size());
    }

    // Call after the last Method. It stores raw pointers to each parameter array and fixes the
    // counts, so a type, function or parameter added later would leave them out of date.
    void Finish() {
        for (TypeData& type : model_.types) {
            type.attr.cFuncs = static_cast<WORD>(type.funcs.size());
            type.attr.cImplTypes = static_cast<WORD>(type.impls.size());
            for (FuncData& func : type.funcs) {
                func.desc.lprgelemdescParam = func.params.empty() ? nullptr : func.params.data();
            }
        }
    }

private:
    LibraryModel& model_;
};

} // namespace

std::unique_ptr<LibraryModel> BuildStdOleModel() {
    auto model = std::make_unique<LibraryModel>();
    model->attr.guid = LIBID_STDOLE2;
    model->attr.syskind = SYS_WIN32;
    model->attr.wMajorVerNum = 2;
    model->attr.wMinorVerNum = 0;
    model->doc.name = u"stdole";
    model->doc.docString = u"OLE Automation";
    // Keeps the references unknown and dispatch valid while both types are added; another
    // interface needs a larger reserve.
    model->types.reserve(2);

    Builder b(*model);
    // Structures such as IIDs, DISPPARAMS and EXCEPINFO are described as plain void pointers and
    // returned objects as void**, so the model needs no further types for them.
    const TYPEDESC* voidPtr = b.Ptr(b.Base(VT_VOID));
    const TYPEDESC* voidPtrPtr = b.Ptr(voidPtr);
    const TYPEDESC* uintPtr = b.Ptr(b.Base(VT_UINT));
    const TYPEDESC* uintValue = b.Base(VT_UINT);
    const TYPEDESC* ulongValue = b.Base(VT_UI4);
    const TYPEDESC* wordValue = b.Base(VT_UI2);
    const TYPEDESC* longValue = b.Base(VT_I4);
    const TYPEDESC* longPtr = b.Ptr(b.Base(VT_I4));
    // Describes the name array as char**, pointer to pointer to VT_I1.
    const TYPEDESC* stringArray = b.Ptr(b.Ptr(b.Base(VT_I1)));
    const TYPEDESC* variantPtr = b.Ptr(b.Base(VT_VARIANT));

    constexpr USHORT in = PARAMFLAG_FIN;
    constexpr USHORT out = PARAMFLAG_FOUT;

    TypeData& unknown = b.Interface(u"IUnknown", IID_IUnknown, TYPEFLAG_FHIDDEN, 3);
    // The low digits of a member id count an interface's own methods from 0, while the slot also
    // counts inherited ones. GetIDsOfNames below is thus 0x60010002 but slot 5, after the three of
    // IUnknown.
    b.Method(unknown, u"QueryInterface", 0x60000000, 0, VT_HRESULT,
             {{u"riid", voidPtr, in}, {u"ppvObj", voidPtrPtr, out}});
    b.Method(unknown, u"AddRef", 0x60000001, 1, VT_UI4, {});
    b.Method(unknown, u"Release", 0x60000002, 2, VT_UI4, {});

    TypeData& dispatch = b.Interface(u"IDispatch", IID_IDispatch, TYPEFLAG_FRESTRICTED, 7);
    // Reference 0 names the base interface: it is the offset given below to type 0, IUnknown, so
    // IUnknown must be added first.
    dispatch.impls.push_back({0, 0});
    b.Method(dispatch, u"GetTypeInfoCount", 0x60010000, 3, VT_HRESULT,
             {{u"pctinfo", uintPtr, out}});
    b.Method(
        dispatch, u"GetTypeInfo", 0x60010001, 4, VT_HRESULT,
        {{u"itinfo", uintValue, in}, {u"lcid", ulongValue, in}, {u"pptinfo", voidPtrPtr, out}});
    b.Method(dispatch, u"GetIDsOfNames", 0x60010002, 5, VT_HRESULT,
             {{u"riid", voidPtr, in},
              {u"rgszNames", stringArray, in},
              {u"cNames", uintValue, in},
              {u"lcid", ulongValue, in},
              {u"rgdispid", longPtr, out}});
    b.Method(dispatch, u"Invoke", 0x60010003, 6, VT_HRESULT,
             {{u"dispidMember", longValue, in},
              {u"riid", voidPtr, in},
              {u"lcid", ulongValue, in},
              {u"wFlags", wordValue, in},
              {u"pdispparams", voidPtr, in},
              {u"pvarResult", variantPtr, out},
              {u"pexcepinfo", voidPtr, out},
              {u"puArgErr", uintPtr, out}});
    b.Finish();

    model->visibleTypes = model->types.size();
    for (size_t i = 0; i < model->types.size(); ++i) {
        // Types are addressed by offsets 0x64 apart, giving 0 for IUnknown and 0x64 for IDispatch.
        // TypeInfo::GetRefTypeOfImplType multiplies by the same step, so the two must change
        // together.
        model->typeByOffset[static_cast<HREFTYPE>(i * 0x64)] = i;
    }
    IndexNames(*model);
    return model;
}

} // namespace comrt::typelib
