// The registered type library read back by the system's oleaut32, field by field.
#include "client.h"

namespace {

using wex::wintest::ComTest;

// Holds a type's attributes for a scope. The type info that handed them out must take them back,
// and info is not reference-counted here, so the ComPtr it came from has to outlive this object;
// the tests declare it first.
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

// MEMBERID_NIL asks for the name of the type itself, another id for that member's name. The string
// belongs to the caller, so it is copied and then freed; a null one becomes empty text.
std::wstring Name(ITypeInfo* info, MEMBERID id = MEMBERID_NIL) {
    BSTR name = nullptr;
    EXPECT_EQ(info->GetDocumentation(id, &name, nullptr, nullptr, nullptr), S_OK);
    std::wstring text = name != nullptr ? name : L"";
    SysFreeString(name);
    return text;
}

// Loads the library anew for each test through its registration, so a missing registration fails
// in SetUp and the test body does not run. The library is released before the base class closes
// the apartment.
class TypeLibrary : public ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        ASSERT_EQ(LoadRegTypeLib(LIBID_Wexmoor, 1, 0, 0, library_.put()), S_OK);
    }
    void TearDown() override {
        library_ = nullptr;
        ComTest::TearDown();
    }
    comrt::ComPtr<ITypeInfo> Type(REFGUID guid) {
        comrt::ComPtr<ITypeInfo> info;
        EXPECT_EQ(library_->GetTypeInfoOfGuid(guid, info.put()), S_OK);
        return info;
    }
    // A dual interface has two descriptions under one identifier. Index -1 leads from the dispatch
    // view to its vtable partner, first as a reference handle, then as a description. A pure
    // dispinterface has no partner, so call this for dual interfaces only.
    comrt::ComPtr<ITypeInfo> VtableOf(REFGUID guid) {
        comrt::ComPtr<ITypeInfo> info = Type(guid);
        HREFTYPE href = 0;
        comrt::ComPtr<ITypeInfo> vtable;
        EXPECT_EQ(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &href), S_OK);
        EXPECT_EQ(info->GetRefTypeInfo(href, vtable.put()), S_OK);
        return vtable;
    }
    comrt::ComPtr<ITypeLib> library_;
};

TEST_F(TypeLibrary, LibraryAttributesAndHelpString) {
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(library_->GetLibAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_Wexmoor));
    EXPECT_EQ(attr->lcid, 0u);
    EXPECT_EQ(attr->syskind, SYS_WIN32);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    // The system adds LIBFLAG_FHASDISKIMAGE to a library it read from a file; the library
    // itself carries no flags.
    EXPECT_EQ(attr->wLibFlags & ~LIBFLAG_FHASDISKIMAGE, 0);
    library_->ReleaseTLibAttr(attr);

    BSTR name = nullptr;
    BSTR doc = nullptr;
    // Index -1 means the library itself; indexes from zero would name the types inside it.
    ASSERT_EQ(library_->GetDocumentation(-1, &name, &doc, nullptr, nullptr), S_OK);
    EXPECT_STREQ(name, L"Wexmoor");
    EXPECT_STREQ(doc, L"File Change Notification Component");
    SysFreeString(name);
    SysFreeString(doc);
}

