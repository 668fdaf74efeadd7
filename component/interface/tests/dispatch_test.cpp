// The watcher driven early-bound through its vtable and late-bound through IDispatch, side by
// side: the contract's edge cases and how errors reach each kind of client.
#include "component_client.h"

#include <fstream>

namespace {

using wex::test::ComponentTest;
using wex::test::Connection;
using wex::test::EventSink;
using wex::test::InvokeMethod;
using wex::test::TempFolder;
using wex::test::Text;

// Both are failure codes with the top bit set, so they turn negative when read as signed numbers.
constexpr HRESULT kFolderNotFound = static_cast<HRESULT>(0x80042710);
constexpr HRESULT kSubscript = static_cast<HRESULT>(0x800A0009);

// Borrows the text without copying it. The owner must outlive the call, and the result must not be
// cleared.
VARIANT Bstr(BSTR text) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = text;
    return v;
}

VARIANT I4(LONG value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = value;
    return v;
}

VARIANT Bool(VARIANT_BOOL value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    v.boolVal = value;
    return v;
}

// The automation convention for an optional argument that is left out but still holds its place in
// the list.
VARIANT Missing() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

class Dispatch : public ComponentTest {
protected:
    // The nested folders give a scan something to walk through, so that a test can tell a watch
    // with subfolders from one without.
    void SetUp() override {
        ComponentTest::SetUp();
        watcher_ = CreateWatcher();
        ASSERT_TRUE(watcher_);
        std::filesystem::create_directories(folder_.path / "sub" / "deeper");
        std::ofstream(folder_.path / "sub" / "file.txt") << "x";
    }
    void TearDown() override {
        watcher_ = nullptr;
        ComponentTest::TearDown();
    }
    comrt::ComPtr<_FileChangeNotification> watcher_;
    TempFolder folder_;
};

