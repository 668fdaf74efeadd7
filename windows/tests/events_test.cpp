// A whole watch on the system's message queue: a thread timer changes a file and another ends the
// watch if nothing arrives; ChangeOccured reaches a connected sink by reference.
#include "client.h"
#include "wine_difference.h"

#include <comrt/cpp/bstr.h>

#include <memory>

namespace {

using namespace wex::wintest;

// Timer procedures take no context: the running test's state.
const TempFolder* g_folder = nullptr;
_FileChangeNotification* g_watcher = nullptr;

void CALLBACK WriteTheFile(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    g_folder->WriteFile(L"changed.txt", "twelve bytes");
}

void CALLBACK WriteInTheSubfolder(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    g_folder->WriteFile(L"sub\\deeper.txt", "x");
}

void CALLBACK GiveUp(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    g_watcher->EndWatch();
}

class Watch : public ComTest {
protected:
    void SetUp() override {
        ComTest::SetUp();
        watcher_ = CreateWatcher();
        ASSERT_TRUE(watcher_);
        g_folder = &folder_;
        g_watcher = watcher_.get();
    }
    void TearDown() override {
        g_watcher = nullptr;
        g_folder = nullptr;
        watcher_ = nullptr;
        ComTest::TearDown();
    }
    comrt::ComPtr<_FileChangeNotification> watcher_;
    TempFolder folder_;
};

std::wstring Get(_ChangedFileInfo* record,
                 HRESULT (STDMETHODCALLTYPE _ChangedFileInfo::*get)(BSTR*)) {
    BSTR text = nullptr;
    EXPECT_EQ((record->*get)(&text), S_OK);
    std::wstring out = text != nullptr ? text : L"";
    SysFreeString(text);
    return out;
}

TEST_F(Watch, ChangeOccuredArrivesByReferenceAndTheHandlerMayClearIt) {
    comrt::ComPtr<EventSink> sink = comrt::MakeObject<EventSink>();
    auto connection = std::make_unique<Connection>(watcher_.get(), sink.get());
    ASSERT_TRUE(connection->connected());

    comrt::ComPtr<_ChangedFileInfo> kept;
    sink->onChange = [&](VARIANT& cfi) {
        ASSERT_EQ(cfi.vt, VT_BYREF | VT_DISPATCH);
        ASSERT_NE(cfi.ppdispVal, nullptr);
        ASSERT_NE(*cfi.ppdispVal, nullptr);
        (*cfi.ppdispVal)
            ->QueryInterface(IID__ChangedFileInfo, reinterpret_cast<void**>(kept.put()));
        // The handler drops the reference it was handed; the watcher must not rely on it.
        (*cfi.ppdispVal)->Release();
        *cfi.ppdispVal = nullptr;
        watcher_->EndWatch();
    };

    comrt::Bstr folder(folder_.path.c_str());
    wxmNOTIFY_FLAGS flags =
        static_cast<wxmNOTIFY_FLAGS>(FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_LAST_WRITE);
    ASSERT_EQ(watcher_->AddWatchFolder(folder.get(), &flags, nullptr), S_OK);
    SetTimer(nullptr, 0, 300, WriteTheFile);
    SetTimer(nullptr, 0, 15000, GiveUp);
    EXPECT_EQ(watcher_->StartWatch(), S_OK);

    VARIANT_BOOL running = VARIANT_TRUE;
    EXPECT_EQ(watcher_->get_IsRunning(&running), S_OK);
    EXPECT_EQ(running, VARIANT_FALSE);
    ASSERT_EQ(sink->Count(DISPID_ChangeOccured), 1);
    ASSERT_TRUE(kept);
    EXPECT_EQ(Get(kept.get(), &_ChangedFileInfo::get_Name), L"changed.txt");
    EXPECT_EQ(Get(kept.get(), &_ChangedFileInfo::get_Path), folder_.path);
    LONG size = 0;
    EXPECT_EQ(kept->get_Size(&size), S_OK);
    EXPECT_EQ(size, 12);
    LONG attributes = 0;
    EXPECT_EQ(kept->get_Attributes(&attributes), S_OK);
    EXPECT_EQ(attributes & FILE_ATTRIBUTE_DIRECTORY, 0);
    EXPECT_FALSE(Get(kept.get(), &_ChangedFileInfo::get_AttributesString).empty() &&
                 attributes != 0);
    for (auto get : {&_ChangedFileInfo::get_TimeCreated, &_ChangedFileInfo::get_TimeLastAccessed,
                     &_ChangedFileInfo::get_TimeLastWritten}) {
        VARIANT time;
        VariantInit(&time);
        EXPECT_EQ((kept.get()->*get)(&time), S_OK);
        EXPECT_TRUE(time.vt == VT_BSTR || time.vt == VT_NULL);
        VariantClear(&time);
    }

    // A record the client still holds keeps the module loaded after the watcher is gone.
    const auto canUnloadNow = reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"Wexmoor.dll"), "DllCanUnloadNow")));
    ASSERT_NE(canUnloadNow, nullptr);
    connection.reset();
    sink->onChange = nullptr;
    g_watcher = nullptr;
    watcher_ = nullptr;
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    kept = nullptr;
    EXPECT_EQ(canUnloadNow(), S_OK);
}

