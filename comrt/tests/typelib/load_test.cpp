/*
 * Loads type libraries from files and module resources and checks what the ITypeLib and ITypeInfo
 * objects report: attributes, documentation, order of descriptions, name lookup and lifetime. Most
 * tests open the main test library through LoadTestLib and compare it with fixed expectations. The
 * LoadFailure fixture instead writes unusable files into a temporary folder and checks the error
 * for each, together with an out pointer that stays empty. The remaining tests cover invalid
 * arguments and paths that end in a resource index.
 */
#include "typelib_test_support.h"

#include "support/temp_folder.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

using comrt::Bstr;
using comrt::ComPtr;
using namespace typelib_test;

namespace {

TEST(LoadTypeLib, ReadsTheLibraryAttributesAndDocumentation) {
    ComPtr<ITypeLib> lib = LoadTestLib();
    ASSERT_TRUE(lib);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, kLibId);
    EXPECT_EQ(attr->lcid, 0u);
    EXPECT_EQ(attr->syskind, SYS_WIN32);
    EXPECT_EQ(attr->wMajorVerNum, 1);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    EXPECT_EQ(attr->wLibFlags, 0);
    // The attribute block belongs to the library and has to be handed back to the object that
    // supplied it, so nothing may read attr after this.
    lib->ReleaseTLibAttr(attr);

    Bstr name;
    Bstr doc;
    Bstr helpFile;
    // Starts at a value other than the expected one, so the check below proves that the call
    // really wrote zero.
    DWORD context = 99;
    // The index -1 stands for the library itself; indexes from 0 up stand for its descriptions.
    ASSERT_EQ(lib->GetDocumentation(-1, name.put(), doc.put(), &context, helpFile.put()), S_OK);
    EXPECT_EQ(name, u"ComRtTypeLibTest");
    EXPECT_EQ(doc, u"comrt type library test");
    EXPECT_EQ(context, 0u);
    // A library without a help file gives a null string, not merely an empty one.
    EXPECT_EQ(helpFile.get(), nullptr);
}

// Expected position, kind and GUID of one description; the position is the row's place in the
// table.
struct TypeRow {
    const char* name;
    TYPEKIND kind;
    GUID guid;
};

TEST(LoadTypeLib, ListsTheDescriptionsInFileOrder) {
    ComPtr<ITypeLib> lib = LoadTestLib();
    ASSERT_TRUE(lib);
    // The order is part of the expectation, because the loop uses the row number as the library
    // index. Interfaces and classes are mixed here just as the file lists them.
    const TypeRow rows[] = {
        {"_Widget", TKIND_DISPATCH, kWidgetIid}, {"wexFLAGS", TKIND_ENUM, kFlagsGuid},
        {"_Record", TKIND_DISPATCH, kRecordIid}, {"__Widget", TKIND_DISPATCH, kWidgetEventsIid},
        {"Widget", TKIND_COCLASS, kWidgetClsid}, {"Record", TKIND_COCLASS, kRecordClsid},
    };
    ASSERT_EQ(lib->GetTypeInfoCount(), std::size(rows));
    for (UINT i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].name);
        TYPEKIND kind{};
        ASSERT_EQ(lib->GetTypeInfoType(i, &kind), S_OK);
        EXPECT_EQ(kind, rows[i].kind);
        Bstr name;
        ASSERT_EQ(lib->GetDocumentation(static_cast<INT>(i), name.put(), nullptr, nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(Narrow(name.view()), rows[i].name);
        ComPtr<ITypeInfo> byIndex;
        ASSERT_EQ(lib->GetTypeInfo(i, byIndex.put()), S_OK);
        ComPtr<ITypeInfo> byGuid;
        ASSERT_EQ(lib->GetTypeInfoOfGuid(rows[i].guid, byGuid.put()), S_OK);
        // Both lookups must give the same object, not two equal ones, so callers can compare
        // descriptions by pointer.
        EXPECT_EQ(byIndex.get(), byGuid.get());
        UINT index = 99;
        ComPtr<ITypeLib> container;
        // The way back from a description to its library must lead to the same library object and
        // to the index it was fetched with.
        ASSERT_EQ(byIndex->GetContainingTypeLib(container.put(), &index), S_OK);
        EXPECT_EQ(container.get(), lib.get());
        EXPECT_EQ(index, i);
    }
    ComPtr<ITypeInfo> none;
    // The valid indexes are 0 to 5, so 6 is the first one past the end.
    EXPECT_EQ(lib->GetTypeInfo(6, none.put()), TYPE_E_ELEMENTNOTFOUND);
    // The library uses IDispatch but does not describe it, so its GUID must not be found here.
    EXPECT_EQ(lib->GetTypeInfoOfGuid(IID_IDispatch, none.put()), TYPE_E_ELEMENTNOTFOUND);
    TYPEKIND kind{};
    EXPECT_EQ(lib->GetTypeInfoType(6, &kind), TYPE_E_ELEMENTNOTFOUND);
}

