/*
 * Runs the watcher's comparing pass directly, without starting a watch, and checks which files it
 * raises, in what order, and what it leaves in the snapshot. A test adds a folder, which takes the
 * snapshot, then alters the tree and calls Pass() to collect the files raised. The pass also
 * brings the snapshot up to date, so some tests run it again or look at the recorded entries
 * afterwards.
 */
#include "watcher_test_support.h"

namespace wex {
namespace {

using namespace testing_support;

// A pass that knows nothing of what changed compares the whole entry: every change, each once,
// the watched folder first and then its subfolders from the last recorded to the first.
class WalkPass : public WatchedTreeTest {
protected:
    // Path and name of every file the pass raised, in order.
    std::vector<std::string> Pass() {
        // Reports of an earlier pass are dropped, so the result belongs to this one alone.
        sink->changes.clear();
        FileChangeNotificationPeer::WalkPass(*w, 0);
        std::vector<std::string> out;
        for (const auto& r : sink->changes) {
            // An event without a record is kept as a marker, so that it breaks a comparison and is
            // not lost.
            out.push_back(r ? PathOf(r.get()) + NameOf(r.get()) : "<none>");
        }
        return out;
    }

    void ExampleTree() {
        for (const char* f : {"A/B/D/G/g", "A/B/E/e", "A/C/F/f", "A/B/b", "A/a"}) {
            tree.File(f);
        }
        // The add takes the snapshot, so the tree must be complete before it; later changes are
        // what a pass finds.
        ASSERT_EQ(Add(w.get(), tree.Path("A"), true), S_OK);
    }
    const std::vector<SubFolderEntry>& Recorded() const { return w->WatchList()[0].SubFolders; }
};

TEST_F(WalkPass, NothingChangedGivesNoReport) {
    ExampleTree();
    EXPECT_TRUE(Pass().empty());
}

TEST_F(WalkPass, EveryChangeIsReportedOnceInWalkOrder) {
    ExampleTree();
    tree.File("A/top");
    std::vector<std::string> expected{tree.Folder("A") + "top"};
    // Recorded paths are absolute while tree.File wants one relative to the tree, so the root and
    // its separator are cut off.
    for (const SubFolderEntry& s : Recorded()) {
        tree.File(s.Path.substr(tree.Path().size() + 1) + "/new");
    }
    // With B before C and D before E the record is B, C, D, E, G, F, so after "top" the reports
    // run F, G, E, D, C, B.
    for (auto it = Recorded().rbegin(); it != Recorded().rend(); ++it) {
        expected.push_back(it->Path + "/new");
    }
    EXPECT_EQ(Pass(), expected);
    EXPECT_TRUE(Pass().empty()) << "each change is taken into the snapshot as it is raised";
}

TEST_F(WalkPass, FileInAFormerlyEmptySubfolderIsNew) {
    ExampleTree();
    tree.File("A/C/arrived");
    EXPECT_EQ(Pass(), std::vector<std::string>{tree.Folder("A/C") + "arrived"});
}

TEST_F(WalkPass, SubfolderMadeAfterTheSnapshotJoinsItWithItsFiles) {
    ExampleTree();
    sink->scanned.clear();
    tree.File("A/B/H/one");
    tree.File("A/B/H/I/two");
    tree.File("A/.cache/hidden");
    EXPECT_EQ(Pass(), (std::vector<std::string>{tree.Folder("A/B/H/I") + "two",
                                                tree.Folder("A/B/H") + "one"}));
    EXPECT_EQ(sink->scanned, (std::vector<std::u16string>{U16(tree.Folder("A/B/H")),
                                                          U16(tree.Folder("A/B/H/I"))}));
    // Where a fresh scan records them: H with B's other subfolders, I after D's and E's own.
    std::vector<std::string> paths;
    for (const SubFolderEntry& s : Recorded()) {
        paths.push_back(s.Path.substr(tree.Path().size() + 1));
    }
    const auto at = [&](const std::string& p) {
        return std::find(paths.begin(), paths.end(), p) - paths.begin();
    };
    EXPECT_LT(at("A/B/H"), at("A/B/D/G"));
    EXPECT_GT(at("A/B/H/I"), at("A/B/D/G"));
    // The six subfolders of the example plus H and I; .cache would make a ninth.
    EXPECT_EQ(paths.size(), 8u);
}

TEST_F(WalkPass, RemovedFoldersAndDeletedFilesLeaveTheSnapshotUnreported) {
    ExampleTree();
    ASSERT_EQ(unlink(tree.Path("A/a").c_str()), 0);
    ASSERT_EQ(unlink(tree.Path("A/B/E/e").c_str()), 0);
    ASSERT_EQ(rmdir(tree.Path("A/B/E").c_str()), 0);
    EXPECT_TRUE(Pass().empty());
    // The one file of A is gone and the count follows, although the deletion raises nothing.
    EXPECT_EQ(w->WatchList()[0].FileCount, 0);
    for (const SubFolderEntry& s : Recorded()) {
        EXPECT_NE(s.Path, tree.Path("A/B/E"));
    }
    EXPECT_EQ(Recorded().size(), 5u);
}

TEST_F(WalkPass, FolderWithoutSubfoldersKeepsItsBlankEntry) {
    tree.File("flat/x");
    ASSERT_EQ(Add(w.get(), tree.Path("flat"), true), S_OK);
    EXPECT_TRUE(Pass().empty());
    tree.File("flat/y", "longer");
    EXPECT_EQ(Pass(), std::vector<std::string>{tree.Folder("flat") + "y"});
    // The pass neither drops the blank entry nor adds another beside it.
    ASSERT_EQ(Recorded().size(), 1u);
    EXPECT_TRUE(Recorded()[0].Path.empty());
}

TEST_F(WalkPass, ChangedSizeIsReportedWithTheFreshState) {
    tree.File("f/data", "1");
    ASSERT_EQ(Add(w.get(), tree.Path("f")), S_OK);
    // The size goes from 1 to 5, so the change shows even if both writes get the same time stamp.
    tree.File("f/data", "12345");
    ASSERT_EQ(Pass().size(), 1u);
    const comrt::ComPtr<_ChangedFileInfo>& r = sink->changes[0];
    LONG size = 0;
    ASSERT_EQ(r->get_Size(&size), S_OK);
    EXPECT_EQ(size, 5);
    VARIANT written;
    VariantInit(&written);
    ASSERT_EQ(r->get_TimeLastWritten(&written), S_OK);
    EXPECT_EQ(written.vt, VT_BSTR);
    // The getter hands over a string that the caller owns, so the variant has to be cleared.
    VariantClear(&written);
    // The snapshot has taken the new size too, so a further pass would compare with 5.
    EXPECT_EQ(w->WatchList()[0].Files[0].Size, 5);
}

} // namespace
} // namespace wex
