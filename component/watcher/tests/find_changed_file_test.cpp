/*
 * Runs one search for a changed file over a real temporary tree and checks which file comes out
 * first. Each test records the tree with Add, then changes it on disk and asks Found for entry 0;
 * changes made before Add would belong to the snapshot and not be found. The watch itself is never
 * started, so each search is one direct call through the peer.
 */
#include "watcher_test_support.h"

namespace wex {
namespace {

using namespace testing_support;

class FindChanged : public ::testing::Test {
protected:
    TempTree tree;
    comrt::ComPtr<FileChangeNotification> w = MakeFileChangeNotification();

    // The folder of the record found for entry 0, or "" for none.
    std::string Found() {
        const comrt::ComPtr<_ChangedFileInfo> r =
            FileChangeNotificationPeer::FindChangedFile(*w, 0);
        return r ? PathOf(r.get()) + NameOf(r.get()) : std::string();
    }

    void ExampleTree() {
        for (const char* f : {"A/B/D/G/g", "A/B/E/e", "A/C/F/f", "A/B/b", "A/a"}) {
            tree.File(f);
        }
        ASSERT_EQ(Add(w.get(), tree.Path("A"), true), S_OK);
    }
    const std::vector<SubFolderEntry>& Recorded() const { return w->WatchList()[0].SubFolders; }
};

TEST_F(FindChanged, NothingChangedGivesNoRecord) {
    ExampleTree();
    EXPECT_EQ(Found(), "");
}

TEST_F(FindChanged, SubfoldersAreExaminedFromTheLastRecordedDownToTheFirst) {
    ExampleTree();
    for (const SubFolderEntry& s : Recorded()) {
        // The recorded path is absolute, while tree.File takes a path below the root: size() + 1
        // characters drop the root and the separator after it.
        tree.File(s.Path.substr(tree.Path().size() + 1) + "/new");
    }
    // Remove each folder's new file in walk order: the next folder examined reports its own.
    for (auto it = Recorded().rbegin(); it != Recorded().rend(); ++it) {
        EXPECT_EQ(Found(), it->Path + "/new");
        ASSERT_EQ(unlink((it->Path + "/new").c_str()), 0);
    }
    EXPECT_EQ(Found(), "");
}

TEST_F(FindChanged, TheFolderItselfComesBeforeItsSubfolders) {
    ExampleTree();
    tree.File("A/B/E/later");
    tree.File("A/top");
    EXPECT_EQ(Found(), tree.Folder("A") + "top");
}

TEST_F(FindChanged, FileInAFormerlyEmptySubfolderIsNew) {
    ExampleTree();
    tree.File("A/C/arrived");
    EXPECT_EQ(Found(), tree.Folder("A/C") + "arrived");
}

TEST_F(FindChanged, OnlyRecordedSubfoldersAreExamined) {
    ExampleTree();
    // Folder H comes into being after Add, so the snapshot has no entry for it and the walk does
    // not look there.
    tree.File("A/B/H/unrecorded");
    EXPECT_EQ(Found(), "");
}

TEST_F(FindChanged, EmptiedOrRemovedFoldersAndDeletedFilesGiveNoRecord) {
    ExampleTree();
    ASSERT_EQ(unlink(tree.Path("A/a").c_str()), 0);
    ASSERT_EQ(unlink(tree.Path("A/B/E/e").c_str()), 0);
    ASSERT_EQ(rmdir(tree.Path("A/B/E").c_str()), 0);
    EXPECT_EQ(Found(), "");
}

TEST_F(FindChanged, FolderWithoutSubfoldersEndsTheWalkAtItsBlankEntry) {
    tree.File("flat/x");
    ASSERT_EQ(Add(w.get(), tree.Path("flat"), true), S_OK);
    EXPECT_EQ(Found(), "");
    // Rewriting the content after Add shows that the blank subfolder entry ends the walk without
    // hiding changes in the folder itself.
    tree.File("flat/y", "longer");
    EXPECT_EQ(Found(), tree.Folder("flat") + "y");
}

TEST_F(FindChanged, ChangedSizeIsFoundWithTheFreshState) {
    tree.File("f/data", "1");
    ASSERT_EQ(Add(w.get(), tree.Path("f")), S_OK);
    // The record must carry the size found now, 5 bytes, and not the recorded size of 1.
    tree.File("f/data", "12345");
    const comrt::ComPtr<_ChangedFileInfo> r = FileChangeNotificationPeer::FindChangedFile(*w, 0);
    ASSERT_TRUE(r);
    LONG size = 0;
    ASSERT_EQ(r->get_Size(&size), S_OK);
    EXPECT_EQ(size, 5);
    VARIANT written;
    VariantInit(&written);
    ASSERT_EQ(r->get_TimeLastWritten(&written), S_OK);
    EXPECT_EQ(written.vt, VT_BSTR);
    VariantClear(&written);
}

} // namespace
} // namespace wex
