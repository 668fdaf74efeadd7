// Whole watches on the system's message queue, driven by thread timers: a change in a subfolder
// that existed before the watch, a folder gone before the start with the system's own message
// text, and a timer ending a watch that sees nothing. The contract's event cases are the
// cross-built interface_events_test.
#include "client.h"
#include "wine_difference.h"

#include <comrt/cpp/bstr.h>

namespace {

using namespace wex::wintest;

// Timer procedures take no context: the running test's state.
const TempFolder* g_folder = nullptr;
_FileChangeNotification* g_watcher = nullptr;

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
