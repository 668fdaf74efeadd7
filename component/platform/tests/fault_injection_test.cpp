/*
 * Checks that a planned fault makes one chosen call of the layer fail and that the real behaviour
 * returns afterwards. A test names the function, which of its coming calls is to fail, the error
 * code and, for waits, optionally the value to return. The tests then make the same call again to
 * see that the fault is used up and the handle still works. Planned faults live outside the
 * fixture, so they are cleared after each test.
 */
#include "change_handle.h"
#include "platform/fault_injection.h"
#include "platform/kernel32.h"
#include "temp_folder.h"

namespace wex::platform::testing {
namespace {

class FaultInjectionTest : public PlatformTest {
protected:
    // A test that stops early can leave a fault that has not fired; without clearing it first, it
    // could hit a call made by a later test.
    void TearDown() override {
        ClearFaults();
        PlatformTest::TearDown();
    }
};

TEST_F(FaultInjectionTest, FindNextFileFailsAtTheChosenCallOnly) {
    WriteFile(dir_ / "a", "");
    WriteFile(dir_ / "b", "");
    WIN32_FIND_DATAA record{};
    HANDLE h = FindFirstFileA((dir_ / "*").c_str(), &record);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The count runs over FindNextFileA calls made from here on, so 2 lets the next one through
    // and fails the one after it.
    InjectFault(FaultCall::FindNextFileA, 2, ERROR_GEN_FAILURE);
    EXPECT_TRUE(FindNextFileA(h, &record));
    EXPECT_FALSE(FindNextFileA(h, &record));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    // Once only: the enumeration goes on where it was.
    int rest = 0;
    while (FindNextFileA(h, &record))
        ++rest;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_FILES));
    // The folder yields four records: the two dot entries, a and b. FindFirstFileA took one and
    // the first FindNextFileA another, so two left over prove that the failed call skipped none.
    EXPECT_EQ(rest, 2);
    FindClose(h);
}

TEST_F(FaultInjectionTest, GetFileAttributesFailsWithTheChosenCode) {
    WriteFile(dir_ / "held", "");
    for (DWORD code :
         {static_cast<DWORD>(ERROR_SHARING_VIOLATION), static_cast<DWORD>(ERROR_FILE_NOT_FOUND)}) {
        // The file exists throughout, so even the not-found code can only come from the fault; the
        // second query then gives the real attributes.
        InjectFault(FaultCall::GetFileAttributesA, 1, code);
        EXPECT_EQ(GetFileAttributesA((dir_ / "held").c_str()), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(GetLastError(), code);
        EXPECT_EQ(GetFileAttributesA((dir_ / "held").c_str()),
                  static_cast<DWORD>(FILE_ATTRIBUTE_ARCHIVE));
    }
}

TEST_F(FaultInjectionTest, ChangeNotificationRequestHitsTheWatchLimit) {
    InjectFault(FaultCall::FindFirstChangeNotificationA, 1, ERROR_INOTIFY_WATCH_LIMIT);
    ChangeHandle refused(dir_.Path(), true, FILE_NOTIFY_CHANGE_FILE_NAME);
    EXPECT_FALSE(refused.Valid());
    EXPECT_EQ(refused.OpenError(), static_cast<DWORD>(ERROR_INOTIFY_WATCH_LIMIT));
    ChangeHandle next(dir_.Path(), true, FILE_NOTIFY_CHANGE_FILE_NAME);
    EXPECT_TRUE(next.Valid());
}

TEST_F(FaultInjectionTest, RearmFails) {
    ChangeHandle watch(dir_.Path(), false, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_TRUE(watch.Valid());
    InjectFault(FaultCall::FindNextChangeNotification, 1, ERROR_ACCESS_DENIED);
    EXPECT_FALSE(FindNextChangeNotification(watch.Get()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The same handle can be armed again after the failure, so the injected error has not closed
    // or spoiled it.
    EXPECT_TRUE(FindNextChangeNotification(watch.Get()));
}

TEST_F(FaultInjectionTest, WaitFailsOrReturnsAnOddValue) {
    ChangeHandle watch(dir_.Path(), false, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_TRUE(watch.Valid());
    const HANDLE handles[1] = {watch.Get()};
    InjectFault(FaultCall::WaitForMultipleObjects, 1, ERROR_INVALID_PARAMETER);
    // With no return value given, the fault yields WAIT_FAILED and sets the code. The zero timeout
    // makes these waits poll, so the test never blocks.
    EXPECT_EQ(WaitForMultipleObjects(1, handles, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Here the result itself is replaced. The first wait is real and times out, as nothing has
    // changed in the folder, the second returns the odd value, and the third is real again.
    InjectFault(FaultCall::WaitForMultipleObjects, 2, ERROR_SUCCESS, WAIT_ABANDONED_0);
    EXPECT_EQ(WaitForMultipleObjects(1, handles, FALSE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(1, handles, FALSE, 0), WAIT_ABANDONED_0);
    EXPECT_EQ(WaitForMultipleObjects(1, handles, FALSE, 0), WAIT_TIMEOUT);
}

TEST_F(FaultInjectionTest, ClearedFaultsDoNotFire) {
    InjectFault(FaultCall::GetFileAttributesA, 1, ERROR_ACCESS_DENIED);
    ClearFaults();
    EXPECT_EQ(GetFileAttributesA(dir_.Path().c_str()),
              static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
}

} // namespace
} // namespace wex::platform::testing
