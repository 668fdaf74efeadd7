// The type library as built and as embedded in the module, read back through LoadTypeLib and
// checked against the published contract, row by row.
#include "type_listing.h"
#include "wine_difference.h"

#include "contract/wexmoor_interfaces.h"

#include <comrt/cpp/bstr.h>
#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/utf.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using wex::test::TypeDescText;
using wex::test::Utf8;

#ifdef _WIN32
// The library as regsvr32 registered it, found through the registry.
constexpr const char* kRegistered = "registered";
#endif

// A failed load is a non-fatal failure here and returns a null pointer, which SetUp turns into a
// fatal one.
comrt::ComPtr<ITypeLib> Load(const char* path) {
    comrt::ComPtr<ITypeLib> library;
#ifdef _WIN32
    // The string view makes this a comparison of characters; comparing the two pointers would
    // depend on how literals are merged.
    if (std::string_view(path) == kRegistered) {
        // Asks for version 1.0 in the neutral locale, the same numbers that LibraryAttributes
        // expects.
        EXPECT_EQ(LoadRegTypeLib(LIBID_Wexmoor, 1, 0, 0, library.put()), S_OK);
        return library;
    }
#endif
    const std::basic_string<OLECHAR> wide = comrt::Utf8ToUtf16(path);
    EXPECT_EQ(LoadTypeLib(wide.c_str(), library.put()), S_OK) << path;
    return library;
}

// Holds a TYPEATTR for the life of the object and gives it back to the ITypeInfo it came from. The
// info is a plain pointer, so the caller's reference has to outlive this object, and a copy would
// release the same block twice. In the form `Attr(x)->field` the block lives until the end of the
// full expression: copy the field, do not keep a pointer into it.
struct Attr {
    ITypeInfo* info;
    TYPEATTR* attr = nullptr;
    explicit Attr(ITypeInfo* i) : info(i) { EXPECT_EQ(info->GetTypeAttr(&attr), S_OK); }
    ~Attr() {
        if (attr != nullptr) {
            info->ReleaseTypeAttr(attr);
        }
    }
    const TYPEATTR* operator->() const { return attr; }
};

// Without an id this is the name of the type itself. A failed call is reported and gives an empty
// string, so the test carries on to its next check.
std::string Name(ITypeInfo* info, MEMBERID id = MEMBERID_NIL) {
    BSTR name = nullptr;
    EXPECT_EQ(info->GetDocumentation(id, &name, nullptr, nullptr, nullptr), S_OK);
    std::string text = Utf8(name);
    SysFreeString(name);
    return text;
}

// Same pattern as Name, but for the help string; the id has no default because the tests ask for
// help strings of members only.
std::string Doc(ITypeInfo* info, MEMBERID id) {
    BSTR doc = nullptr;
    EXPECT_EQ(info->GetDocumentation(id, nullptr, &doc, nullptr, nullptr), S_OK);
    std::string text = Utf8(doc);
    SysFreeString(doc);
    return text;
}

// Runs each test once for every source in the instantiations at the end of the file, so an
// expectation here has to hold for the standalone library, for the module's resource and, on
// Windows, for the registered library.
class TypeLibrary : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        library_ = Load(GetParam());
        // A fatal failure in SetUp keeps the test body from running, so the tests use library_
        // without checking it.
        ASSERT_TRUE(library_);
    }
    // Returns null after a non-fatal failure if the library has no such type; callers assert on
    // the result before they use it.
    comrt::ComPtr<ITypeInfo> Type(REFGUID guid) {
        comrt::ComPtr<ITypeInfo> info;
        EXPECT_EQ(library_->GetTypeInfoOfGuid(guid, info.put()), S_OK);
        return info;
    }
    // The vtable view of a dual interface.
    comrt::ComPtr<ITypeInfo> VtableOf(REFGUID guid) {
        // Starts from the dispatch view, which is what the library returns for the GUID of a dual
        // interface.
        comrt::ComPtr<ITypeInfo> info = Type(guid);
        HREFTYPE href = 0;
        comrt::ComPtr<ITypeInfo> vtable;
        // Index -1 is the special index for the other half of a dual interface. It is not a
        // position among the implemented types and makes sense only for a type with the dual flag.
        EXPECT_EQ(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &href), S_OK);
        EXPECT_EQ(info->GetRefTypeInfo(href, vtable.put()), S_OK);
        return vtable;
    }
    comrt::ComPtr<ITypeLib> library_;
};

