/*
 * Compares what ITypeInfo and ITypeLib report about two compiled type libraries with tables of
 * values written out by hand. The fixture tests load the test library, look descriptions up by
 * GUID and then follow references from one type info to the next; the last test loads the
 * standalone library itself. What GetTypeAttr, GetFuncDesc and GetVarDesc hand out stays the
 * property of the type info and must go back through the matching release call on the same object.
 * ASSERT guards pointers and counts that later lines rely on, and EXPECT compares the rest.
 */
#include "typelib_test_support.h"

#include <string>
#include <vector>

using comrt::Bstr;
using comrt::ComPtr;
using namespace typelib_test;

namespace {

// gtest builds a new fixture object per test, so the tests hold no library reference in common.
class TypeInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        lib_ = LoadTestLib();
        // A fatal failure in SetUp keeps gtest from running the test body, so the bodies use lib_
        // without checking it.
        ASSERT_TRUE(lib_);
    }
    // A failed lookup is recorded by an EXPECT and may leave the result empty, which is why
    // callers assert on it before use.
    ComPtr<ITypeInfo> Info(REFGUID guid) { return TypeInfoOf(lib_.get(), guid); }
    // Takes two steps, from the index to an HREFTYPE and from that to a type info. The href has
    // meaning only for the type info that gave it, so both calls go to info. ASSERT cannot be used
    // here, since it needs a function that returns void.
    ComPtr<ITypeInfo> RefOfImpl(ITypeInfo* info, UINT index) {
        HREFTYPE href = 0;
        EXPECT_EQ(info->GetRefTypeOfImplType(index, &href), S_OK);
        ComPtr<ITypeInfo> target;
        EXPECT_EQ(info->GetRefTypeInfo(href, target.put()), S_OK);
        return target;
    }
    ComPtr<ITypeLib> lib_;
};

struct AttrRow {
    const char* name;
    GUID guid;
    TYPEKIND kind;
    WORD flags;
    WORD funcs;
    WORD vars;
    WORD impls;
    // Counted in pointers and multiplied by sizeof(void*) when compared, so the rows do not depend
    // on the pointer size.
    WORD vtableSlots;
    WORD major;
};

TEST_F(TypeInfoTest, TypeAttributesMatchTheIdl) {
    // A dual interface has the 7 slots of IDispatch plus its own members: _Record has 7 + 3 = 10,
    // which is 80 bytes with 8-byte pointers. The dispinterface stays at 7 although it has two
    // functions, because those are reached through Invoke and take no slot.
    const AttrRow rows[] = {
        {"_Widget", kWidgetIid, TKIND_DISPATCH, 0x11D0, 7, 0, 1, 7 + 7, 1},
        {"_Record", kRecordIid, TKIND_DISPATCH, 0x11D0, 3, 0, 1, 7 + 3, 1},
        // The IDL compiler takes no version for a dispinterface.
        {"__Widget", kWidgetEventsIid, TKIND_DISPATCH, 0x1010, 2, 0, 1, 7, 0},
        {"Widget", kWidgetClsid, TKIND_COCLASS, TYPEFLAG_FCANCREATE, 0, 0, 2, 0, 1},
        {"Record", kRecordClsid, TKIND_COCLASS, 0, 0, 0, 1, 0, 1},
        {"wexFLAGS", kFlagsGuid, TKIND_ENUM, 0, 0, 3, 0, 0, 1},
    };
    for (const AttrRow& row : rows) {
        // The rows share the same checks, so the trace tells which one failed.
        SCOPED_TRACE(row.name);
        ComPtr<ITypeInfo> info = Info(row.guid);
        ASSERT_TRUE(info);
        TYPEATTR* attr = nullptr;
        ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
        EXPECT_EQ(attr->guid, row.guid);
        EXPECT_EQ(attr->typekind, row.kind);
        EXPECT_EQ(attr->wTypeFlags, row.flags);
        EXPECT_EQ(attr->cFuncs, row.funcs);
        EXPECT_EQ(attr->cVars, row.vars);
        EXPECT_EQ(attr->cImplTypes, row.impls);
        EXPECT_EQ(attr->cbSizeVft, row.vtableSlots * sizeof(void*));
        EXPECT_EQ(attr->wMajorVerNum, row.major);
        EXPECT_EQ(attr->wMinorVerNum, 0);
        EXPECT_EQ(attr->lcid, 0u);
        EXPECT_EQ(attr->memidConstructor, MEMBERID_NIL);
        EXPECT_EQ(attr->memidDestructor, MEMBERID_NIL);
        info->ReleaseTypeAttr(attr);
    }
}