TEST_F(TypeLibrary, SevenDescriptionsInThePublishedOrder) {
    // Rows stand in library order, since their position is the index given to GetTypeInfo; a type
    // inserted in the library shifts the rows after it. The flags are those stored, before the
    // system's change to the dispatch view.
    const struct {
        const wchar_t* name;
        TYPEKIND kind;
        const GUID* guid;
        WORD flags;
    } rows[] = {
        {L"_FileChangeNotification", TKIND_DISPATCH, &IID__FileChangeNotification, 0x11D0},
        {L"FileChangeNotification", TKIND_COCLASS, &CLSID_FileChangeNotification, 0x2},
        {L"_ChangedFileInfo", TKIND_DISPATCH, &IID__ChangedFileInfo, 0x11D0},
        {L"ChangedFileInfo", TKIND_COCLASS, &CLSID_ChangedFileInfo, 0x0},
        {L"__FileChangeNotification", TKIND_DISPATCH, &DIID___FileChangeNotification, 0x1090},
        {L"wxmNOTIFY_FLAGS", TKIND_ENUM, &GUID_wxmNOTIFY_FLAGS, 0x0},
        {L"wxmFILE_ATTRIBUTES", TKIND_ENUM, &GUID_wxmFILE_ATTRIBUTES, 0x0},
    };
    ASSERT_EQ(library_->GetTypeInfoCount(), std::size(rows));
    for (UINT i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        comrt::ComPtr<ITypeInfo> info;
        ASSERT_EQ(library_->GetTypeInfo(i, info.put()), S_OK);
        EXPECT_EQ(Name(info.get()), rows[i].name);
        Attr attr(info.get());
        EXPECT_EQ(attr->typekind, rows[i].kind);
        EXPECT_TRUE(IsEqualGUID(attr->guid, *rows[i].guid));
        // The system reads a dual interface's dispatch view without the automation flag, which
        // has no meaning for a dispinterface; its vtable view carries the flags as stored.
        if ((rows[i].flags & TYPEFLAG_FDUAL) != 0) {
            EXPECT_EQ(attr->wTypeFlags, rows[i].flags & ~TYPEFLAG_FOLEAUTOMATION);
            comrt::ComPtr<ITypeInfo> vtableInfo = VtableOf(*rows[i].guid);
            ASSERT_TRUE(vtableInfo);
            Attr vtable(vtableInfo.get());
            EXPECT_EQ(vtable->typekind, TKIND_INTERFACE);
            EXPECT_EQ(vtable->wTypeFlags, rows[i].flags);
        } else {
            EXPECT_EQ(attr->wTypeFlags, rows[i].flags);
        }
        EXPECT_EQ(attr->wMajorVerNum, 1);
        EXPECT_EQ(attr->wMinorVerNum, 0);
    }
}

TEST_F(TypeLibrary, WatcherSlotsIdsAndParameterFlags) {
    // One row for each function, in vtable order. IsRunning takes two, a getter and a setter that
    // share one member id and differ in invkind. An entry in params holds one parameter's flags:
    // 0x1 in, 0x2 out, 0x8 return value, 0x10 optional, so 0x13 is an optional in-and-out
    // parameter.
    const struct {
        const wchar_t* name;
        MEMBERID id;
        INVOKEKIND kind;
        std::vector<USHORT> params;
    } rows[] = {
        {L"StartWatch", 0x60030001, INVOKE_FUNC, {}},
        {L"IsRunning", 0x68030000, INVOKE_PROPERTYGET, {0xA}},
        {L"IsRunning", 0x68030000, INVOKE_PROPERTYPUT, {0x3}},
        {L"EndWatch", 0x60030006, INVOKE_FUNC, {}},
        {L"AddWatchFolder", 0x60030007, INVOKE_FUNC, {0x1, 0x3, 0x13}},
    };
    // The vtable view lists only the interface's own functions, so index 0 is StartWatch and not a
    // method of IUnknown.
    comrt::ComPtr<ITypeInfo> vtable = VtableOf(IID__FileChangeNotification);
    ASSERT_TRUE(vtable);
    Attr attr(vtable.get());
    ASSERT_EQ(attr->cFuncs, std::size(rows));
    for (UINT i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        FUNCDESC* func = nullptr;
        ASSERT_EQ(vtable->GetFuncDesc(i, &func), S_OK);
        EXPECT_EQ(Name(vtable.get(), func->memid), rows[i].name);
        EXPECT_EQ(func->memid, rows[i].id);
        EXPECT_EQ(func->invkind, rows[i].kind);
        // Three IUnknown and four IDispatch slots come first. StartWatch, at index 0, therefore
        // sits in slot 7, at byte 56 with eight-byte pointers or 28 with four-byte ones.
        EXPECT_EQ(func->oVft, static_cast<SHORT>((7 + i) * sizeof(void*)));
        EXPECT_EQ(func->callconv, CC_STDCALL);
        EXPECT_EQ(func->wFuncFlags, 0);
        ASSERT_EQ(func->cParams, static_cast<SHORT>(rows[i].params.size()));
        for (size_t p = 0; p < rows[i].params.size(); ++p) {
            EXPECT_EQ(func->lprgelemdescParam[p].paramdesc.wParamFlags & 0xFF, rows[i].params[p])
                << "parameter " << p;
        }
        vtable->ReleaseFuncDesc(func);
    }
}