TEST_P(TypeLibrary, LibraryAttributes) {
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(library_->GetLibAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_Wexmoor));
    EXPECT_EQ(attr->lcid, 0u);
    EXPECT_EQ(attr->syskind, SYS_WIN32);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    // Bits that the system's reader adds on load are masked out first, so what is left are the
    // stored flags, and these have to be 0.
    EXPECT_EQ(attr->wLibFlags & ~wex::test::kLibFlagsAddedOnLoad, 0);
    library_->ReleaseTLibAttr(attr);

    BSTR name = nullptr;
    BSTR doc = nullptr;
    // Starts at a value other than the expected 0, so the check below fails if the call leaves it
    // untouched.
    DWORD context = 99;
    BSTR helpFile = nullptr;
    ASSERT_EQ(library_->GetDocumentation(-1, &name, &doc, &context, &helpFile), S_OK);
    EXPECT_EQ(Utf8(name), "Wexmoor");
    EXPECT_EQ(Utf8(doc), "File Change Notification Component");
    EXPECT_EQ(context, 0u);
    EXPECT_EQ(Utf8(helpFile), "");
    SysFreeString(name);
    SysFreeString(doc);
    SysFreeString(helpFile);
}

// The position in the table is part of the expectation: row i is compared with type i, so a
// reordered library fails even when it holds the same types.
TEST_P(TypeLibrary, SevenTypesInOrderWithTheirGuidsFlagsAndVersions) {
    const struct {
        const char* name;
        TYPEKIND kind;
        const GUID* guid;
        WORD flags;
    } expected[] = {
        {"_FileChangeNotification", TKIND_DISPATCH, &IID__FileChangeNotification, 0x11D0},
        {"FileChangeNotification", TKIND_COCLASS, &CLSID_FileChangeNotification, 0x2},
        {"_ChangedFileInfo", TKIND_DISPATCH, &IID__ChangedFileInfo, 0x11D0},
        {"ChangedFileInfo", TKIND_COCLASS, &CLSID_ChangedFileInfo, 0x0},
        {"__FileChangeNotification", TKIND_DISPATCH, &DIID___FileChangeNotification, 0x1090},
        {"wxmNOTIFY_FLAGS", TKIND_ENUM, &GUID_wxmNOTIFY_FLAGS, 0x0},
        {"wxmFILE_ATTRIBUTES", TKIND_ENUM, &GUID_wxmFILE_ATTRIBUTES, 0x0},
    };
    // Fatal, because the loop below reads the library at the indices of the table.
    ASSERT_EQ(library_->GetTypeInfoCount(), std::size(expected));
    for (UINT i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        comrt::ComPtr<ITypeInfo> info;
        ASSERT_EQ(library_->GetTypeInfo(i, info.put()), S_OK);
        // Not a real kind, so a call that leaves it unset cannot match a row.
        TYPEKIND kind = TKIND_MAX;
        EXPECT_EQ(library_->GetTypeInfoType(i, &kind), S_OK);
        EXPECT_EQ(kind, expected[i].kind);
        EXPECT_EQ(Name(info.get()), expected[i].name);
        const Attr attr(info.get());
        EXPECT_TRUE(IsEqualGUID(attr->guid, *expected[i].guid));
        EXPECT_EQ(attr->typekind, expected[i].kind);
        // Only rows with the dual bit 0x40 are adjusted. On Windows the automation bit 0x100 is
        // left out of the dispatch view, so 0x11D0 is expected as 0x10D0; elsewhere the mask is 0
        // and 0x11D0 stands. 0x1090 has no dual bit and is compared as written.
        const WORD left = (expected[i].flags & TYPEFLAG_FDUAL) != 0
                              ? wex::test::kFlagsLeftOutOfDualDispatchView
                              : WORD{0};
        EXPECT_EQ(attr->wTypeFlags, expected[i].flags & ~left);
        EXPECT_EQ(attr->wMajorVerNum, 1);
        EXPECT_EQ(attr->wMinorVerNum, 0);
    }
}

