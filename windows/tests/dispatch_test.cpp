// Calls from another apartment, through the proxy the system's marshaler makes from the
// registered type library. The contract's in-apartment dispatch cases are the cross-built
// interface_dispatch_test.
#include "client.h"
#include "wine_difference.h"

#include <comrt/cpp/bstr.h>

#include <functional>
#include <iterator>
#include <string>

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

struct ForeignApartment {
    IStream* stream = nullptr;
    const std::function<void(_FileChangeNotification*)>* body = nullptr;
    HRESULT unmarshal = E_FAIL;
};

DWORD WINAPI RunInForeignApartment(void* context) {
    auto* apartment = static_cast<ForeignApartment*>(context);
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        comrt::ComPtr<_FileChangeNotification> proxy;
        apartment->unmarshal = CoGetInterfaceAndReleaseStream(
            apartment->stream, IID__FileChangeNotification, reinterpret_cast<void**>(proxy.put()));
        if (SUCCEEDED(apartment->unmarshal)) {
            (*apartment->body)(proxy.get());
        }
    }
    CoUninitialize();
    return 0;
}

// Runs body on a thread of its own apartment, with the proxy the system's marshaler makes from
// the registered type library, while this apartment keeps its messages moving. Gives the
// unmarshaling's result.
HRESULT FromAnotherApartment(_FileChangeNotification* watcher,
                             const std::function<void(_FileChangeNotification*)>& body) {
    ForeignApartment apartment;
    apartment.body = &body;
    const HRESULT marshal = CoMarshalInterThreadInterfaceInStream(IID__FileChangeNotification,
                                                                  watcher, &apartment.stream);
    if (FAILED(marshal)) {
        return marshal;
    }
    const HANDLE thread = CreateThread(nullptr, 0, RunInForeignApartment, &apartment, 0, nullptr);
    if (thread == nullptr) {
        apartment.stream->Release();
        return HRESULT_FROM_WIN32(GetLastError());
    }
    DWORD index = 0;
    const HRESULT wait =
        CoWaitForMultipleHandles(0, 10000, 1, const_cast<HANDLE*>(&thread), &index);
    CloseHandle(thread);
    return FAILED(wait) ? wait : apartment.unmarshal;
}

// A call from another apartment goes through the proxy that the registered type library makes
// possible.
TEST_F(Dispatch, ACallFromAnotherApartmentArrivesThroughTheTypeLibraryMarshaler) {
    const std::wstring missing = folder_.path + L"gone\\";
    HRESULT addWithoutBoolean = E_FAIL;
    HRESULT add = E_FAIL;
    std::wstring source;
    const auto addThere = [&](_FileChangeNotification* proxy) {
        comrt::Bstr folder(missing.c_str());
        auto flags = static_cast<wxmNOTIFY_FLAGS>(FILE_NOTIFY_CHANGE_LAST_WRITE);
        // An in-and-out pointer is a reference pointer to the marshaler: it refuses null.
        addWithoutBoolean = proxy->AddWatchFolder(folder.get(), &flags, nullptr);
        VARIANT_BOOL include = VARIANT_FALSE;
        add = proxy->AddWatchFolder(folder.get(), &flags, &include);
        comrt::ComPtr<IErrorInfo> info;
        if (GetErrorInfo(0, info.put()) == S_OK) {
            BSTR text = nullptr;
            info->GetSource(&text);
            source = text != nullptr ? text : L"";
            SysFreeString(text);
        }
    };
    ASSERT_EQ(FromAnotherApartment(watcher_.get(), addThere), S_OK);

    EXPECT_EQ(addWithoutBoolean, HRESULT_FROM_WIN32(RPC_X_NULL_REF_POINTER));
    EXPECT_EQ(add, static_cast<HRESULT>(0x80042710));
    if (source.empty() && wex::test::RunningUnderWine()) {
        GTEST_SKIP() << "expected difference: Wine's marshaler loses the error info of a call "
                        "from another apartment";
    }
    EXPECT_EQ(source, L"Wexmoor.WatchFolder");
}

// The interface id of a late-bound call crosses the apartment as given, and the watcher takes
// only IID_NULL there too.
TEST_F(Dispatch, ALateBoundCallFromAnotherApartmentTakesOnlyTheNullInterfaceId) {
    const struct {
        const char* riid;
        const IID& iid;
        HRESULT result;
    } riids[] = {
        {"IID_NULL", IID_NULL, S_OK},
        {"IID_IDispatch", IID_IDispatch, DISP_E_UNKNOWNINTERFACE},
        {"IID__FileChangeNotification", IID__FileChangeNotification, DISP_E_UNKNOWNINTERFACE},
    };
    struct Answer {
        HRESULT names = E_FAIL;
        DISPID id = 0;
        HRESULT invoke = E_FAIL;
        VARTYPE type = VT_ILLEGAL;
    };
    Answer answers[std::size(riids)];
    const auto callThere = [&](_FileChangeNotification* proxy) {
        for (size_t i = 0; i < std::size(riids); ++i) {
            OLECHAR* name = const_cast<OLECHAR*>(L"IsRunning");
            answers[i].names = proxy->GetIDsOfNames(riids[i].iid, &name, 1, 0, &answers[i].id);
            DISPPARAMS none{nullptr, nullptr, 0, 0};
            VARIANT value;
            VariantInit(&value);
            answers[i].invoke =
                proxy->Invoke(DISPID_IsRunning, riids[i].iid, 0, DISPATCH_PROPERTYGET, &none,
                              &value, nullptr, nullptr);
            answers[i].type = value.vt;
            VariantClear(&value);
        }
    };
    ASSERT_EQ(FromAnotherApartment(watcher_.get(), callThere), S_OK);
    for (size_t i = 0; i < std::size(riids); ++i) {
        SCOPED_TRACE(riids[i].riid);
        EXPECT_EQ(answers[i].names, riids[i].result);
        EXPECT_EQ(answers[i].invoke, riids[i].result);
        if (riids[i].result == S_OK) {
            EXPECT_EQ(answers[i].id, DISPID_IsRunning);
            EXPECT_EQ(answers[i].type, VT_BOOL);
        }
    }
}

} // namespace