TEST_F(TypeLibrary, WatcherHelpStrings) {
    // The dispatch view is enough here: help is looked up by member id alone, so one row covers
    // both IsRunning functions.
    comrt::ComPtr<ITypeInfo> info = Type(IID__FileChangeNotification);
    ASSERT_TRUE(info);
    const struct {
        MEMBERID id;
        const wchar_t* help;
    } rows[] = {
        {0x60030001, L"Gathers a list of all files in specified folders and starts the watch"},
        {0x68030000, L"Indicates whether the object is currently watching any folders"},
        {0x60030006, L"Terminates all current watches"},
        {0x60030007, L"Adds a folder to list of folders to be watched"},
    };
    for (const auto& row : rows) {
        BSTR doc = nullptr;
        EXPECT_EQ(info->GetDocumentation(row.id, nullptr, &doc, nullptr, nullptr), S_OK);
        EXPECT_STREQ(doc, row.help);
        SysFreeString(doc);
    }
}

TEST_F(TypeLibrary, RecordSlotsIdsAndResultTypes) {
    // Rows are in vtable order, while the ids run the other way: the first slot has 0x68030007 and
    // the last 0x68030000.
    const struct {
        const wchar_t* name;
        MEMBERID id;
        VARTYPE result;
    } rows[] = {
        {L"AttributesString", 0x68030007, VT_BSTR},
        {L"Name", 0x68030006, VT_BSTR},
        {L"Path", 0x68030005, VT_BSTR},
        {L"Attributes", 0x68030004, VT_I4},
        {L"TimeCreated", 0x68030003, VT_VARIANT},
        {L"TimeLastAccessed", 0x68030002, VT_VARIANT},
        {L"TimeLastWritten", 0x68030001, VT_VARIANT},
        {L"Size", 0x68030000, VT_I4},
    };
    comrt::ComPtr<ITypeInfo> vtable = VtableOf(IID__ChangedFileInfo);
    ASSERT_TRUE(vtable);
    Attr attr(vtable.get());
    ASSERT_EQ(attr->cFuncs, std::size(rows));
    for (UINT i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        FUNCDESC* func = nullptr;
        ASSERT_EQ(vtable->GetFuncDesc(i, &func), S_OK);
        EXPECT_EQ(Name(vtable.get(), func->memid), rows[i].name);
        EXPECT_EQ(func->memid, rows[i].id);
        EXPECT_EQ(func->invkind, INVOKE_PROPERTYGET);
        EXPECT_EQ(func->oVft, static_cast<SHORT>((7 + i) * sizeof(void*)));
        // The value comes back through a final out and retval pointer.
        ASSERT_EQ(func->cParams, 1);
        EXPECT_EQ(func->lprgelemdescParam[0].paramdesc.wParamFlags & 0xFF, 0xA);
        // lptdesc is valid here only under VT_PTR, so this has to hold before the next line
        // follows it to the type pointed at. A BSTR result reads as VT_PTR first and VT_BSTR
        // behind it.
        ASSERT_EQ(func->lprgelemdescParam[0].tdesc.vt, VT_PTR);
        EXPECT_EQ(func->lprgelemdescParam[0].tdesc.lptdesc->vt, rows[i].result);
        vtable->ReleaseFuncDesc(func);
    }
}

TEST_F(TypeLibrary, CoclassInterfacesAndTheirFlags) {
    // The pairs stand in the coclass's own order. The watcher has two defaults, one that it
    // implements and one that it calls, told apart by the source flag: 1 against 1 | 2 = 3.
    const struct {
        const GUID* coclass;
        std::vector<std::pair<const GUID*, INT>> interfaces;
    } rows[] = {
        {&CLSID_FileChangeNotification,
         {{&IID__FileChangeNotification, IMPLTYPEFLAG_FDEFAULT},
          {&DIID___FileChangeNotification, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}}},
        {&CLSID_ChangedFileInfo, {{&IID__ChangedFileInfo, IMPLTYPEFLAG_FDEFAULT}}},
    };
    for (const auto& row : rows) {
        comrt::ComPtr<ITypeInfo> coclass = Type(*row.coclass);
        ASSERT_TRUE(coclass);
        Attr attr(coclass.get());
        ASSERT_EQ(attr->cImplTypes, row.interfaces.size());
        for (UINT i = 0; i < row.interfaces.size(); ++i) {
            INT flags = 0;
            EXPECT_EQ(coclass->GetImplTypeFlags(i, &flags), S_OK);
            EXPECT_EQ(flags, row.interfaces[i].second);
            // The way goes from index to handle to description: the coclass stores references, and
            // a handle has meaning only in the type info that gave it.
            HREFTYPE href = 0;
            comrt::ComPtr<ITypeInfo> implemented;
            ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &href), S_OK);
            ASSERT_EQ(coclass->GetRefTypeInfo(href, implemented.put()), S_OK);
            Attr implementedAttr(implemented.get());
            EXPECT_TRUE(IsEqualGUID(implementedAttr->guid, *row.interfaces[i].first));
        }
    }
}