TEST_P(TypeLibrary, CoclassesNameTheirDefaultAndSourceInterfaces) {
    const struct {
        const GUID* coclass;
        // Interface name and flags in declaration order: 0x1 marks the default interface, and 0x3
        // adds the source bit 0x2 for the default event interface.
        std::vector<std::pair<std::string, INT>> impls;
    } expected[] = {
        {&CLSID_FileChangeNotification,
         {{"_FileChangeNotification", 0x1}, {"__FileChangeNotification", 0x3}}},
        {&CLSID_ChangedFileInfo, {{"_ChangedFileInfo", 0x1}}},
    };
    for (const auto& row : expected) {
        comrt::ComPtr<ITypeInfo> info = Type(*row.coclass);
        ASSERT_TRUE(info);
        SCOPED_TRACE(Name(info.get()));
        ASSERT_EQ(Attr(info.get())->cImplTypes, row.impls.size());
        for (UINT i = 0; i < row.impls.size(); ++i) {
            HREFTYPE href = 0;
            comrt::ComPtr<ITypeInfo> ref;
            // Starts at -1, which no row expects.
            INT flags = -1;
            ASSERT_EQ(info->GetRefTypeOfImplType(i, &href), S_OK);
            ASSERT_EQ(info->GetRefTypeInfo(href, ref.put()), S_OK);
            EXPECT_EQ(Name(ref.get()), row.impls[i].first);
            ASSERT_EQ(info->GetImplTypeFlags(i, &flags), S_OK);
            EXPECT_EQ(flags, row.impls[i].second);
        }
    }
}

// The name stays empty for the parameter of a property accessor, where CheckVtable does not
// compare it.
struct Param {
    std::string name;
    std::string type;
    USHORT flags;
};

// One expected vtable entry. The slot counts from 0 at the start of the whole vtable, so the seven
// inherited IUnknown and IDispatch methods take 0 to 6 and the first own method is 7.
struct Member {
    int slot;
    const char* name;
    INVOKEKIND invkind;
    DISPID id;
    std::vector<Param> params;
    const char* doc;
};

