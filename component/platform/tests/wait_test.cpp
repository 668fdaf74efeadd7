/*
 * Checks how WaitForMultipleObjects treats folder change notification handles. A shared fixture
 * makes several temporary folders with one watch on each; a test then creates files in chosen
 * folders and compares the returned index, timeout or error code. A watch stays signalled until
 * FindNextChangeNotification re-arms it, so the order of waits and re-arms within a test matters.
 */
#include "change_handle.h"
#include "platform/kernel32.h"
#include "temp_folder.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace wex::platform::testing {
namespace {

using WaitTest = PlatformTest;

// Index i names the same folder, watch and handle in the three vectors. The handles are plain
// copies of what the watches return. Members are destroyed in reverse order, so the watches go
// before the folders they observe.
struct Watched {
    std::vector<std::unique_ptr<TempFolder>> folders;
    std::vector<std::unique_ptr<ChangeHandle>> watches;
    std::vector<HANDLE> handles;

    explicit Watched(int count) {
        for (int i = 0; i < count; ++i) {
            folders.push_back(std::make_unique<TempFolder>());
            watches.push_back(std::make_unique<ChangeHandle>(folders.back()->Path(), false,
                                                             FILE_NOTIFY_CHANGE_FILE_NAME));
            handles.push_back(watches.back()->Get());
        }
    }
    // The count is passed on unchecked, so that a set of 65 reaches the call as it is.
    DWORD Wait(DWORD ms) const {
        return WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                      ms);
    }
};

TEST_F(WaitTest, ReportsTheLowestSignalledIndex) {
    Watched w(3);
    // Written in the order 2, then 1, so that a wait reporting the earliest change instead of the
    // lowest index would fail.
    WriteFile(*w.folders[2] / "f", "");
    WriteFile(*w.folders[1] / "f", "");
    EXPECT_EQ(w.Wait(1000), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(w.Wait(1000), WAIT_OBJECT_0 + 1) << "still signalled until re-armed";
    // Re-arming index 1 with no new change there clears it, which lets the next wait get as far as
    // index 2.
    ASSERT_TRUE(FindNextChangeNotification(w.handles[1]));
    EXPECT_EQ(w.Wait(1000), WAIT_OBJECT_0 + 2);
    ASSERT_TRUE(FindNextChangeNotification(w.handles[2]));
    EXPECT_EQ(w.Wait(0), WAIT_TIMEOUT);
}

TEST_F(WaitTest, TimesOutAfterTheGivenTime) {
    Watched w(2);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(w.Wait(100), WAIT_TIMEOUT);
    // Only a lower bound is checked: a busy machine may wake the thread later.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    EXPECT_EQ(w.Wait(0), WAIT_TIMEOUT);
}

TEST_F(WaitTest, WakesWhenAChangeArrivesDuringTheWait) {
    Watched w(2);
    // The file may appear before or after the wait begins. Both orders must give index 1, because
    // the signal lasts until re-armed.
    std::thread writer([&] { WriteFile(*w.folders[1] / "f", ""); });
    EXPECT_EQ(w.Wait(INFINITE), WAIT_OBJECT_0 + 1);
    writer.join();
}

TEST_F(WaitTest, CountOutsideOneToSixtyFourIsAnInvalidParameter) {
    Watched w(MAXIMUM_WAIT_OBJECTS + 1);
    // With every watch known to be open, the failures below can only come from the count.
    for (const auto& watch : w.watches)
        ASSERT_TRUE(watch->Valid());
    SetLastError(0);
    EXPECT_EQ(WaitForMultipleObjects(0, w.handles.data(), FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_EQ(w.Wait(0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    WriteFile(*w.folders[63] / "f", "");
    // 64 is the largest count accepted, so the highest index is 63; the 65th handle is left out.
    EXPECT_EQ(WaitForMultipleObjects(64, w.handles.data(), FALSE, 1000), WAIT_OBJECT_0 + 63);
}

TEST_F(WaitTest, BadHandlesAndWaitingForAllAreRefused) {
    Watched w(2);
    HANDLE closed = FindFirstChangeNotificationA(w.folders[0]->Path().c_str(), FALSE,
                                                 FILE_NOTIFY_CHANGE_FILE_NAME);
    FindCloseChangeNotification(closed);
    WIN32_FIND_DATAA record{};
    HANDLE find = FindFirstFileA((*w.folders[0] / "*").c_str(), &record);
    struct Case {
        HANDLE second;
        BOOL all;
        DWORD code;
    };
    // In turn: a closed handle, an open handle of the wrong kind, the invalid value, the same
    // handle twice, and two good handles with wait-for-all.
    const Case cases[] = {
        {closed, FALSE, ERROR_INVALID_HANDLE},
        {find, FALSE, ERROR_INVALID_HANDLE},
        {INVALID_HANDLE_VALUE, FALSE, ERROR_INVALID_HANDLE},
        {w.handles[0], FALSE, ERROR_INVALID_PARAMETER},
        {w.handles[1], TRUE, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        // The first handle is good in each case, so the refusal must come from the second one or
        // from the flag.
        const HANDLE pair[2] = {w.handles[0], c.second};
        SetLastError(0);
        EXPECT_EQ(WaitForMultipleObjects(2, pair, c.all, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), c.code);
    }
    EXPECT_EQ(WaitForMultipleObjects(1, nullptr, FALSE, 0), WAIT_FAILED);
    FindClose(find);
}

} // namespace
} // namespace wex::platform::testing
