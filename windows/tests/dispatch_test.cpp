// A call from another apartment, through the proxy the system's marshaler makes from the
// registered type library. The contract's in-apartment dispatch cases are the cross-built
// interface_dispatch_test.
#include "client.h"
#include "wine_difference.h"

#include <comrt/cpp/bstr.h>

namespace {

using namespace wex::wintest;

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
    if (call.source.empty() && wex::test::RunningUnderWine()) {
        GTEST_SKIP() << "expected difference: Wine's marshaler loses the error info of a call "
                        "from another apartment";
    }
    EXPECT_EQ(call.source, L"Wexmoor.WatchFolder");
}

} // namespace
