/*
 * Checks how a folder's files are listed into a watch entry or into the watcher's scratch list:
 * which names are taken, how sizes and counts are stored, and what remains after an error. Tests
 * of a recorded entry go through Add by way of Listed, while tests of the scratch list call the
 * peer and read NewListing and ListedCount. With fault injection built in, chosen system calls are
 * made to fail; those faults are cleared before the results are checked.
 */
#include "watcher_test_support.h"

#include "watcher/folder_listing.h"

#ifdef WEX_FAULT_INJECTION
#include "platform/fault_injection.h"
#endif

#include <algorithm>
#include <set>

namespace wex {
namespace {

using namespace testing_support;

std::set<std::string> Names(const FileList& files) {
    std::set<std::string> out;
    for (const FileEntry& f : files) {
        out.insert(f.Name);
    }
    return out;
}

class FolderListing : public ::testing::Test {
protected:
    TempTree tree;
    comrt::ComPtr<FileChangeNotification> w = MakeFileChangeNotification();

    // Returns a reference into the watcher's own list and not a copy, so it is meant to be read
    // before another folder is added. The files must be on disk before the call.
    const WatchEntry& Listed() {
        EXPECT_EQ(Add(w.get(), tree.Path()), S_OK);
        return w->WatchList().back();
    }
};

TEST_F(FolderListing, ListsFilesButNotDotNamesOrSubfolders) {
    tree.File("a.b");
    tree.File(".profile");
    tree.File("plain");
    tree.File("sub/inside");
    tree.Dir("emptysub");
    const WatchEntry& e = Listed();
    EXPECT_EQ(Names(e.Files), (std::set<std::string>{"a.b", "plain"}));
    EXPECT_EQ(e.FileCount, 2);
    for (const FileEntry& f : e.Files) {
        EXPECT_EQ(f.Attributes & 0x10u, 0u) << f.Name;
        EXPECT_EQ(f.Size, 1);
        EXPECT_FALSE(f.TimeLastWritten.IsNull());
        EXPECT_FALSE(f.TimeCreated.IsNull());
        EXPECT_FALSE(f.TimeLastAccessed.IsNull());
    }
}

TEST_F(FolderListing, SizesKeepTheLowThirtyTwoBitsOnly) {
    // The size is cut to 32 bits and read as signed. 5 GiB less 4 GiB leaves 1073741824; 3 GiB has
    // the top bit set and becomes 3221225472 - 4294967296 = -1073741824; 2 GiB is exactly the
    // smallest value.
    const struct {
        const char* name;
        off_t size;
        int32_t listed;
    } cases[] = {
        {"five", off_t{5} << 30, 1073741824},
        {"three", off_t{3} << 30, -1073741824},
        {"two", off_t{2} << 30, INT32_MIN},
    };
    for (const auto& c : cases) {
        // Extending an empty file with truncate sets its length without writing gigabytes of data.
        ASSERT_EQ(truncate(tree.File(c.name, "").c_str(), c.size), 0);
    }
    const WatchEntry& e = Listed();
    for (const auto& c : cases) {
        const auto it = std::find_if(e.Files.begin(), e.Files.end(),
                                     [&](const FileEntry& f) { return f.Name == c.name; });
        ASSERT_NE(it, e.Files.end()) << c.name;
        EXPECT_EQ(it->Size, c.listed) << c.name;
    }
}

TEST_F(FolderListing, EmptyFolderLeavesTheScratchListEmptyWhateverItHeld) {
    tree.File("full/one");
    tree.File("full/two");
    tree.Dir("empty");
    // The scratch list is filled first, so that names left over from an earlier listing would show
    // up in the listings that follow.
    FileChangeNotificationPeer::ListIntoNewListing(*w, tree.Folder("full"));
    ASSERT_EQ(w->NewListing().size(), 2u);
    EXPECT_EQ(w->ListedCount(), 2);
    FileChangeNotificationPeer::ListIntoNewListing(*w, tree.Folder("empty"));
    EXPECT_TRUE(w->NewListing().empty());
    EXPECT_EQ(w->ListedCount(), 0);
    FileChangeNotificationPeer::ListIntoNewListing(*w, tree.Folder("missing"));
    EXPECT_TRUE(w->NewListing().empty());
}

TEST_F(FolderListing, NameThatIsNotUtf8IsStillListed) {
    tree.File("bad\xff\xfename");
    const WatchEntry& e = Listed();
    ASSERT_EQ(e.Files.size(), 1u);
    EXPECT_EQ(e.Files[0].Name, "bad\xff\xfename");
}

TEST_F(FolderListing, DanglingLinkIsPassedOverAndLinkToAFileIsListed) {
    tree.File("target", "abc");
    ASSERT_EQ(symlink(tree.Path("target").c_str(), tree.Path("good").c_str()), 0);
    ASSERT_EQ(symlink(tree.Path("gone").c_str(), tree.Path("dangling").c_str()), 0);
    const WatchEntry& e = Listed();
    EXPECT_EQ(Names(e.Files), (std::set<std::string>{"good", "target"}));
}

TEST(TrimAtNullTest, CutsAtTheFirstNulOrKeepsTheWholeField) {
    const char field[] = {'a', 'b', '\0', 'c', '\0'};
    EXPECT_EQ(TrimAtNull(field, sizeof field), "ab");
    const char full[] = {'x', 'y', 'z'};
    EXPECT_EQ(TrimAtNull(full, sizeof full), "xyz");
    // Starting at the third byte, the field begins with its NUL, so the result is empty although a
    // 'c' follows.
    EXPECT_EQ(TrimAtNull(field + 2, 3), "");
}

TEST_F(FolderListing, MoreThan32767FilesOverflowKeepingTheFilesAddedSoFar) {
    tree.Dir("many");
    // One file more than a 16-bit signed count can hold: 32767 are added and counted, and the next
    // one raises the error.
    for (int i = 0; i < 32768; ++i) {
        const std::string p = tree.Path("many/" + std::to_string(i));
        const int fd = open(p.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    tree.File("small/one");
    const RaisedError e = TakeError(Add(w.get(), tree.Path("many")));
    EXPECT_EQ(e.number, static_cast<HRESULT>(0x800A0006));
    EXPECT_EQ(e.description, u"Overflow");
    // The failed entry is in the list but not in the count, so WatchCount, not the size of
    // WatchList, says how many folders are watched.
    EXPECT_EQ(w->WatchCount(), 0);
    // The uncounted entry keeps what the listing added before it failed.
    ASSERT_EQ(w->WatchList().size(), 1u);
    EXPECT_EQ(w->WatchList()[0].Files.size(), 32767u);
    EXPECT_EQ(w->WatchList()[0].FileCount, 32767);
    // The next addition builds its entry in the same place.
    ASSERT_EQ(Add(w.get(), tree.Path("small")), S_OK);
    ASSERT_EQ(w->WatchList().size(), 1u);
    EXPECT_EQ(w->WatchList()[0].Path, tree.Folder("small"));
    EXPECT_EQ(w->WatchList()[0].Files.size(), 1u);
}

#ifdef WEX_FAULT_INJECTION
TEST_F(FolderListing, EntryOfAnotherKindIsQueriedAndListedOnlyWhenHeldOpen) {
    // A fifo is neither a folder nor a plain file, so its attributes are queried; a query that
    // fails with a sharing violation still lists it, any other failure passes it over.
    ASSERT_EQ(mkfifo(tree.Path("pipe").c_str(), 0644), 0);
    const struct {
        DWORD error;
        bool listed;
    } cases[] = {{ERROR_SHARING_VIOLATION, true}, {ERROR_FILE_NOT_FOUND, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Makes the first attribute query fail. The fifo is the only entry that needs one, so the
        // fault hits exactly that query.
        platform::InjectFault(platform::FaultCall::GetFileAttributesA, 1, c.error);
        FileChangeNotificationPeer::ListIntoNewListing(*w, tree.Folder());
        platform::ClearFaults();
        EXPECT_EQ(w->NewListing().size(), c.listed ? 1u : 0u);
    }
    // With no fault set the query succeeds, and the fifo is listed with the attributes it
    // returned.
    FileChangeNotificationPeer::ListIntoNewListing(*w, tree.Folder());
    ASSERT_EQ(w->NewListing().size(), 1u);
    EXPECT_NE(w->NewListing()[0].Attributes & 0x4u, 0u);
}

TEST_F(FolderListing, FailedNextEntryEndsTheListingKeepingWhatItFound) {
    for (const char* n : {"a", "b", "c", "d"}) {
        tree.File(n);
    }
    // ".", "..", two files, then the fourth next-entry call fails.
    platform::InjectFault(platform::FaultCall::FindNextFileA, 4, ERROR_ACCESS_DENIED);
    const WatchEntry& e = Listed();
    platform::ClearFaults();
    // Which two names were found depends on the order in which the file system returns them, so
    // only their number is checked.
    EXPECT_EQ(e.Files.size(), 2u);
    EXPECT_EQ(e.FileCount, 2);
}
#endif

} // namespace
} // namespace wex
