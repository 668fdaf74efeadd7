/*
 * Checks the record of names that a change watch keeps beside its signal, and the two reads that
 * go with it: a folder's names and one file's data. A test changes files under a watch, takes the
 * record through Take and compares it whole, so a surplus name fails as well as a missing one. A
 * take empties the record, while the signal is cleared apart from it by re-arming. When the record
 * cannot be complete it must say so and list nothing.
 */
#include "change_handle.h"
#include "platform/change_touches.h"
#include "platform/folder_names.h"
#include "temp_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>

namespace wex::platform::testing {
namespace {

using Touches = ChangeTouches;

// Take turns the record into a map from relative path to bits, so that the order of the touches
// plays no part in a comparison.
class ChangeTouchesTest : public PlatformTest {
protected:
    // Hides the dir_ of PlatformTest; the tests and Take both mean this folder.
    TempFolder dir_;

    // Folder (relative to the test's folder) and name -> kinds, after a signal.
    std::map<std::string, int> Take(const ChangeHandle& watch, bool* unknown = nullptr) {
        ChangeTouches out;
        EXPECT_TRUE(TakeChangeTouches(watch.Get(), out));
        if (unknown != nullptr) {
            *unknown = out.Unknown();
        }
        std::map<std::string, int> kinds;
        for (const ChangeTouches::Touch& t : out.Touches()) {
            // The watched folder's own path is cut off, leaving an empty string for the folder
            // itself. A file "old" in it becomes "/old", and "new" in sub becomes "/sub/new".
            std::string folder = out.Folders()[t.folder].substr(dir_.Path().size());
            kinds[folder + "/" + t.name] = t.kinds | (t.open ? 0x100 : 0);
        }
        return kinds;
    }
};

// Must equal the literal that Take mixes in for an open file, and must lie outside the kind bits.
constexpr int kOpen = 0x100;

TEST_F(ChangeTouchesTest, EachChangeTouchesItsNameInItsFolderAndOnlyThere) {
    MakeFolder(dir_ / "sub");
    WriteFile(dir_ / "old", "x");
    WriteFile(dir_ / "sub/kept", "x");
    // The filter names file names alone, yet the mode change, the writing and the new folder are
    // expected in the record: the filter governs the signal, not what is recorded.
    ChangeHandle watch(dir_.Path(), true, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_TRUE(watch.Valid());
    WriteFile(dir_ / "sub/new", "abc");
    chmod((dir_ / "old").c_str(), 0444);
    // A rename touches two names, the old one in its folder and the new one in sub.
    rename((dir_ / "old").c_str(), (dir_ / "sub/moved").c_str());
    MakeFolder(dir_ / "made");
    // Created and kept open without a byte written. It must still count as being written until the
    // descriptor is closed.
    const int written = open((dir_ / "open").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(written, 0);
    ASSERT_TRUE(watch.Signalled(2000));
    const std::map<std::string, int> expected = {
        {"/sub/new", Touches::kChanged | Touches::kWritten | Touches::kClosed},
        {"/old", Touches::kChanged | Touches::kFolderEntry},
        {"/sub/moved", Touches::kChanged},
        {"/made", Touches::kFolderEntry},
        {"/open", Touches::kChanged | Touches::kWritten | kOpen},
    };
    EXPECT_EQ(Take(watch), expected);
    EXPECT_TRUE(Take(watch).empty()) << "a take hands over what came since the last one";

    // Handed over while open: the close signals, whatever the filter, so the file is not held
    // back longer than its writing.
    for (int i = 0; i < 4 && watch.Signalled(); ++i) {
        // Clears the signals of the changes above, so that the one awaited after the close can
        // come from nothing else.
        ASSERT_TRUE(FindNextChangeNotification(watch.Get()));
    }
    ASSERT_FALSE(watch.Signalled());
    close(written);
    EXPECT_TRUE(watch.Signalled(2000));
    // The close arrives alone: the earlier kinds were handed over before, and the open mark is
    // gone.
    EXPECT_EQ(Take(watch), (std::map<std::string, int>{{"/open", Touches::kClosed}}));
}

// Listing folders and querying a file is what a caller does after a signal, so these reads may
// neither signal nor leave a touch, or each answer would cause the next.
TEST_F(ChangeTouchesTest, ReadingTheFoldersTouchesNothing) {
    MakeFolder(dir_ / "sub");
    WriteFile(dir_ / "sub/f", "x");
    ChangeHandle watch(dir_.Path(), true,
                       FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_ATTRIBUTES);
    ASSERT_TRUE(watch.Valid());
    FolderNames names;
    ASSERT_TRUE(ReadFolderNames(dir_.Path().c_str(), names));
    ASSERT_TRUE(ReadFolderNames((dir_ / "sub").c_str(), names));
    WIN32_FIND_DATAA record;
    const HANDLE search = FindFirstFileA((dir_ / "sub/*").c_str(), &record);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    while (FindNextFileA(search, &record)) {
    }
    FindClose(search);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExA((dir_ / "sub/f").c_str(), GetFileExInfoStandard, &data));
    EXPECT_FALSE(watch.Signalled());
    EXPECT_TRUE(Take(watch).empty());
}

TEST_F(ChangeTouchesTest, AnOverflowedQueueIsUnknown) {
    // Nothing waits on this watch before the take, so the events pile up in the kernel's queue.
    ChangeHandle watch(dir_.Path(), false, FILE_NOTIFY_CHANGE_ATTRIBUTES);
    ASSERT_TRUE(watch.Valid());
    WriteFile(dir_ / "f", "x");
    WriteFile(dir_ / "g", "x");
    int queued = 16384;
    if (FILE* limit = fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (fscanf(limit, "%d", &queued) != 1) {
            queued = 16384;
        }
        fclose(limit);
    }
    // Alternating names, so that the kernel cannot fold the events into one.
    for (int i = 0; i <= queued; ++i) {
        // Setting the mode a file already has still queues an event. With a limit of 16384 the
        // loop makes 16385 calls, one more than fits.
        chmod((dir_ / (i % 2 == 0 ? "f" : "g")).c_str(), 0644);
    }
    bool unknown = false;
    // The events that did fit are not handed over: a partial list could be mistaken for the whole.
    EXPECT_TRUE(Take(watch, &unknown).empty());
    EXPECT_TRUE(unknown);
}

TEST(ChangeTouchesRecord, LaterTouchesOfANameAddToItAndTheLastWriteOrCloseDecidesIfItIsOpen) {
    ChangeTouches a;
    a.Add("/d", "f", Touches::kWritten);
    a.Add("/d", "g", Touches::kChanged);
    ChangeTouches later;
    later.Add("/d", "f", Touches::kClosed);
    later.Add("/e", "f", Touches::kWritten);
    // "f" in /d exists in both records, so its kinds are joined and the later close ends its open
    // state. "f" in /e is another file, because the folder belongs to the key, and it becomes the
    // third touch, still open.
    a.Merge(later);
    ASSERT_EQ(a.Touches().size(), 3u);
    EXPECT_EQ(a.Touches()[0].kinds, Touches::kWritten | Touches::kClosed);
    EXPECT_FALSE(a.Touches()[0].open);
    EXPECT_TRUE(a.Touches()[2].open);
    // A touch holds an index into the folders of its own record, so after a merge it has to be
    // looked up in a.
    EXPECT_EQ(a.Folders()[a.Touches()[2].folder], "/e");

    ChangeTouches full;
    // Runs one name past the limit, each name different so that none is merged into an earlier
    // one.
    for (size_t i = 0; i <= ChangeTouches::kMaxTouches; ++i) {
        full.Add("/d", std::to_string(i), Touches::kChanged);
    }
    EXPECT_TRUE(full.Unknown()) << "beyond its limit a record asks for the full walk";
    EXPECT_TRUE(full.Touches().empty());
}

TEST_F(ChangeTouchesTest, FolderNamesComeInListingOrderWithTheirKind) {
    MakeFolder(dir_ / "sub");
    WriteFile(dir_ / "file", "x");
    // A link to a folder must be reported as no folder, so that a walk guided by this flag does
    // not enter it.
    ASSERT_EQ(symlink((dir_ / "sub").c_str(), (dir_ / "link").c_str()), 0);
    ASSERT_EQ(symlink((dir_ / "nowhere").c_str(), (dir_ / "dangling").c_str()), 0);
    FolderNames names;
    ASSERT_TRUE(ReadFolderNames(dir_.Path().c_str(), names));
    std::vector<std::string> listed;
    WIN32_FIND_DATAA record;
    const HANDLE search = FindFirstFileA((dir_ / "*").c_str(), &record);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // The first record is already filled by FindFirstFileA, so it is used before the next one is
    // fetched. The two dot entries are left out because ReadFolderNames does not report them.
    do {
        const std::string name = record.cFileName;
        if (name != "." && name != "..") {
            listed.push_back(name);
        }
    } while (FindNextFileA(search, &record));
    FindClose(search);
    std::vector<std::string> read;
    std::map<std::string, bool> folder;
    for (const FolderNames::Entry& e : names.Entries()) {
        read.emplace_back(names.Name(e));
        folder[read.back()] = e.folder;
    }
    // Compared as sequences, so a different order fails even when the names agree.
    EXPECT_EQ(read, listed);
    EXPECT_EQ(folder, (std::map<std::string, bool>{
                          {"sub", true}, {"file", false}, {"link", false}, {"dangling", false}}));
    EXPECT_FALSE(ReadFolderNames((dir_ / "missing").c_str(), names));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

TEST_F(ChangeTouchesTest, OneFileDescribedAloneAsAListingDescribesIt) {
    WriteFile(dir_ / "f", "12345");
    WIN32_FIND_DATAA record;
    const HANDLE search = FindFirstFileA((dir_ / "f").c_str(), &record);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    FindClose(search);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExA((dir_ / "f").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.dwFileAttributes, record.dwFileAttributes);
    // The low half holds the whole size of a five-byte file.
    EXPECT_EQ(data.nFileSizeLow, record.nFileSizeLow);
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, record.ftLastWriteTime.dwLowDateTime);
    EXPECT_EQ(data.ftCreationTime.dwLowDateTime, record.ftCreationTime.dwLowDateTime);
    EXPECT_FALSE(GetFileAttributesExA((dir_ / "gone").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The file exists, so the refusal can come only from the level, which is the end mark of the
    // enumeration and not a kind of data.
    EXPECT_FALSE(GetFileAttributesExA((dir_ / "f").c_str(), GetFileExMaxInfoLevel, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace
} // namespace wex::platform::testing