TEST_F(TypeLibrary, EventsAreDispatchOnlyWithTheirIds) {
    comrt::ComPtr<ITypeInfo> events = Type(DIID___FileChangeNotification);
    ASSERT_TRUE(events);
    Attr attr(events.get());
    ASSERT_EQ(attr->cFuncs, 2);
    // vt is the outermost type of the single argument: a pointer for ChangeOccured, whose target
    // is not checked, and a plain BSTR for ScanStatus.
    const struct {
        const wchar_t* name;
        MEMBERID id;
        VARTYPE vt;
    } rows[] = {{L"ChangeOccured", 1, VT_PTR}, {L"ScanStatus", 2, VT_BSTR}};
    for (UINT i = 0; i < 2; ++i) {
        FUNCDESC* func = nullptr;
        ASSERT_EQ(events->GetFuncDesc(i, &func), S_OK);
        EXPECT_EQ(Name(events.get(), func->memid), rows[i].name);
        EXPECT_EQ(func->memid, rows[i].id);
        // FUNC_DISPATCH means that an event is reached through Invoke by its id, with no vtable
        // slot of its own, so no offset is compared here.
        EXPECT_EQ(func->funckind, FUNC_DISPATCH);
        ASSERT_EQ(func->cParams, 1);
        EXPECT_EQ(func->lprgelemdescParam[0].tdesc.vt, rows[i].vt);
        events->ReleaseFuncDesc(func);
    }
}

TEST_F(TypeLibrary, EnumerationValuesAndHelpStrings) {
    // Members stand in declared order. The values are single bits with gaps, so an index does not
    // give the value: index 5 of the first list is 256, not 32.
    const struct {
        const GUID* guid;
        std::vector<std::pair<const wchar_t*, LONG>> members;
    } enums[] = {
        {&GUID_wxmNOTIFY_FLAGS,
         {{L"FILE_NOTIFY_CHANGE_FILE_NAME", 1},
          {L"FILE_NOTIFY_CHANGE_DIR_NAME", 2},
          {L"FILE_NOTIFY_CHANGE_ATTRIBUTES", 4},
          {L"FILE_NOTIFY_CHANGE_SIZE", 8},
          {L"FILE_NOTIFY_CHANGE_LAST_WRITE", 16},
          {L"FILE_NOTIFY_CHANGE_SECURITY", 256}}},
        {&GUID_wxmFILE_ATTRIBUTES,
         {{L"FILE_ATTRIBUTE_READONLY", 1},
          {L"FILE_ATTRIBUTE_HIDDEN", 2},
          {L"FILE_ATTRIBUTE_SYSTEM", 4},
          {L"FILE_ATTRIBUTE_DIRECTORY", 16},
          {L"FILE_ATTRIBUTE_ARCHIVE", 32},
          {L"FILE_ATTRIBUTE_NORMAL", 128},
          {L"FILE_ATTRIBUTE_TEMPORARY", 256},
          {L"FILE_ATTRIBUTE_COMPRESSED", 2048}}},
    };
    for (const auto& e : enums) {
        comrt::ComPtr<ITypeInfo> info = Type(*e.guid);
        ASSERT_TRUE(info);
        Attr attr(info.get());
        ASSERT_EQ(attr->cVars, e.members.size());
        for (UINT i = 0; i < e.members.size(); ++i) {
            VARDESC* var = nullptr;
            ASSERT_EQ(info->GetVarDesc(i, &var), S_OK);
            BSTR name = nullptr;
            BSTR doc = nullptr;
            EXPECT_EQ(info->GetDocumentation(var->memid, &name, &doc, nullptr, nullptr), S_OK);
            EXPECT_STREQ(name, e.members[i].first);
            // Each member's help string repeats its name, so both are compared with the same text.
            EXPECT_STREQ(doc, e.members[i].first);
            // The type is checked as well because lVal is the right union field only for VT_I4.
            EXPECT_EQ(var->lpvarValue->vt, VT_I4);
            EXPECT_EQ(var->lpvarValue->lVal, e.members[i].second);
            SysFreeString(name);
            SysFreeString(doc);
            info->ReleaseVarDesc(var);
        }
    }
}

} // namespace