// Wine's oleaut32 gives the vtable size of a 32-bit library as stored, four bytes a slot, even
// in a 64-bit process; `wineVtableSize` tells when the size read is that.
void CheckVtable(ITypeInfo* vtable, const std::vector<Member>& members, int firstSlot,
                 bool& wineVtableSize) {
    // The assertions below leave only this function, not the test that called it. Its reference
    // argument then keeps the value the caller gave it unless the size check has already run.
    const Attr attr(vtable);
    EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
    ASSERT_EQ(attr->cFuncs, members.size());
    // Inherited slots count as well: 7 plus 5 members make 12 slots, which is 48 bytes at 4 bytes
    // a slot and 96 at 8.
    const size_t slots = firstSlot + members.size();
    // All three conditions are needed, so a wrong size under Wine that is not exactly 4 bytes a
    // slot still fails below. In a 32-bit process the two sizes coincide and there is nothing to
    // except.
    wineVtableSize =
        wex::test::RunningUnderWine() && sizeof(void*) != 4 && attr->cbSizeVft == slots * 4;
    if (!wineVtableSize) {
        EXPECT_EQ(attr->cbSizeVft, slots * sizeof(void*));
    }
    for (UINT i = 0; i < members.size(); ++i) {
        const Member& m = members[i];
        SCOPED_TRACE(m.name);
        FUNCDESC* func = nullptr;
        ASSERT_EQ(vtable->GetFuncDesc(i, &func), S_OK);
        // The offset is in bytes and scales with the pointer size of the process: slot 7 is at 28
        // in a 32-bit process and at 56 in a 64-bit one.
        EXPECT_EQ(func->oVft, static_cast<SHORT>(m.slot * static_cast<int>(sizeof(void*))));
        EXPECT_EQ(func->memid, m.id);
        EXPECT_EQ(func->invkind, m.invkind);
        EXPECT_EQ(func->funckind, FUNC_PUREVIRTUAL);
        EXPECT_EQ(func->callconv, CC_STDCALL);
        EXPECT_EQ(func->wFuncFlags, 0);
        EXPECT_EQ(TypeDescText(vtable, func->elemdescFunc.tdesc), "HRESULT");
        EXPECT_EQ(Name(vtable, func->memid), m.name);
        EXPECT_EQ(Doc(vtable, func->memid), m.doc);
        // Fatal, because the loop below indexes the expected parameters by the function's own
        // count.
        ASSERT_EQ(func->cParams, static_cast<SHORT>(m.params.size()));
        BSTR names[8] = {};
        UINT count = 0;
        // A property put's names are those of its get; ask for the parameters through the
        // function's own description instead.
        for (SHORT p = 0; p < func->cParams; ++p) {
            EXPECT_EQ(TypeDescText(vtable, func->lprgelemdescParam[p].tdesc), m.params[p].type);
            EXPECT_EQ(func->lprgelemdescParam[p].paramdesc.wParamFlags, m.params[p].flags);
        }
        if (m.invkind == INVOKE_FUNC) {
            // Eight entries are enough for the longest row, AddWatchFolder, which needs four: its
            // own name and three parameters.
            ASSERT_EQ(vtable->GetNames(func->memid, names, 8, &count), S_OK);
            ASSERT_EQ(count, m.params.size() + 1);
            // Entry 0 is the function's name, already compared through Name above, so name n
            // belongs to parameter n - 1.
            for (UINT n = 1; n < count; ++n) {
                EXPECT_EQ(Utf8(names[n]), m.params[n - 1].name);
            }
            for (UINT n = 0; n < count; ++n) {
                SysFreeString(names[n]);
            }
        }
        vtable->ReleaseFuncDesc(func);
    }
}

TEST_P(TypeLibrary, FileChangeNotificationSlotsSevenToEleven) {
    // Shared by the get and the put of IsRunning: both have the id 0x68030000, and documentation
    // is looked up by id, so they cannot differ in name or help string.
    const char* const running = "Indicates whether the object is currently watching any folders";
    const std::vector<Member> members = {
        {7,
         "StartWatch",
         INVOKE_FUNC,
         0x60030001,
         {},
         "Gathers a list of all files in specified folders and starts the watch"},
        {8, "IsRunning", INVOKE_PROPERTYGET, 0x68030000, {{"", "VARIANT_BOOL*", 0xA}}, running},
        {9, "IsRunning", INVOKE_PROPERTYPUT, 0x68030000, {{"", "VARIANT_BOOL*", 0x3}}, running},
        {10, "EndWatch", INVOKE_FUNC, 0x60030006, {}, "Terminates all current watches"},
        {11,
         "AddWatchFolder",
         INVOKE_FUNC,
         0x60030007,
         {{"FolderName", "BSTR", 0x1},
          {"WatchFlags", "wxmNOTIFY_FLAGS*", 0x3},
          {"IncludeSubFolders", "VARIANT_BOOL*", 0x13}},
         "Adds a folder to list of folders to be watched"},
    };
    comrt::ComPtr<ITypeInfo> vtable = VtableOf(IID__FileChangeNotification);
    ASSERT_TRUE(vtable);
    bool wineVtableSize = false;
    // 7 is the first slot after IDispatch; together with the number of rows it gives the expected
    // vtable size.
    CheckVtable(vtable.get(), members, 7, wineVtableSize);

    // No default value is recorded for the optional argument.
    FUNCDESC* func = nullptr;
    // Index 4 is AddWatchFolder, the fifth row, and its parameter 2 is IncludeSubFolders, whose
    // flags 0x13 mark it optional.
    ASSERT_EQ(vtable->GetFuncDesc(4, &func), S_OK);
    EXPECT_EQ(func->lprgelemdescParam[2].paramdesc.wParamFlags & PARAMFLAG_FHASDEFAULT, 0);
    vtable->ReleaseFuncDesc(func);
    // Comes last so that the other checks have already run. A failure recorded earlier still makes
    // the test fail; the skip shows only when the vtable size was the sole difference.
    if (wineVtableSize) {
        GTEST_SKIP() << "expected difference: Wine's oleaut32 gives a 32-bit library's vtable "
                        "size as stored (4 bytes a slot) in a 64-bit process";
    }
}