struct FuncRow {
    const char* name;
    MEMBERID memid;
    INVOKEKIND invkind;
    // Index in the vtable, not a byte offset. The dispinterface rows hold 0 here and their test
    // does not compare it.
    SHORT slot;
    // Runs parallel to paramTypes, one entry per parameter. The loops index both with the same
    // number, so the two lists of a row must be equally long.
    std::vector<USHORT> paramFlags;
    std::vector<std::string> paramTypes;
    const char* help;
};

TEST_F(TypeInfoTest, DualInterfaceMembersMatchTheIdl) {
    ComPtr<ITypeInfo> info = Info(kWidgetIid);
    ASSERT_TRUE(info);
    // The rows stand in the order of GetFuncDesc indexes. A property takes one row per accessor:
    // both IsRunning rows share the member id 0x68030000 but have slots 8 and 9.
    const FuncRow rows[] = {
        {"Start", 0x60030001, INVOKE_FUNC, 7, {}, {}, "Starts the widget"},
        {"IsRunning",
         0x68030000,
         INVOKE_PROPERTYGET,
         8,
         {0xA},
         {"PTR(BOOL)"},
         "Whether the widget runs"},
        {"IsRunning",
         0x68030000,
         INVOKE_PROPERTYPUT,
         9,
         {0x3},
         {"PTR(BOOL)"},
         "Whether the widget runs"},
        {"Stop", 0x60030006, INVOKE_FUNC, 10, {}, {}, "Stops the widget"},
        {"AddFolder",
         0x60030007,
         INVOKE_FUNC,
         11,
         {0x1, 0x3, 0x13},
         {"BSTR", "PTR(wexFLAGS)", "PTR(BOOL)"},
         "Adds a folder"},
        {"Accumulate",
         0x60030008,
         INVOKE_FUNC,
         12,
         {0x1, 0x3},
         {"I4", "PTR(I4)"},
         "Adds a number to a counter"},
        {"Describe",
         0x60030009,
         INVOKE_FUNC,
         13,
         {0x1, 0x1, 0x1, 0xA},
         {"VARIANT", "R8", "DISPATCH", "PTR(BSTR)"},
         "Describes its arguments"},
    };
    for (UINT i = 0; i < std::size(rows); ++i) {
        const FuncRow& row = rows[i];
        SCOPED_TRACE(row.name);
        FUNCDESC* func = nullptr;
        ASSERT_EQ(info->GetFuncDesc(i, &func), S_OK);
        EXPECT_EQ(func->memid, row.memid);
        EXPECT_EQ(func->invkind, row.invkind);
        EXPECT_EQ(func->funckind, FUNC_DISPATCH);
        EXPECT_EQ(func->callconv, CC_STDCALL);
        // oVft is a byte offset: slot 7 is 56 with 8-byte pointers. The cast keeps the product
        // signed like oVft; with a plain sizeof the comparison would mix signed and unsigned.
        EXPECT_EQ(func->oVft, row.slot * static_cast<SHORT>(sizeof(void*)));
        EXPECT_EQ(func->wFuncFlags, 0);
        // Members are described as they stand in the vtable, returning HRESULT, so the result of
        // the IsRunning getter counts as a parameter, PTR(BOOL).
        EXPECT_EQ(TypeText(info.get(), func->elemdescFunc.tdesc), "HRESULT");
        // Must stop the test on a mismatch, or the loop below could read past the end of
        // lprgelemdescParam.
        ASSERT_EQ(func->cParams, static_cast<SHORT>(row.paramFlags.size()));
        for (size_t p = 0; p < row.paramFlags.size(); ++p) {
            const ELEMDESC& param = func->lprgelemdescParam[p];
            EXPECT_EQ(param.paramdesc.wParamFlags, row.paramFlags[p]) << p;
            EXPECT_EQ(TypeText(info.get(), param.tdesc), row.paramTypes[p]) << p;
        }
        Bstr name;
        Bstr help;
        // Documentation is found by member id and not by index, so both IsRunning rows get the
        // same name and help text.
        ASSERT_EQ(info->GetDocumentation(row.memid, name.put(), help.put(), nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(Narrow(name.view()), row.name);
        EXPECT_EQ(Narrow(help.view()), row.help);
        info->ReleaseFuncDesc(func);
    }
    FUNCDESC* none = nullptr;
    // Seven functions have the indexes 0 to 6, so 7 is the first one out of range.
    EXPECT_EQ(info->GetFuncDesc(7, &none), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(TypeInfoTest, NamesOfAMemberIncludeItsParameters) {
    ComPtr<ITypeInfo> info = Info(kWidgetIid);
    ASSERT_TRUE(info);
    // One place more than the four names need, so a count of 4 cannot be just the capacity handed
    // back.
    BSTR names[5] = {};
    UINT count = 0;
    ASSERT_EQ(info->GetNames(0x60030007, names, 5, &count), S_OK);
    ASSERT_EQ(count, 4u);
    const char16_t* expected[] = {u"AddFolder", u"FolderName", u"Flags", u"Recurse"};
    for (UINT i = 0; i < count; ++i) {
        EXPECT_EQ(std::u16string_view(names[i]), expected[i]);
        // The strings returned by GetNames belong to the caller.
        SysFreeString(names[i]);
    }
    // An array that is too short is no error: the call fills the two places with the member and
    // its first parameter and reports 2.
    ASSERT_EQ(info->GetNames(0x60030007, names, 2, &count), S_OK);
    EXPECT_EQ(count, 2u);
    SysFreeString(names[0]);
    SysFreeString(names[1]);
    EXPECT_EQ(info->GetNames(0x1234, names, 5, &count), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(TypeInfoTest, GetIDsOfNamesIgnoresCaseAndNumbersParameters) {
    ComPtr<ITypeInfo> info = Info(kWidgetIid);
    ASSERT_TRUE(info);
    // The first name is the member and the rest are its parameters, which may come in a different
    // order than declared. The strings are not const because LPOLESTR points to writable
    // characters.
    std::u16string names[] = {u"addFOLDER", u"recurse", u"Flags"};
    LPOLESTR pointers[] = {names[0].data(), names[1].data(), names[2].data()};
    MEMBERID ids[3] = {};
    ASSERT_EQ(info->GetIDsOfNames(pointers, 3, ids), S_OK);
    EXPECT_EQ(ids[0], 0x60030007);
    // A parameter's id is its position counted from 0: FolderName 0, Flags 1, Recurse 2.
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], 1);

    std::u16string running = u"IsRunning";
    LPOLESTR one = running.data();
    // The free function over the type info has to give the same id as the type info's own method.
    ASSERT_EQ(DispGetIDsOfNames(info.get(), &one, 1, ids), S_OK);
    EXPECT_EQ(ids[0], 0x68030000);

    std::u16string missing = u"NoSuchMember";
    one = missing.data();
    EXPECT_EQ(info->GetIDsOfNames(&one, 1, ids), DISP_E_UNKNOWNNAME);
    // A name that is not found still has its id written, as MEMBERID_NIL, so the id from the call
    // before does not linger.
    EXPECT_EQ(ids[0], MEMBERID_NIL);

    names[1] = u"nosuchparam";
    EXPECT_EQ(info->GetIDsOfNames(pointers, 2, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 0x60030007);
    EXPECT_EQ(ids[1], MEMBERID_NIL);
}

TEST_F(TypeInfoTest, DualInterfaceReachesIDispatchAndIUnknown) {
    ComPtr<ITypeInfo> widget = Info(kWidgetIid);
    ASSERT_TRUE(widget);
    ComPtr<ITypeInfo> dispatch = RefOfImpl(widget.get(), 0);
    ASSERT_TRUE(dispatch);
    EXPECT_EQ(NameOf(dispatch.get()), "IDispatch");
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(dispatch->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, IID_IDispatch);
    EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
    // Counts the functions IDispatch adds itself, while the vtable size includes the three of
    // IUnknown: 3 + 4 = 7 slots.
    EXPECT_EQ(attr->cFuncs, 4);
    EXPECT_EQ(attr->cbSizeVft, 7 * sizeof(void*));
    EXPECT_EQ(attr->cImplTypes, 1);
    dispatch->ReleaseTypeAttr(attr);
    FUNCDESC* invoke = nullptr;
    // Index 3 is the fourth function of IDispatch, and with three inherited slots before it lands
    // in slot 6.
    ASSERT_EQ(dispatch->GetFuncDesc(3, &invoke), S_OK);
    EXPECT_EQ(invoke->oVft, 6 * static_cast<SHORT>(sizeof(void*)));
    EXPECT_EQ(invoke->cParams, 8);
    dispatch->ReleaseFuncDesc(invoke);

    ComPtr<ITypeLib> stdole;
    // The reference leads out of the test library: IDispatch is described in stdole, version 2.
    // The null argument says that the index is not wanted.
    ASSERT_EQ(dispatch->GetContainingTypeLib(stdole.put(), nullptr), S_OK);
    TLIBATTR* libAttr = nullptr;
    ASSERT_EQ(stdole->GetLibAttr(&libAttr), S_OK);
    EXPECT_EQ(libAttr->guid, LIBID_STDOLE2);
    EXPECT_EQ(libAttr->wMajorVerNum, 2);
    stdole->ReleaseTLibAttr(libAttr);

    ComPtr<ITypeInfo> unknown = RefOfImpl(dispatch.get(), 0);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(NameOf(unknown.get()), "IUnknown");
    ASSERT_EQ(unknown->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->cFuncs, 3);
    EXPECT_EQ(attr->cbSizeVft, 3 * sizeof(void*));
    // IUnknown ends the chain, so there is no further base to ask for.
    EXPECT_EQ(attr->cImplTypes, 0);
    unknown->ReleaseTypeAttr(attr);
}

TEST_F(TypeInfoTest, DualInterfaceOffersItsVtableView) {
    ComPtr<ITypeInfo> widget = Info(kWidgetIid);
    ASSERT_TRUE(widget);
    // Index -1 asks a dual interface for its other description, the one seen as a plain vtable
    // interface.
    ComPtr<ITypeInfo> vtable = RefOfImpl(widget.get(), static_cast<UINT>(-1));
    ASSERT_TRUE(vtable);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(vtable->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
    // Both views carry the same GUID and type flags; the kind tells them apart, TKIND_INTERFACE
    // here and TKIND_DISPATCH for the other.
    EXPECT_EQ(attr->guid, kWidgetIid);
    EXPECT_EQ(attr->wTypeFlags, 0x11D0);
    EXPECT_EQ(attr->cFuncs, 7);
    EXPECT_EQ(attr->cbSizeVft, 14 * sizeof(void*));
    vtable->ReleaseTypeAttr(attr);
    FUNCDESC* func = nullptr;
    // Function 4 is AddFolder, in slot 7 + 4 = 11 as in the dispatch view, but here it is a
    // FUNC_PUREVIRTUAL.
    ASSERT_EQ(vtable->GetFuncDesc(4, &func), S_OK);
    EXPECT_EQ(func->funckind, FUNC_PUREVIRTUAL);
    EXPECT_EQ(func->oVft, 11 * static_cast<SHORT>(sizeof(void*)));
    EXPECT_EQ(func->cParams, 3);
    vtable->ReleaseFuncDesc(func);
    // The temporary ComPtr lives until the end of the full expression, so the raw pointer stays
    // valid while NameOf runs.
    EXPECT_EQ(NameOf(RefOfImpl(vtable.get(), 0).get()), "IDispatch");
    UINT index = 0;
    ASSERT_EQ(vtable->GetContainingTypeLib(nullptr, &index), S_OK);
    EXPECT_EQ(index, 0u);

    HREFTYPE href = 0;
    // The vtable view has no further view of itself, and a pure dispinterface has none either.
    EXPECT_EQ(vtable->GetRefTypeOfImplType(static_cast<UINT>(-1), &href), TYPE_E_ELEMENTNOTFOUND);
    ComPtr<ITypeInfo> events = Info(kWidgetEventsIid);
    EXPECT_EQ(events->GetRefTypeOfImplType(static_cast<UINT>(-1), &href), TYPE_E_ELEMENTNOTFOUND);
}

TEST_F(TypeInfoTest, DispinterfaceMembersMatchTheIdl) {
    ComPtr<ITypeInfo> events = Info(kWidgetEventsIid);
    ASSERT_TRUE(events);
    EXPECT_EQ(NameOf(RefOfImpl(events.get(), 0).get()), "IDispatch");
    const FuncRow rows[] = {
        {"Changed", 1, INVOKE_FUNC, 0, {0x3}, {"PTR(PTR(_Record))"}, "Raised with a record"},
        {"Scanned", 2, INVOKE_FUNC, 0, {0x1}, {"BSTR"}, "Raised with a folder"},
    };
    for (UINT i = 0; i < std::size(rows); ++i) {
        const FuncRow& row = rows[i];
        SCOPED_TRACE(row.name);
        FUNCDESC* func = nullptr;
        ASSERT_EQ(events->GetFuncDesc(i, &func), S_OK);
        EXPECT_EQ(func->memid, row.memid);
        EXPECT_EQ(func->funckind, FUNC_DISPATCH);
        // Members of a dispinterface return VOID, where those of the dual interface return
        // HRESULT.
        EXPECT_EQ(TypeText(events.get(), func->elemdescFunc.tdesc), "VOID");
        ASSERT_EQ(func->cParams, 1);
        EXPECT_EQ(func->lprgelemdescParam[0].paramdesc.wParamFlags, row.paramFlags[0]);
        // Changed passes a pointer to an object pointer, so the text unwraps two pointers before
        // it names the interface.
        EXPECT_EQ(TypeText(events.get(), func->lprgelemdescParam[0].tdesc), row.paramTypes[0]);
        Bstr help;
        ASSERT_EQ(events->GetDocumentation(row.memid, nullptr, help.put(), nullptr, nullptr), S_OK);
        EXPECT_EQ(Narrow(help.view()), row.help);
        events->ReleaseFuncDesc(func);
    }
}

TEST_F(TypeInfoTest, CoclassesNameTheirDefaultAndSourceInterfaces) {
    struct Impl {
        GUID coclass;
        UINT index;
        const char* name;
        INT flags;
    };
    // Widget has two defaults, one for the interface it implements and one for the events it
    // raises; FSOURCE marks the second.
    const Impl rows[] = {
        {kWidgetClsid, 0, "_Widget", IMPLTYPEFLAG_FDEFAULT},
        {kWidgetClsid, 1, "__Widget", IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE},
        {kRecordClsid, 0, "_Record", IMPLTYPEFLAG_FDEFAULT},
    };
    for (const Impl& row : rows) {
        SCOPED_TRACE(row.name);
        ComPtr<ITypeInfo> coclass = Info(row.coclass);
        ASSERT_TRUE(coclass);
        // Starts at a value that no row expects, so an output left unwritten shows up as a
        // failure.
        INT flags = -1;
        ASSERT_EQ(coclass->GetImplTypeFlags(row.index, &flags), S_OK);
        EXPECT_EQ(flags, row.flags);
        EXPECT_EQ(NameOf(RefOfImpl(coclass.get(), row.index).get()), row.name);
    }
    ComPtr<ITypeInfo> record = Info(kRecordClsid);
    INT flags = 0;
    EXPECT_EQ(record->GetImplTypeFlags(1, &flags), TYPE_E_ELEMENTNOTFOUND);
    ComPtr<ITypeInfo> instance;
    // An instance can be made from a coclass description, and _Widget describes an interface.
    EXPECT_EQ(Info(kWidgetIid)
                  ->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(instance.put())),
              TYPE_E_WRONGTYPEKIND);
}

TEST_F(TypeInfoTest, EnumerationConstantsAndHelpString) {
    ComPtr<ITypeInfo> flags = Info(kFlagsGuid);
    ASSERT_TRUE(flags);
    Bstr help;
    // MEMBERID_NIL asks for the documentation of the type itself and not of a member.
    ASSERT_EQ(flags->GetDocumentation(MEMBERID_NIL, nullptr, help.put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(help, u"Widget flags");
    const struct {
        const char* name;
        LONG value;
    } rows[] = {{"WEX_FIRST", 1}, {"WEX_SECOND", 2}, {"WEX_HIGH", 0x100}};
    for (UINT i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        VARDESC* var = nullptr;
        ASSERT_EQ(flags->GetVarDesc(i, &var), S_OK);
        EXPECT_EQ(var->varkind, VAR_CONST);
        // The value is behind a pointer, so a missing one must end the test before the next lines
        // read it.
        ASSERT_NE(var->lpvarValue, nullptr);
        EXPECT_EQ(var->lpvarValue->vt, VT_I4);
        EXPECT_EQ(var->lpvarValue->lVal, rows[i].value);
        EXPECT_EQ(NameOf(flags.get(), var->memid), rows[i].name);
        BSTR name = nullptr;
        UINT count = 0;
        // A constant has no parameters, so one place is enough for its names.
        ASSERT_EQ(flags->GetNames(var->memid, &name, 1, &count), S_OK);
        EXPECT_EQ(count, 1u);
        SysFreeString(name);
        flags->ReleaseVarDesc(var);
    }
    VARDESC* none = nullptr;
    EXPECT_EQ(flags->GetVarDesc(3, &none), TYPE_E_ELEMENTNOTFOUND);
}

TEST(StandaloneTypeLib, CopiedBaseInterfacesResolveInsideTheLibrary) {
    ComPtr<ITypeLib> lib = LoadTestLib(COMRT_STANDALONE_TLB);
    ASSERT_TRUE(lib);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->wMajorVerNum, 2);
    EXPECT_EQ(attr->wMinorVerNum, 3);
    const GUID scaler = {
        0x5b7c3a10, 0x8f2e, 0x4d61, {0x9a, 0x35, 0x2c, 0x0e, 0x7d, 0x4b, 0x1b, 0x02}};
    ComPtr<ITypeInfo> info = TypeInfoOf(lib.get(), scaler);
    ASSERT_TRUE(info);
    HREFTYPE href = 0;
    ASSERT_EQ(info->GetRefTypeOfImplType(0, &href), S_OK);
    ComPtr<ITypeInfo> dispatch;
    ASSERT_EQ(info->GetRefTypeInfo(href, dispatch.put()), S_OK);
    EXPECT_EQ(NameOf(dispatch.get()), "IDispatch");
    ComPtr<ITypeLib> container;
    ASSERT_EQ(dispatch->GetContainingTypeLib(container.put(), nullptr), S_OK);
    // Compares object identity: this library carries its own IDispatch, so the reference must not
    // lead to another library, as it does for _Widget.
    EXPECT_EQ(container.get(), lib.get());

    FUNCDESC* func = nullptr;
    ASSERT_EQ(info->GetFuncDesc(0, &func), S_OK);
    ASSERT_EQ(func->cParams, 3);
    // Refers into func, so it must not be used after ReleaseFuncDesc.
    const PARAMDESC& factor = func->lprgelemdescParam[1].paramdesc;
    EXPECT_EQ(factor.wParamFlags, PARAMFLAG_FIN | PARAMFLAG_FOPT | PARAMFLAG_FHASDEFAULT);
    // The default value hangs on this pointer, which is meaningful when PARAMFLAG_FHASDEFAULT is
    // set.
    ASSERT_NE(factor.pparamdescex, nullptr);
    EXPECT_EQ(factor.pparamdescex->varDefaultValue.vt, VT_I4);
    EXPECT_EQ(factor.pparamdescex->varDefaultValue.lVal, 7);
    info->ReleaseFuncDesc(func);
}

} // namespace