// The last two rows repeat earlier names in another case and expect the same identifiers, because
// lookup ignores case.
TEST_F(Dispatch, GetIDsOfNamesGivesTheContractsIds) {
    const struct {
        const OLECHAR* name;
        DISPID id;
    } names[] = {
        {OLESTR("AddWatchFolder"), 0x60030007}, {OLESTR("IsRunning"), 0x68030000},
        {OLESTR("StartWatch"), 0x60030001},     {OLESTR("EndWatch"), 0x60030006},
        {OLESTR("addwatchfolder"), 0x60030007}, {OLESTR("ISRUNNING"), 0x68030000},
    };
    for (const auto& row : names) {
        OLECHAR* name = const_cast<OLECHAR*>(row.name);
        DISPID id = 0;
        EXPECT_EQ(watcher_->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
        EXPECT_EQ(id, row.id);
    }
    OLECHAR* unknown = const_cast<OLECHAR*>(OLESTR("NoSuchMember"));
    // Starts at 0 so that finding DISPID_UNKNOWN afterwards proves the failed lookup wrote it.
    DISPID id = 0;
    EXPECT_EQ(watcher_->GetIDsOfNames(IID_NULL, &unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);
}

TEST_F(Dispatch, TwoArgumentAddWatchFolderLeavesOutTheSubfolders) {
    comrt::ComPtr<EventSink> sink = comrt::MakeObject<EventSink>();
    // Declared after the sink, so it is destroyed first and disconnects while the sink still
    // exists.
    Connection connection(watcher_.get(), sink.get());
    comrt::Bstr folder = folder_.Folder();
    auto flags = static_cast<wxmNOTIFY_FLAGS>(FILE_NOTIFY_CHANGE_LAST_WRITE);

    // Early-bound: the omitted Boolean as a compiled caller omits it.
    EXPECT_EQ(watcher_->AddWatchFolder(folder.get(), &flags, nullptr), S_OK);
    // Late-bound: absent, and explicitly marked missing.
    EXPECT_EQ(InvokeMethod(watcher_.get(), DISPID_AddWatchFolder,
                           {I4(FILE_NOTIFY_CHANGE_LAST_WRITE), Bstr(folder.get())}),
              S_OK);
    // Arguments stand last first, so the missing one is the third parameter, the Boolean for
    // subfolders.
    EXPECT_EQ(InvokeMethod(watcher_.get(), DISPID_AddWatchFolder,
                           {Missing(), I4(FILE_NOTIFY_CHANGE_LAST_WRITE), Bstr(folder.get())}),
              S_OK);
    // A scan raises ScanStatus, so a count of 0 after three additions shows that none of the three
    // ways of omitting the Boolean was taken as true.
    EXPECT_EQ(sink->Count(DISPID_ScanStatus), 0);

    // The same folder with its subfolders is scanned, so the sink would have seen a scan.
    VARIANT_BOOL include = VARIANT_TRUE;
    EXPECT_EQ(watcher_->AddWatchFolder(folder.get(), &flags, &include), S_OK);
    EXPECT_GT(sink->Count(DISPID_ScanStatus), 0);
    // The number of events depends on the folder tree, so it is measured here rather than written
    // down as a constant.
    const int early = sink->Count(DISPID_ScanStatus);
    EXPECT_EQ(
        InvokeMethod(watcher_.get(), DISPID_AddWatchFolder,
                     {Bool(VARIANT_TRUE), I4(FILE_NOTIFY_CHANGE_LAST_WRITE), Bstr(folder.get())}),
        S_OK);
    // The late-bound call must scan exactly as much as the early-bound one did: if that raised 3
    // events, the total is now 6.
    EXPECT_EQ(sink->Count(DISPID_ScanStatus), 2 * early);
}

TEST_F(Dispatch, WatchFlagsByReferenceTakesAConstantAndIsNeverWritten) {
    comrt::Bstr folder = folder_.Folder();
    // The parameter is a pointer in the vtable, yet a late-bound caller may pass a plain value for
    // it.
    EXPECT_EQ(InvokeMethod(watcher_.get(), DISPID_AddWatchFolder,
                           {I4(FILE_NOTIFY_CHANGE_FILE_NAME), Bstr(folder.get())}),
              S_OK);

    // Two flags are combined, 0x8 | 0x10 = 0x18, so that a change to either bit would be noticed
    // in the check after the call.
    LONG flags = FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
    VARIANT_BOOL include = VARIANT_FALSE;
    VARIANT byRefFlags;
    VariantInit(&byRefFlags);
    // With VT_BYREF the VARIANT holds only the address of the local variable, so a write by the
    // component would land in the variable itself.
    byRefFlags.vt = VT_BYREF | VT_I4;
    byRefFlags.plVal = &flags;
    VARIANT byRefInclude;
    VariantInit(&byRefInclude);
    byRefInclude.vt = VT_BYREF | VT_BOOL;
    byRefInclude.pboolVal = &include;
    EXPECT_EQ(InvokeMethod(watcher_.get(), DISPID_AddWatchFolder,
                           {byRefInclude, byRefFlags, Bstr(folder.get())}),
              S_OK);
    // The caller's variables must come back as they were, although the component was given their
    // addresses.
    EXPECT_EQ(flags, FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
    EXPECT_EQ(include, VARIANT_FALSE);
}

TEST_F(Dispatch, PropertyPutThroughTheDispatchIdReachesTheLetAndEndsTheWatch) {
    comrt::Bstr folder = folder_.Folder();
    auto flags = static_cast<wxmNOTIFY_FLAGS>(FILE_NOTIFY_CHANGE_LAST_WRITE);
    ASSERT_EQ(watcher_->AddWatchFolder(folder.get(), &flags, nullptr), S_OK);

    // This flag and the result below start at values that the checks reject, so the test fails if
    // the step never got to set them.
    bool sawRunning = false;
    HRESULT put = E_FAIL;
    wex::test::PumpHook hook(watcher_.get(), [&] {
        VARIANT running;
        VariantInit(&running);
        if (SUCCEEDED(wex::test::PropertyGet(watcher_.get(), DISPID_IsRunning, &running)) &&
            running.vt == VT_BOOL && running.boolVal == VARIANT_TRUE) {
            sawRunning = true;
        }
        VARIANT value = Bool(VARIANT_FALSE);
        // The put must carry its value as a named argument with this identifier, and the count of
        // named arguments is therefore 1.
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params{&value, &named, 1, 1};
        put = watcher_->Invoke(DISPID_IsRunning, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params,
                               nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(watcher_->StartWatch(), S_OK);
    EXPECT_FALSE(hook.TimedOut());
    EXPECT_TRUE(sawRunning);
    EXPECT_EQ(put, S_OK);
    // Starts as true, so the check passes only if the getter really writes false.
    VARIANT_BOOL running = VARIANT_TRUE;
    EXPECT_EQ(watcher_->get_IsRunning(&running), S_OK);
    EXPECT_EQ(running, VARIANT_FALSE);
}

// Reads and checks the error object of the calling thread. A failed assertion in here leaves only
// this helper, and the calling test goes on.
void ExpectErrorInfo(HRESULT number, const char* source, const char* description) {
    comrt::ComPtr<IErrorInfo> info;
    // GetErrorInfo hands over the error object and clears it from the thread, so this can succeed
    // only once per failure, and must come before another call replaces the object.
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    ASSERT_TRUE(info);
    BSTR text = nullptr;
    EXPECT_EQ(info->GetSource(&text), S_OK);
    EXPECT_EQ(Text(text), source);
    SysFreeString(text);
    text = nullptr;
    EXPECT_EQ(info->GetDescription(&text), S_OK);
    // A null description means that any text will do; the string is freed in either case.
    if (description != nullptr) {
        EXPECT_EQ(Text(text), description);
    }
    SysFreeString(text);
    (void)number;
}

TEST_F(Dispatch, MissingFolderEarlyBoundIsTheNumberWithErrorInfo) {
    comrt::ComPtr<ISupportErrorInfo> support;
    // A client asks this interface first, because without its confirmation an error object on the
    // thread might come from some other component.
    ASSERT_EQ(watcher_.As(IID_ISupportErrorInfo, support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID__FileChangeNotification), S_OK);

    comrt::Bstr missing = folder_.Folder("no such folder");
    auto flags = static_cast<wxmNOTIFY_FLAGS>(FILE_NOTIFY_CHANGE_LAST_WRITE);
    // The folder's parent exists and only its last part is missing. An early-bound caller gets the
    // component's own number directly as the HRESULT.
    const HRESULT hr = watcher_->AddWatchFolder(missing.get(), &flags, nullptr);
    EXPECT_EQ(hr, kFolderNotFound);
    // The same bits as a signed number: 0x80042710 is 2147755792, and subtracting 4294967296 gives
    // -2147211504.
    EXPECT_EQ(static_cast<int32_t>(hr), -2147211504);
    ExpectErrorInfo(hr, "Wexmoor.WatchFolder", "The system cannot find the path specified.");
}

// Invoke itself returns just DISP_E_EXCEPTION. Number, source and description travel in the
// EXCEPINFO, and must match what the early-bound caller reads from the error object.
TEST_F(Dispatch, MissingFolderLateBoundIsAnExceptionWithAllThreeParts) {
    comrt::Bstr missing = folder_.Folder("no such folder");
    EXCEPINFO exception{};
    EXPECT_EQ(InvokeMethod(watcher_.get(), DISPID_AddWatchFolder,
                           {I4(FILE_NOTIFY_CHANGE_LAST_WRITE), Bstr(missing.get())}, &exception),
              DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, kFolderNotFound);
    EXPECT_EQ(exception.scode, -2147211504);
    EXPECT_EQ(Text(exception.bstrSource), "Wexmoor.WatchFolder");
    EXPECT_EQ(Text(exception.bstrDescription), "The system cannot find the path specified.");
    // The strings were allocated for the caller, who has to free them, the help file included even
    // though no check looks at it.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
}

TEST_F(Dispatch, RunTimeErrorsKeepTheirNumbers) {
    // Nothing was added to the watch list, so StartWatch must fail at once instead of entering its
    // loop.
    EXPECT_EQ(watcher_->StartWatch(), kSubscript);
    EXCEPINFO exception{};
    EXPECT_EQ(InvokeMethod(watcher_.get(), DISPID_StartWatch, {}, &exception), DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, kSubscript);
    // The low 16 bits carry the run-time error's number: 0x800A0009 & 0xFFFF is 9.
    EXPECT_EQ(exception.scode & 0xFFFF, 9);
    // The wording is left open here; only an empty description would fail.
    EXPECT_NE(Text(exception.bstrDescription), "");
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
}

// A count of 1 means that type information is available, and index 0 is then the one to ask for.
TEST_F(Dispatch, TypeInfoIsThatOfTheDualInterface) {
    UINT count = 0;
    EXPECT_EQ(watcher_->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    comrt::ComPtr<ITypeInfo> info;
    ASSERT_EQ(watcher_->GetTypeInfo(0, 0, info.put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    // The identifier must be that of the interface early-bound callers use, so both kinds of
    // client work from the same description.
    EXPECT_TRUE(IsEqualGUID(attr->guid, IID__FileChangeNotification));
    // The structure belongs to the type information object and goes back to it rather than being
    // freed directly.
    info->ReleaseTypeAttr(attr);
}

} // namespace
