#include "change_handle.h"
#include "platform/kernel32.h"
#include "temp_folder.h"
#include "unprivileged.h"

#include <string>

namespace wex::platform::testing {
namespace {

using InotifyLimitsTest = PlatformTest;

// Exit codes of the checks that run in the child: 0 when everything was as expected, else the
// number of the step that was not.
int Expect(bool ok, int step) {
    return ok ? 0 : step;
}

TEST_F(InotifyLimitsTest, WatchLimitFailsTheRequestWithItsOwnCode) {
    for (const char* sub : {"a", "b", "c"})
        MakeFolder(dir_ / sub);
    const int result = RunWithInotifyLimits(2, 10, [&] {
        ChangeHandle tree(dir_.Path(), true, FILE_NOTIFY_CHANGE_FILE_NAME);
        if (int bad = Expect(!tree.Valid(), 1))
            return bad;
        return Expect(tree.OpenError() == ERROR_INOTIFY_WATCH_LIMIT, 2);
    });
    if (result == -1)
        GTEST_SKIP() << "no user namespaces here to lower the inotify limits in";
    EXPECT_EQ(result, 0);
}

TEST_F(InotifyLimitsTest, WatchLimitReachedByALaterFolderFailsTheRearm) {
    MakeFolder(dir_ / "a");
    const int result = RunWithInotifyLimits(2, 10, [&] {
        ChangeHandle tree(dir_.Path(), true, FILE_NOTIFY_CHANGE_FILE_NAME);
        if (int bad = Expect(tree.Valid(), 1))
            return bad;
        MakeFolder(dir_ / "b");
        // The new folder cannot be watched: that is a signal, so that it is not silently missed,
        // and the re-arm reports why.
        if (int bad = Expect(tree.Signalled(), 2))
            return bad;
        if (int bad = Expect(!FindNextChangeNotification(tree.Get()), 3))
            return bad;
        return Expect(GetLastError() == ERROR_INOTIFY_WATCH_LIMIT, 4);
    });
    if (result == -1)
        GTEST_SKIP() << "no user namespaces here to lower the inotify limits in";
    EXPECT_EQ(result, 0);
}

TEST_F(InotifyLimitsTest, InstanceLimitFailsTheRequestWithItsOwnCode) {
    const int result = RunWithInotifyLimits(10, 0, [&] {
        ChangeHandle flat(dir_.Path(), false, FILE_NOTIFY_CHANGE_FILE_NAME);
        if (int bad = Expect(!flat.Valid(), 1))
            return bad;
        return Expect(flat.OpenError() == ERROR_INOTIFY_INSTANCE_LIMIT, 2);
    });
    if (result == -1)
        GTEST_SKIP() << "no user namespaces here to lower the inotify limits in";
    EXPECT_EQ(result, 0);
}

} // namespace
} // namespace wex::platform::testing