// Wine's ntdll arms a subtree watch only on the folders made after it was armed.
TEST_F(Watch, AChangeInASubfolderThatExistedBeforeTheWatchIsReported) {
    folder_.MakeFolder(L"sub");
    comrt::ComPtr<EventSink> sink = comrt::MakeObject<EventSink>();
    Connection connection(watcher_.get(), sink.get());
    ASSERT_TRUE(connection.connected());
    comrt::ComPtr<_ChangedFileInfo> kept;
    sink->onChange = [&](VARIANT& cfi) {
        (*cfi.ppdispVal)
            ->QueryInterface(IID__ChangedFileInfo, reinterpret_cast<void**>(kept.put()));
        watcher_->EndWatch();
    };
    comrt::Bstr folder(folder_.path.c_str());
    auto flags = static_cast<wxmNOTIFY_FLAGS>(FILE_NOTIFY_CHANGE_FILE_NAME);
    VARIANT_BOOL include = VARIANT_TRUE;
    ASSERT_EQ(watcher_->AddWatchFolder(folder.get(), &flags, &include), S_OK);
    SetTimer(nullptr, 0, 300, WriteInTheSubfolder);
    SetTimer(nullptr, 0, 3000, GiveUp);
    EXPECT_EQ(watcher_->StartWatch(), S_OK);
    if (sink->Count(DISPID_ChangeOccured) == 0 && wex::test::RunningUnderWine()) {
        GTEST_SKIP() << "expected difference: Wine's subtree notification misses subfolders "
                        "that existed before the watch was armed";
    }
    ASSERT_EQ(sink->Count(DISPID_ChangeOccured), 1);
    ASSERT_TRUE(kept);
    EXPECT_EQ(Get(kept.get(), &_ChangedFileInfo::get_Path), folder_.path + L"sub\\");
}

TEST_F(Watch, AFolderGoneBeforeTheStartFailsWithTheSystemsText) {
    comrt::Bstr folder((folder_.path + L"gone\\").c_str());
    folder_.MakeFolder(L"gone");
    auto flags = static_cast<wxmNOTIFY_FLAGS>(FILE_NOTIFY_CHANGE_LAST_WRITE);
    ASSERT_EQ(watcher_->AddWatchFolder(folder.get(), &flags, nullptr), S_OK);
    ASSERT_TRUE(RemoveDirectoryW((folder_.path + L"gone").c_str()));
    SetTimer(nullptr, 0, 5000, GiveUp);

    EXPECT_EQ(watcher_->StartWatch(), static_cast<HRESULT>(0x80042711));
    comrt::ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    BSTR source = nullptr;
    BSTR description = nullptr;
    info->GetSource(&source);
    info->GetDescription(&description);
    EXPECT_STREQ(source, L"Wexmoor.Start");
    // The system's own message, unchanged with its line break; its words are the system's.
    const std::wstring text = description != nullptr ? description : L"";
    EXPECT_GT(text.size(), 2u);
    EXPECT_EQ(text.substr(text.size() < 2 ? 0 : text.size() - 2), L"\r\n");
    SysFreeString(source);
    SysFreeString(description);
    VARIANT_BOOL running = VARIANT_TRUE;
    EXPECT_EQ(watcher_->get_IsRunning(&running), S_OK);
    EXPECT_EQ(running, VARIANT_FALSE);
}

TEST_F(Watch, ATimerEndsAWatchThatSeesNothing) {
    comrt::Bstr folder(folder_.path.c_str());
    // The system header's macro of the same name is a plain int.
    auto flags = static_cast<wxmNOTIFY_FLAGS>(FILE_NOTIFY_CHANGE_LAST_WRITE);
    ASSERT_EQ(watcher_->AddWatchFolder(folder.get(), &flags, nullptr), S_OK);
    SetTimer(nullptr, 0, 300, GiveUp);
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(watcher_->StartWatch(), S_OK);
    EXPECT_LT(GetTickCount64() - start, 10000u);
}

} // namespace
