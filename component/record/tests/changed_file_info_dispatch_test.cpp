// Late binding, as a scripting client reads a record: names to ids and property gets through the
// type library embedded in the program.
#include "record/changed_file_info.h"

#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/variant.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using wex::ChangedFileInfo;

// The record is filled through the static setters on the class and read back through IDispatch
// alone. TimeLastWritten is deliberately left unset, so the table below can show that an unfilled
// time (VT_EMPTY) and a null one (VT_NULL) stay apart.
TEST(ChangedFileInfoDispatch, ReadsEveryPropertyByName) {
    comrt::ComPtr<ChangedFileInfo> record = wex::CreateChangedFileInfo();
    ChangedFileInfo::Path(record.get(), OLESTR("/data/"));
    ChangedFileInfo::Name(record.get(), OLESTR("a.txt"));
    ChangedFileInfo::Size(record.get(), -2);
    // The temporary Variant is gone when this statement ends, so the text read later has to be the
    // record's own copy.
    ChangedFileInfo::TimeCreated(record.get(), *comrt::Variant::String(OLESTR("2026-12-22")).get());
    ChangedFileInfo::TimeLastAccessed(record.get(), *comrt::Variant::Null().get());
    ChangedFileInfo::Attributes(record.get(), 0x21);
    comrt::ComPtr<IDispatch> dispatch;
    ASSERT_EQ(record.As(IID_IDispatch, dispatch), S_OK);

    // A row's text counts only for VT_BSTR and its number only for VT_I4; the filler in the other
    // column is not compared. "name" and "PATH" are spelled unlike their properties to show that
    // lookup ignores case.
    const struct {
        const OLECHAR* name;
        DISPID id;
        VARTYPE type;
        std::basic_string<OLECHAR> text;
        LONG number;
    } members[] = {
        {OLESTR("AttributesString"), DISPID_AttributesString, VT_BSTR, OLESTR("RA"), 0},
        {OLESTR("name"), DISPID_Name, VT_BSTR, OLESTR("a.txt"), 0},
        {OLESTR("PATH"), DISPID_Path, VT_BSTR, OLESTR("/data/"), 0},
        {OLESTR("Attributes"), DISPID_Attributes, VT_I4, OLESTR(""), 0x21},
        {OLESTR("TimeCreated"), DISPID_TimeCreated, VT_BSTR, OLESTR("2026-12-22"), 0},
        {OLESTR("TimeLastAccessed"), DISPID_TimeLastAccessed, VT_NULL, OLESTR(""), 0},
        {OLESTR("TimeLastWritten"), DISPID_TimeLastWritten, VT_EMPTY, OLESTR(""), 0},
        {OLESTR("Size"), DISPID_Size, VT_I4, OLESTR(""), -2},
    };
    for (const auto& m : members) {
        SCOPED_TRACE(m.id);
        LPOLESTR name = const_cast<LPOLESTR>(m.name);
        DISPID id = 0;
        ASSERT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
        EXPECT_EQ(id, m.id);
        DISPPARAMS none{nullptr, nullptr, 0, 0};
        comrt::Variant result;
        EXCEPINFO exception{};
        UINT argError = 0;
        // The id just looked up is passed on, not the one in the table, so lookup and get are
        // tested as one chain.
        ASSERT_EQ(dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, result.put(),
                                   &exception, &argError),
                  S_OK);
        // Has to stop the test on a mismatch, since the union member read next is valid only for
        // this type.
        ASSERT_EQ(result.vt(), m.type);
        if (m.type == VT_BSTR) {
            EXPECT_EQ(std::basic_string_view<OLECHAR>(result->bstrVal), m.text);
        } else if (m.type == VT_I4) {
            EXPECT_EQ(result->lVal, m.number);
        }
    }

    // Shows that a name outside the interface gets an error, not an id.
    LPOLESTR unknown = const_cast<LPOLESTR>(OLESTR("Delete"));
    DISPID id = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
}

TEST(ChangedFileInfoDispatch, DescribesItselfAsTheChangedFileInfoInterface) {
    comrt::ComPtr<ChangedFileInfo> record = wex::CreateChangedFileInfo();
    comrt::ComPtr<ITypeInfo> info;
    ASSERT_EQ(record->GetTypeInfo(0, 0, info.put()), S_OK);
    TYPEATTR* attributes = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attributes), S_OK);
    EXPECT_TRUE(IsEqualGUID(attributes->guid, IID__ChangedFileInfo));
    // The attributes belong to the type info that lent them, so they go back before info is reused
    // below.
    info->ReleaseTypeAttr(attributes);
    // Index 0 is the only one, matching a type info count of 1. The pointer held a type info
    // before this call and must be null after the refusal.
    EXPECT_EQ(record->GetTypeInfo(1, 0, info.put()), DISP_E_BADINDEX);
    EXPECT_EQ(info.get(), nullptr);
}

} // namespace
