// Late binding through the system's dispatch machinery, and error info as the system delivers it.
#include "client.h"

#include <comrt/cpp/bstr.h>

namespace {

using namespace wex::wintest;

bool RunningUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

class Dispatch : public ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        watcher_ = CreateWatcher();
        ASSERT_TRUE(watcher_);
    }
    void TearDown() override {
        watcher_ = nullptr;
        ComTest::TearDown();
    }
    comrt::ComPtr<_FileChangeNotification> watcher_;
    TempFolder folder_;
};

TEST_F(Dispatch, GetIDsOfNamesGivesTheContractsIdsWhateverTheCase) {
    const struct {
        const wchar_t* name;
        DISPID id;
    } rows[] = {
        {L"AddWatchFolder", 0x60030007}, {L"IsRunning", 0x68030000},
        {L"StartWatch", 0x60030001},     {L"EndWatch", 0x60030006},
        {L"addwatchfolder", 0x60030007},
    };
    for (const auto& row : rows) {
        LPOLESTR name = const_cast<LPOLESTR>(row.name);
        DISPID id = 0;
        EXPECT_EQ(watcher_->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK) << row.name;
        EXPECT_EQ(id, row.id) << row.name;
    }
    LPOLESTR unknown = const_cast<LPOLESTR>(L"NoSuchMember");
    DISPID id = 0;
    EXPECT_EQ(watcher_->GetIDsOfNames(IID_NULL, &unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
}

TEST_F(Dispatch, PropertyPutReachesTheSameMemberAsTheSetterSlot) {
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(Invoke(watcher_.get(), DISPID_IsRunning, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_FALSE);
    EXPECT_EQ(Invoke(watcher_.get(), DISPID_IsRunning, DISPATCH_PROPERTYPUT, {Bool(true)}), S_OK);
    VARIANT_BOOL running = VARIANT_TRUE;
    EXPECT_EQ(watcher_->get_IsRunning(&running), S_OK);
    // Every assignment ends the watch; none starts one.
    EXPECT_EQ(running, VARIANT_FALSE);
}

TEST_F(Dispatch, MissingFolderArrivesAsAnExceptionWithItsThreeParts) {
    comrt::Bstr missing((folder_.path + L"no such folder\\").c_str());
    EXCEPINFO exception{};
    EXPECT_EQ(Invoke(watcher_.get(), DISPID_AddWatchFolder, DISPATCH_METHOD,
                     {Text(missing.get()), I4(FILE_NOTIFY_CHANGE_LAST_WRITE)}, nullptr, &exception),
              DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, static_cast<SCODE>(0x80042710));
    EXPECT_STREQ(exception.bstrSource, L"Wexmoor.WatchFolder");
    EXPECT_STREQ(exception.bstrDescription, L"The system cannot find the path specified.");
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
}

TEST_F(Dispatch, EarlyBoundErrorInfoCarriesSourceAndDescription) {
    comrt::ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(watcher_.As(IID_ISupportErrorInfo, support), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID__FileChangeNotification), S_OK);

    comrt::Bstr missing((folder_.path + L"gone\\").c_str());
    // The system header's macro of the same name is a plain int.
    auto flags = static_cast<wxmNOTIFY_FLAGS>(FILE_NOTIFY_CHANGE_LAST_WRITE);
    EXPECT_EQ(watcher_->AddWatchFolder(missing.get(), &flags, nullptr),
              static_cast<HRESULT>(0x80042710));
    comrt::ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    BSTR source = nullptr;
    BSTR description = nullptr;
    info->GetSource(&source);
    info->GetDescription(&description);
    EXPECT_STREQ(source, L"Wexmoor.WatchFolder");
    EXPECT_STREQ(description, L"The system cannot find the path specified.");
    SysFreeString(source);
    SysFreeString(description);
}

TEST_F(Dispatch, StartWatchWithNoFolderIsRunTimeErrorNine) {
    EXCEPINFO exception{};
    EXPECT_EQ(Invoke(watcher_.get(), DISPID_StartWatch, DISPATCH_METHOD, {}, nullptr, &exception),
              DISP_E_EXCEPTION);
    EXPECT_EQ(exception.scode, static_cast<SCODE>(0x800A0009));
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
}

// The real dispatch hands an omitted optional by-reference Boolean over as its placeholder,
// which would read as true; the folder must still be watched without its subfolders.
TEST_F(Dispatch, OmittedIncludeSubFoldersLeavesOutTheSubfolders) {
    folder_.MakeFolder(L"sub");
    comrt::ComPtr<EventSink> sink = comrt::MakeObject<EventSink>();
    Connection connection(watcher_.get(), sink.get());
    ASSERT_TRUE(connection.connected());
    comrt::Bstr folder(folder_.path.c_str());

    EXPECT_EQ(Invoke(watcher_.get(), DISPID_AddWatchFolder, DISPATCH_METHOD,
                     {Text(folder.get()), I4(FILE_NOTIFY_CHANGE_LAST_WRITE)}),
              S_OK);
    EXPECT_EQ(Invoke(watcher_.get(), DISPID_AddWatchFolder, DISPATCH_METHOD,
                     {Text(folder.get()), I4(FILE_NOTIFY_CHANGE_LAST_WRITE), Missing()}),
              S_OK);
    EXPECT_EQ(sink->Count(DISPID_ScanStatus), 0);

    // The same call with the Boolean given scans the tree, so the sink would have seen it.
    EXPECT_EQ(Invoke(watcher_.get(), DISPID_AddWatchFolder, DISPATCH_METHOD,
                     {Text(folder.get()), I4(FILE_NOTIFY_CHANGE_LAST_WRITE), Bool(true)}),
              S_OK);
    EXPECT_GT(sink->Count(DISPID_ScanStatus), 0);
}

TEST_F(Dispatch, WatchFlagsByReferenceIsNeverWritten) {
    comrt::Bstr folder(folder_.path.c_str());
    LONG flags = FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
    VARIANT byRef;
    VariantInit(&byRef);
    byRef.vt = VT_BYREF | VT_I4;
    byRef.plVal = &flags;
    EXPECT_EQ(
        Invoke(watcher_.get(), DISPID_AddWatchFolder, DISPATCH_METHOD, {Text(folder.get()), byRef}),
        S_OK);
    EXPECT_EQ(flags, FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE);
}

struct ForeignCall {
    IStream* stream = nullptr;
    std::wstring missing;
    HRESULT unmarshal = E_FAIL;
    HRESULT addWithoutBoolean = E_FAIL;
    HRESULT add = E_FAIL;
    std::wstring source;
};

DWORD WINAPI CallFromAnotherApartment(void* context) {
    auto* call = static_cast<ForeignCall*>(context);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        comrt::ComPtr<_FileChangeNotification> proxy;
        call->unmarshal = CoGetInterfaceAndReleaseStream(call->stream, IID__FileChangeNotification,
                                                         reinterpret_cast<void**>(proxy.put()));
        if (SUCCEEDED(call->unmarshal)) {
            comrt::Bstr missing(call->missing.c_str());
            auto flags = static_cast<wxmNOTIFY_FLAGS>(FILE_NOTIFY_CHANGE_LAST_WRITE);
            // An in-and-out pointer is a reference pointer to the marshaler: it refuses null.
            call->addWithoutBoolean = proxy->AddWatchFolder(missing.get(), &flags, nullptr);
            VARIANT_BOOL include = VARIANT_FALSE;
            call->add = proxy->AddWatchFolder(missing.get(), &flags, &include);
            comrt::ComPtr<IErrorInfo> info;
            if (GetErrorInfo(0, info.put()) == S_OK) {
                BSTR source = nullptr;
                info->GetSource(&source);
                call->source = source != nullptr ? source : L"";
                SysFreeString(source);
            }
        }
    }
    CoUninitialize();
    return 0;
}

// A call from another apartment goes through the proxy that the registered type library makes
// possible, while this apartment keeps its messages moving.
TEST_F(Dispatch, ACallFromAnotherApartmentArrivesThroughTheTypeLibraryMarshaler) {
    ForeignCall call;
    call.missing = folder_.path + L"gone\\";
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID__FileChangeNotification, watcher_.get(),
                                                    &call.stream),
              S_OK);
    const HANDLE thread = CreateThread(nullptr, 0, CallFromAnotherApartment, &call, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    DWORD index = 0;
    EXPECT_EQ(CoWaitForMultipleHandles(0, 10000, 1, const_cast<HANDLE*>(&thread), &index), S_OK);
    CloseHandle(thread);

    ASSERT_EQ(call.unmarshal, S_OK);
    EXPECT_EQ(call.addWithoutBoolean, HRESULT_FROM_WIN32(RPC_X_NULL_REF_POINTER));
    EXPECT_EQ(call.add, static_cast<HRESULT>(0x80042710));
    if (call.source.empty() && RunningUnderWine()) {
        GTEST_SKIP() << "expected difference: Wine's marshaler loses the error info of a call "
                        "from another apartment";
    }
    EXPECT_EQ(call.source, L"Wexmoor.WatchFolder");
}

} // namespace