TEST_P(TypeLibrary, ChangedFileInfoSlotsSevenToFourteen) {
    // Ids run against the slots: the low digit is 14 minus the slot, from 7 for AttributesString
    // in slot 7 down to 0 for Size in slot 14. A new row in the middle would break that pattern.
    const std::vector<Member> members = {
        {7,
         "AttributesString",
         INVOKE_PROPERTYGET,
         0x68030007,
         {{"", "BSTR*", 0xA}},
         "Returns the file's system attributes as a concatenated string"},
        {8,
         "Name",
         INVOKE_PROPERTYGET,
         0x68030006,
         {{"", "BSTR*", 0xA}},
         "Returns the name of the specified file"},
        {9,
         "Path",
         INVOKE_PROPERTYGET,
         0x68030005,
         {{"", "BSTR*", 0xA}},
         "Returns the path (including a trailing backslash) of the specified file"},
        {10,
         "Attributes",
         INVOKE_PROPERTYGET,
         0x68030004,
         {{"", "long*", 0xA}},
         "Returns the file's system attributes as a long integer"},
        {11,
         "TimeCreated",
         INVOKE_PROPERTYGET,
         0x68030003,
         {{"", "VARIANT*", 0xA}},
         "Returns the time when the file was created"},
        {12,
         "TimeLastAccessed",
         INVOKE_PROPERTYGET,
         0x68030002,
         {{"", "VARIANT*", 0xA}},
         "Returns the time when the file was last accessed"},
        {13,
         "TimeLastWritten",
         INVOKE_PROPERTYGET,
         0x68030001,
         {{"", "VARIANT*", 0xA}},
         "Returns the time when the file was last written to"},
        {14,
         "Size",
         INVOKE_PROPERTYGET,
         0x68030000,
         {{"", "long*", 0xA}},
         "Returns the size of the file in bytes"},
    };
    comrt::ComPtr<ITypeInfo> vtable = VtableOf(IID__ChangedFileInfo);
    ASSERT_TRUE(vtable);
    bool wineVtableSize = false;
    // Seven inherited slots and eight properties make 15, so 120 bytes are expected in a 64-bit
    // process and 60 is the size that counts as Wine's.
    CheckVtable(vtable.get(), members, 7, wineVtableSize);
    if (wineVtableSize) {
        GTEST_SKIP() << "expected difference: Wine's oleaut32 gives a 32-bit library's vtable "
                        "size as stored (4 bytes a slot) in a 64-bit process";
    }
}

TEST_P(TypeLibrary, DualInterfacesDeriveFromIDispatch) {
    for (const GUID* iid : {&IID__FileChangeNotification, &IID__ChangedFileInfo}) {
        comrt::ComPtr<ITypeInfo> vtable = VtableOf(*iid);
        ASSERT_TRUE(vtable);
        SCOPED_TRACE(Name(vtable.get()));
        // Compared without the mask used for the type table, because the automation flag is left
        // out of the dispatch view only and this is the vtable view.
        EXPECT_EQ(Attr(vtable.get())->wTypeFlags, 0x11D0);
        HREFTYPE href = 0;
        comrt::ComPtr<ITypeInfo> base;
        // On the vtable view, index 0 is the base interface, unlike index -1 on the dispatch view,
        // which leads to the vtable view itself.
        ASSERT_EQ(vtable->GetRefTypeOfImplType(0, &href), S_OK);
        ASSERT_EQ(vtable->GetRefTypeInfo(href, base.put()), S_OK);
        EXPECT_TRUE(IsEqualGUID(Attr(base.get())->guid, IID_IDispatch));
    }
}