TEST(LoadTypeLib, ATypeInfoKeepsItsLibraryAlive) {
    // Declared outside the block so that it outlives the test's own reference to the library,
    // which is released at the closing brace. The description must then keep the library usable by
    // itself.
    ComPtr<ITypeInfo> info;
    {
        ComPtr<ITypeLib> lib = LoadTestLib();
        ASSERT_TRUE(lib);
        info = TypeInfoOf(lib.get(), kWidgetIid);
    }
    ASSERT_TRUE(info);
    EXPECT_EQ(NameOf(info.get()), "_Widget");
    ComPtr<ITypeLib> container;
    ASSERT_EQ(info->GetContainingTypeLib(container.put(), nullptr), S_OK);
    EXPECT_EQ(container->GetTypeInfoCount(), 6u);
}

TEST(LoadTypeLib, FindsNamesWithoutRegardToCase) {
    ComPtr<ITypeLib> lib = LoadTestLib();
    ASSERT_TRUE(lib);
    // IsName writes into the buffer: on a match it replaces the text with the library's spelling.
    // The length stays the same, since only the case of letters can differ.
    std::u16string buffer = u"addfolder";
    BOOL found = FALSE;
    ASSERT_EQ(lib->IsName(buffer.data(), 0, &found), S_OK);
    EXPECT_TRUE(found);
    EXPECT_EQ(buffer, u"AddFolder");
    buffer = u"NoSuchName";
    ASSERT_EQ(lib->IsName(buffer.data(), 0, &found), S_OK);
    EXPECT_FALSE(found);

    buffer = u"ISRUNNING";
    ITypeInfo* infos[4] = {};
    MEMBERID ids[4] = {};
    // The count works both ways: it passes in the room in the arrays and comes back as the number
    // of matches.
    USHORT count = 4;
    ASSERT_EQ(lib->FindName(buffer.data(), 0, infos, ids, &count), S_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(NameOf(infos[0]), "_Widget");
    EXPECT_EQ(ids[0], 0x68030000);
    // Each pointer FindName returns carries a reference that the caller must release; a raw array
    // does not do it by itself.
    infos[0]->Release();

    buffer = u"record";
    // Set again because the previous search reduced it to 1. This time the name is that of a type,
    // so there is no member id and MEMBERID_NIL is returned. The interface _Record does not count
    // as a match.
    count = 4;
    ASSERT_EQ(lib->FindName(buffer.data(), 0, infos, ids, &count), S_OK);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(NameOf(infos[0]), "Record");
    EXPECT_EQ(ids[0], MEMBERID_NIL);
    infos[0]->Release();
}

// Supplies a temporary folder for files that are not type libraries.
class LoadFailure : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = dir_ + "/" + name;
        // The stream is a temporary that closes at the end of this statement, so the bytes are in
        // the file before the path is returned. Binary mode keeps them unchanged.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // Must stay ahead of dir_, which is initialised from it; members are constructed in the order
    // they are declared.
    const wex::support::TempFolder folder_{"comrt-typelib"};
    const std::string dir_ = folder_.Path();
};

