/*
 * Pins which paths PathEntryExists accepts, using a temporary folder that holds a file, a folder,
 * two symbolic links and a name that is not valid UTF-8.
 */
#include "platform/kernel32.h"
#include "platform/path_test.h"
#include "temp_folder.h"

#include <cerrno>
#include <unistd.h>

namespace wex::platform::testing {
namespace {

TEST(PathEntryExistsTest, AdmitsFoldersAndFilesAndNothingElse) {
    TempFolder dir;
    WriteFile(dir / "file", "");
    MakeFolder(dir / "folder");
    // The relative target is resolved from the link's own folder, so this link is followed to
    // "folder" and counts as existing.
    symlink("folder", (dir / "link").c_str());
    symlink("nowhere", (dir / "dangling").c_str());
    WriteFile(dir / "bad\xff", "");
    struct Case {
        std::string path;
        bool exists;
    };
    const Case cases[] = {
        {dir / "file", true},      {dir / "folder", true},
        {dir / "folder/", true},   {dir / "link", true},
        {dir / "dangling", false}, {dir / "missing", false},
        {dir / "file/x", false},   {"", false},
        {dir / "bad\xff", true},   {std::string(5000, 'a'), false},
    };
    for (const Case& c : cases) {
        // Arbitrary marker values: PathEntryExists must leave both the last error and errno
        // untouched, even for a missing path.
        SetLastError(77);
        errno = 55;
        EXPECT_EQ(PathEntryExists(c.path.c_str()), c.exists) << c.path.substr(0, 80);
        EXPECT_EQ(GetLastError(), 77u) << "the test sets no error";
        EXPECT_EQ(errno, 55);
    }
    EXPECT_FALSE(PathEntryExists(nullptr));
}

} // namespace
} // namespace wex::platform::testing
