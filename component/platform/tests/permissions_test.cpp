/*
 * Checks that a folder without permission bits is reported as ERROR_ACCESS_DENIED by the search,
 * change notification and attribute calls. Each call is wrapped in a lambda that tells whether it
 * failed, and RunUnprivileged runs it and hands back the last error as its result.
 */
#include "platform/kernel32.h"
#include "temp_folder.h"
#include "unprivileged.h"

#include <functional>
#include <sys/stat.h>

namespace wex::platform::testing {
namespace {

using PermissionsTest = PlatformTest;

TEST_F(PermissionsTest, FolderWithoutRightsIsAccessDeniedToEveryCall) {
    const std::string locked = dir_ / "locked";
    MakeFolder(locked);
    // The file must be created before the chmod below, which takes away the right to enter the
    // folder.
    WriteFile(locked + "/inside", "");
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    struct Case {
        const char* what;
        std::function<bool()> fails;
    };
    const Case cases[] = {
        {"FindFirstFileA",
         [&] {
             WIN32_FIND_DATAA record{};
             return FindFirstFileA((locked + "/*").c_str(), &record) == INVALID_HANDLE_VALUE;
         }},
        {"FindFirstChangeNotificationA",
         [&] {
             return FindFirstChangeNotificationA(locked.c_str(), FALSE,
                                                 FILE_NOTIFY_CHANGE_FILE_NAME) ==
                    INVALID_HANDLE_VALUE;
         }},
        {"GetFileAttributesA",
         [&] {
             return GetFileAttributesA((locked + "/inside").c_str()) == INVALID_FILE_ATTRIBUTES;
         }},
    };
    for (const Case& c : cases) {
        // Root passes every permission check; the calls run as an ordinary user instead.
        const int code = RunUnprivileged(dir_.Path(), [&] {
            SetLastError(0);
            // A call that succeeds yields 0, and so does a failure that sets no error, because the
            // last error was cleared first. Both then differ from ERROR_ACCESS_DENIED.
            return c.fails() ? static_cast<int>(GetLastError()) : 0;
        });
        ASSERT_NE(code, -1) << "could not run as an ordinary user";
        EXPECT_EQ(code, ERROR_ACCESS_DENIED) << c.what;
    }
}

} // namespace
} // namespace wex::platform::testing