// The members are called through Invoke alone, so their kind is FUNC_DISPATCH and they return
// void, where the vtable views have FUNC_PUREVIRTUAL and HRESULT.
TEST_P(TypeLibrary, EventInterfaceIsAPureDispinterface) {
    comrt::ComPtr<ITypeInfo> events = Type(DIID___FileChangeNotification);
    ASSERT_TRUE(events);
    const struct {
        const char* name;
        DISPID id;
        Param param;
        const char* doc;
    } expected[] = {
        {"ChangeOccured",
         1,
         {"cfi", "_ChangedFileInfo**", 0x3},
         "Event raised with the information about the file changed in the watched folder"},
        {"ScanStatus",
         2,
         {"FolderName", "BSTR", 0x1},
         "Event raised when the object traverses folders to gather file information"},
    };
    ASSERT_EQ(Attr(events.get())->cFuncs, std::size(expected));
    for (UINT i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].name);
        FUNCDESC* func = nullptr;
        ASSERT_EQ(events->GetFuncDesc(i, &func), S_OK);
        EXPECT_EQ(func->memid, expected[i].id);
        EXPECT_EQ(func->funckind, FUNC_DISPATCH);
        EXPECT_EQ(func->invkind, INVOKE_FUNC);
        EXPECT_EQ(func->wFuncFlags, 0);
        EXPECT_EQ(TypeDescText(events.get(), func->elemdescFunc.tdesc), "void");
        // Fatal, because parameter 0 is read next; it also fixes the size of the name array at
        // two, the event and its one argument.
        ASSERT_EQ(func->cParams, 1);
        EXPECT_EQ(TypeDescText(events.get(), func->lprgelemdescParam[0].tdesc),
                  expected[i].param.type);
        EXPECT_EQ(func->lprgelemdescParam[0].paramdesc.wParamFlags, expected[i].param.flags);
        BSTR names[2] = {};
        UINT count = 0;
        ASSERT_EQ(events->GetNames(func->memid, names, 2, &count), S_OK);
        ASSERT_EQ(count, 2u);
        EXPECT_EQ(Utf8(names[0]), expected[i].name);
        EXPECT_EQ(Utf8(names[1]), expected[i].param.name);
        SysFreeString(names[0]);
        SysFreeString(names[1]);
        EXPECT_EQ(Doc(events.get(), func->memid), expected[i].doc);
        events->ReleaseFuncDesc(func);
    }
}

