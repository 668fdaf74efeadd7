/*
 * Checks temporary folders and names on the real file system: the mode, the paths, the removal at
 * the end of scope, and that equal prefixes do not collide.
 */
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;

TEST(TempFolder, IsMadeForItsOwnerAloneAndRemovedWithAllItHolds) {
    // Kept outside the block, so that the path can still be looked up once the folder object is
    // gone.
    fs::path root;
    {
        const wex::support::TempFolder folder("wex-support");
        root = folder.Root();
        ASSERT_TRUE(fs::is_directory(root));
        EXPECT_EQ(fs::status(root).permissions(), fs::perms::owner_all);
        EXPECT_EQ(folder.Path(), root.string());
        EXPECT_EQ(folder / "a/b", root.string() + "/a/b");
        fs::create_directories(root / "a" / "b");
        std::ofstream(root / "a" / "b" / "file") << "x";
        // What a test may leave behind: a folder no one may enter, holding a file.
        fs::permissions(root / "a", fs::perms::none);
    }
    // Removal had to get past the folder with no permissions, which an ordinary user cannot list
    // or empty as it stands.
    EXPECT_FALSE(fs::exists(root));
}

TEST(TempFolder, TwoAtOnceAreTwoFoldersUnderTheParentGiven) {
    const wex::support::TempFolder parent("wex-support");
    const wex::support::TempFolder first("same", parent.Root());
    const wex::support::TempFolder second("same", parent.Root());
    EXPECT_NE(first.Root(), second.Root());
    EXPECT_EQ(first.Root().parent_path(), parent.Root());
    EXPECT_EQ(second.Root().parent_path(), parent.Root());
}

TEST(UniqueTempPath, NamesNothingYetAndDiffersEachTime) {
    const fs::path one = wex::support::UniqueTempPath("wex-support");
    const fs::path two = wex::support::UniqueTempPath("wex-support");
    EXPECT_NE(one, two);
    EXPECT_FALSE(fs::exists(one));
    EXPECT_EQ(one.parent_path(), fs::temp_directory_path());
}

} // namespace