TEST_F(LoadFailure, RefusesWhatIsNotATypeLibrary) {
    struct Case {
        const char* what;
        std::string path;
        HRESULT expected;
    };
    // Two groups of errors: what cannot be read as a file at all, such as a missing path or a
    // folder, cannot be loaded, while a readable file with the wrong contents has an unsupported
    // format. An empty file belongs to the second group.
    const Case cases[] = {
        {"missing file", dir_ + "/missing.tlb", TYPE_E_CANTLOADLIBRARY},
        {"empty file", Write("empty.tlb", ""), TYPE_E_UNSUPFORMAT},
        {"text file", Write("text.tlb", std::string(200, 'x')), TYPE_E_UNSUPFORMAT},
        {"other format", Write("sltg.tlb", "SLTG" + std::string(200, '\0')), TYPE_E_UNSUPFORMAT},
        {"folder", dir_, TYPE_E_CANTLOADLIBRARY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ComPtr<ITypeLib> lib;
        const std::u16string path = Path16(c.path.c_str());
        EXPECT_EQ(LoadTypeLib(path.c_str(), lib.put()), c.expected);
        EXPECT_FALSE(lib);
    }
}

TEST(LoadTypeLib, RejectsBadArguments) {
    ComPtr<ITypeLib> lib;
    EXPECT_EQ(LoadTypeLib(nullptr, lib.put()), E_INVALIDARG);
    EXPECT_EQ(LoadTypeLib(u"", lib.put()), E_INVALIDARG);
    const std::u16string path = Path16(COMRT_TEST_TLB);
    EXPECT_EQ(LoadTypeLib(path.c_str(), nullptr), E_INVALIDARG);
    // REGKIND_NONE is the last defined value, so adding one gives the first value outside the
    // enumeration.
    EXPECT_EQ(LoadTypeLibEx(path.c_str(), static_cast<REGKIND>(REGKIND_NONE + 1), lib.put()),
              E_INVALIDARG);
}

TEST(LoadTypeLib, AcceptsAResourceIndexAfterThePath) {
    // A plain .tlb file has no resources; the index is stripped only when the full name names
    // no file, so the library still loads.
    const std::u16string path = Path16(COMRT_TEST_TLB) + u"\\1";
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(LoadTypeLib(path.c_str(), lib.put()), S_OK);
    EXPECT_EQ(lib->GetTypeInfoCount(), 6u);
}

TEST(LoadTypeLib, ReadsTheStandardAutomationStandIn) {
    ComPtr<ITypeLib> lib = LoadTestLib(COMRT_STDOLE2_TLB);
    ASSERT_TRUE(lib);
    TLIBATTR* attr = nullptr;
    ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, LIBID_STDOLE2);
    EXPECT_EQ(attr->wMajorVerNum, 2);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    ComPtr<ITypeInfo> dispatch = TypeInfoOf(lib.get(), IID_IDispatch);
    ASSERT_TRUE(dispatch);
    EXPECT_EQ(NameOf(dispatch.get()), "IDispatch");
    TYPEATTR* type = nullptr;
    ASSERT_EQ(dispatch->GetTypeAttr(&type), S_OK);
    // Only the functions IDispatch declares itself are counted, but the table size includes the
    // inherited ones: three from IUnknown plus these four make seven slots.
    EXPECT_EQ(type->cFuncs, 4);
    EXPECT_EQ(type->cbSizeVft, 7 * sizeof(void*));
    dispatch->ReleaseTypeAttr(type);
}

} // namespace

namespace {

TEST(LoadTypeLib, ReadsTheTypeLibraryResourceOfAModule) {
    // A module can hold several libraries. Without a suffix the result is the same as with index
    // 1, index 2 selects the other library, and index 3 does not exist. The libid in that last row
    // is a filler that is not compared.
    const struct {
        std::u16string suffix;
        HRESULT expected;
        GUID libid;
    } cases[] = {
        {u"", S_OK, kLibId},
        {u"\\1", S_OK, kLibId},
        {u"\\2", S_OK, kStandaloneLibId},
        {u"\\3", TYPE_E_CANTLOADLIBRARY, IID_NULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.suffix));
        const std::u16string path = Path16(COMRT_TEST_MODULE) + c.suffix;
        ComPtr<ITypeLib> lib;
        ASSERT_EQ(LoadTypeLib(path.c_str(), lib.put()), c.expected);
        if (c.expected == S_OK) {
            TLIBATTR* attr = nullptr;
            ASSERT_EQ(lib->GetLibAttr(&attr), S_OK);
            EXPECT_EQ(attr->guid, c.libid);
            lib->ReleaseTLibAttr(attr);
        }
    }
}

} // namespace