// Members are compared by position, name, value and help string.
TEST_P(TypeLibrary, EnumerationsWithValuesAndMemberHelpStrings) {
    const struct {
        const GUID* guid;
        std::vector<std::pair<std::string, LONG>> members;
    } expected[] = {
        {&GUID_wxmNOTIFY_FLAGS,
         {{"FILE_NOTIFY_CHANGE_FILE_NAME", 1},
          {"FILE_NOTIFY_CHANGE_DIR_NAME", 2},
          {"FILE_NOTIFY_CHANGE_ATTRIBUTES", 4},
          {"FILE_NOTIFY_CHANGE_SIZE", 8},
          {"FILE_NOTIFY_CHANGE_LAST_WRITE", 0x10},
          {"FILE_NOTIFY_CHANGE_SECURITY", 0x100}}},
        {&GUID_wxmFILE_ATTRIBUTES,
         {{"FILE_ATTRIBUTE_READONLY", 1},
          {"FILE_ATTRIBUTE_HIDDEN", 2},
          {"FILE_ATTRIBUTE_SYSTEM", 4},
          {"FILE_ATTRIBUTE_DIRECTORY", 0x10},
          {"FILE_ATTRIBUTE_ARCHIVE", 0x20},
          {"FILE_ATTRIBUTE_NORMAL", 0x80},
          {"FILE_ATTRIBUTE_TEMPORARY", 0x100},
          {"FILE_ATTRIBUTE_COMPRESSED", 0x800}}},
    };
    for (const auto& row : expected) {
        comrt::ComPtr<ITypeInfo> info = Type(*row.guid);
        ASSERT_TRUE(info);
        SCOPED_TRACE(Name(info.get()));
        ASSERT_EQ(Attr(info.get())->cVars, row.members.size());
        for (UINT i = 0; i < row.members.size(); ++i) {
            VARDESC* var = nullptr;
            ASSERT_EQ(info->GetVarDesc(i, &var), S_OK);
            EXPECT_EQ(var->varkind, VAR_CONST);
            EXPECT_EQ(Name(info.get(), var->memid), row.members[i].first);
            // The help string has to equal the member's own name. The library before the post-pass
            // has an empty one here, so this check also shows that the pass has run.
            EXPECT_EQ(Doc(info.get(), var->memid), row.members[i].first);
            // Fatal, because the conversion below reads through this pointer.
            ASSERT_NE(var->lpvarValue, nullptr);
            VARIANT value;
            VariantInit(&value);
            // Converting a copy to VT_I4 makes the check depend on the value and not on the
            // integer type it is stored in. The result owns no memory, so it needs no
            // VariantClear.
            ASSERT_EQ(VariantChangeType(&value, var->lpvarValue, 0, VT_I4), S_OK);
            EXPECT_EQ(value.lVal, row.members[i].second);
            info->ReleaseVarDesc(var);
        }
    }
}

TEST_P(TypeLibrary, NoMemberIsHiddenRestrictedBindableOrDefault) {
    for (const GUID* guid :
         {&IID__FileChangeNotification, &IID__ChangedFileInfo, &DIID___FileChangeNotification}) {
        comrt::ComPtr<ITypeInfo> info = Type(*guid);
        ASSERT_TRUE(info);
        // The count is copied out because the temporary Attr releases its block at the end of this
        // statement.
        const WORD count = Attr(info.get())->cFuncs;
        for (UINT i = 0; i < count; ++i) {
            FUNCDESC* func = nullptr;
            ASSERT_EQ(info->GetFuncDesc(i, &func), S_OK);
            // Id 0 is DISPID_VALUE, which would make the member the default one.
            EXPECT_NE(func->memid, 0) << Name(info.get(), func->memid);
            // IDispatch's own members reach the dispatch view restricted; ours carry no flag.
            if (static_cast<ULONG>(func->memid) >= 0x60030000u || func->memid < 16) {
                // Own ids such as 0x60030001 and 0x68030000 pass the first half of the condition,
                // and the event ids 1 and 2 pass the second. The inherited members have ids
                // between the two ranges and are left alone.
                EXPECT_EQ(func->wFuncFlags, 0) << Name(info.get(), func->memid);
            }
            info->ReleaseFuncDesc(func);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BuiltAndEmbedded, TypeLibrary,
                         ::testing::Values(WEX_TYPELIB_PATH, WEX_MODULE_PATH),
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             // Depends on the order in Values above: index 0 is the standalone
                             // library and index 1 the module. The names become part of the test
                             // names, so they have to be unique and free of punctuation.
                             return param.index == 0 ? "TlbFile" : "ModuleResource";
                         });
#ifdef _WIN32
// Kept apart from the suite above because it reads no file: it needs the library to be registered
// on the machine before the tests start.
INSTANTIATE_TEST_SUITE_P(Registered, TypeLibrary, ::testing::Values(kRegistered),
                         [](const ::testing::TestParamInfo<const char*>&) {
                             return "ThroughTheRegistry";
                         });
#endif

} // namespace
