// The Windows platform layer and the engine on it, without COM registration: the engine is linked
// into this program, as into the module.
#include "client.h"

#include "platform/folder_identity.h"
#include "platform/path_test.h"
#include "watcher/create_watcher.h"

#include <comrt/api.h>
#include <comrt/cpp/bstr.h>

#include <string>

namespace {

using namespace wex::wintest;

// Keeps the low byte of each character, which is right for ASCII paths only.
std::string Narrow(const std::wstring& wide) {
    return std::string(wide.begin(), wide.end());
}

TEST(PathEntryExists, AdmitsFilesAndFoldersAndKeepsTheLastError) {
    TempFolder folder;
    folder.WriteFile(L"file.txt", "x");
    folder.MakeFolder(L"sub");
    const struct {
        std::string path;
        bool exists;
    } rows[] = {
        {Narrow(folder.path), true},
        {Narrow(folder.path) + "file.txt", true},
        {Narrow(folder.path) + "sub", true},
        {Narrow(folder.path) + "SUB\\", true},
        {Narrow(folder.path) + "missing", false},
        {Narrow(folder.path) + "missing\\deeper", false},
        {"", false},
    };
    for (const auto& row : rows) {
        // Set anew for each row, so that a lookup that fails, such as "missing", cannot affect the
        // next one. 1234 still there afterwards shows that the caller's value survived.
        SetLastError(1234);
        EXPECT_EQ(wex::platform::PathEntryExists(row.path.c_str()), row.exists) << row.path;
        EXPECT_EQ(GetLastError(), 1234u) << row.path;
    }
    EXPECT_FALSE(wex::platform::PathEntryExists(nullptr));
}

TEST(FolderIdentity, SameFolderHoweverSpelledAndDistinctFolders) {
    TempFolder folder;
    folder.MakeFolder(L"a");
    folder.MakeFolder(L"b");
    const std::string root = Narrow(folder.path);
    const auto a = wex::IdentityOfFolder((root + "a").c_str());
    // Other case and a trailing backslash, yet the same folder: the identity must not depend on
    // how the path is written.
    const auto aAgain = wex::IdentityOfFolder((root + "A\\").c_str());
    const auto b = wex::IdentityOfFolder((root + "b").c_str());
    ASSERT_TRUE(a && aAgain && b);
    EXPECT_EQ(*a, *aAgain);
    EXPECT_FALSE(*a == *b);
    // A missing folder gives no identity, and the caller's last error must stay as it was.
    SetLastError(4321);
    EXPECT_FALSE(wex::IdentityOfFolder((root + "missing").c_str()));
    EXPECT_EQ(GetLastError(), 4321u);
}

// A thread timer's procedure, run by DispatchMessage inside the pump step.
int g_ticks = 0;
void CALLBACK Tick(HWND, UINT, UINT_PTR timer, DWORD) {
    // A thread timer fires again and again until killed; the test expects exactly one tick.
    KillTimer(nullptr, timer);
    ++g_ticks;
}

TEST(PumpStep, DispatchesWhatIsPendingAndLeavesAQuitForTheThreadsLoop) {
    g_ticks = 0;
    SetTimer(nullptr, 0, 1, Tick);
    const ULONGLONG deadline = GetTickCount64() + 5000;
    while (g_ticks == 0 && GetTickCount64() < deadline) {
        // Sleeps until a message arrives or 50 ms pass, so the loop does not spin, yet still looks
        // at the deadline if the timer never fires.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
        ComRtPumpStep();
    }
    EXPECT_EQ(g_ticks, 1);

    // The pump step must not swallow the quit, because the thread's own loop needs it to end.
    // PeekMessageW below takes it off the queue so that it does not reach a later test; 7 is the
    // exit code carried in wParam.
    PostQuitMessage(7);
    ComRtPumpStep();
    MSG message;
    ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(message.wParam, 7u);
}

class Engine : public ComTest {};

TEST_F(Engine, ScanStatusNamesEveryFolderWithATrailingBackslash) {
    TempFolder folder;
    folder.MakeFolder(L"a");
    folder.MakeFolder(L"a\\b");
    folder.WriteFile(L"a\\b\\file.txt", "x");
    // Declared after the folder and before the sink and connection, so on the way out the
    // connection is unadvised first and the watcher is released before the folder's clean-up, all
    // before the fixture closes the apartment.
    comrt::ComPtr<_FileChangeNotification> watcher;
    ASSERT_EQ(wex::CreateFileChangeNotification(IID__FileChangeNotification,
                                                reinterpret_cast<void**>(watcher.put())),
              S_OK);
    comrt::ComPtr<EventSink> sink = comrt::MakeObject<EventSink>();
    Connection connection(watcher.get(), sink.get());
    ASSERT_TRUE(connection.connected());

    comrt::Bstr path(folder.path.c_str());
    auto flags = static_cast<wxmNOTIFY_FLAGS>(FILE_NOTIFY_CHANGE_LAST_WRITE);
    VARIANT_BOOL include = VARIANT_TRUE;
    ASSERT_EQ(watcher->AddWatchFolder(path.get(), &flags, &include), S_OK);
    // The test pumps no messages after the add, so the events must have arrived during
    // AddWatchFolder itself. A parent comes before its subfolder, and file.txt gives no entry.
    std::vector<std::wstring> scanned;
    for (const EventSink::Event& e : sink->events) {
        if (e.id == DISPID_ScanStatus) {
            scanned.push_back(e.folder);
        }
    }
    EXPECT_EQ(scanned, (std::vector<std::wstring>{folder.path, folder.path + L"a\\",
                                                  folder.path + L"a\\b\\"}));
}

// The engine calls the narrow functions, which read the system code page: a folder name outside
// ASCII that the code page can hold must reach them in that code page.
TEST_F(Engine, AFolderNameOutsideAsciiIsFoundAndReportedAsGiven) {
    TempFolder folder;
    const std::wstring name = L"caf\u00E9";
    ASSERT_TRUE(CreateDirectoryW((folder.path + name).c_str(), nullptr));
    folder.WriteFile(name + L"\\r\u00E9sum\u00E9.txt", "x");
    comrt::ComPtr<_FileChangeNotification> watcher;
    ASSERT_EQ(wex::CreateFileChangeNotification(IID__FileChangeNotification,
                                                reinterpret_cast<void**>(watcher.put())),
              S_OK);
    comrt::ComPtr<EventSink> sink = comrt::MakeObject<EventSink>();
    Connection connection(watcher.get(), sink.get());
    comrt::Bstr path(folder.path.c_str());
    auto flags = static_cast<wxmNOTIFY_FLAGS>(FILE_NOTIFY_CHANGE_LAST_WRITE);
    VARIANT_BOOL include = VARIANT_TRUE;
    ASSERT_EQ(watcher->AddWatchFolder(path.get(), &flags, &include), S_OK);
    comrt::Bstr inner((folder.path + name + L"\\").c_str());
    // Naming the accented folder directly shows that it is found by its own path, not just listed
    // by the scan of its parent. The expected list below has no room for a further event from this
    // call.
    EXPECT_EQ(watcher->AddWatchFolder(inner.get(), &flags, nullptr), S_OK);
    std::vector<std::wstring> scanned;
    for (const EventSink::Event& e : sink->events) {
        scanned.push_back(e.folder);
    }
    EXPECT_EQ(scanned, (std::vector<std::wstring>{folder.path, folder.path + name + L"\\"}));
}

} // namespace
