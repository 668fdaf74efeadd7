/*
 * Drives change-notification handles against real folders: which changes signal, how long a signal
 * lasts, how a watch follows its tree and its path, and which requests are refused. The usual
 * course is to open a ChangeHandle, change something on disk, wait briefly, then re-arm and look
 * again. The watch has to exist before the change, and a handle has to be re-armed until quiet
 * before a later signal can be credited to a later change. Where a signal alone does not tell
 * enough, the recorded touches are read as well.
 */
#include "change_handle.h"
#include "platform/change_touches.h"
#include "platform/kernel32.h"
#include "temp_folder.h"

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace wex::platform::testing {
namespace {

using ChangeNotificationTest = PlatformTest;

// Used where nothing may signal: with these bits together, a single wrongly mapped event is enough
// to fail the case.
constexpr DWORD kAllFilters = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                              FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE |
                              FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_LAST_ACCESS |
                              FILE_NOTIFY_CHANGE_CREATION | FILE_NOTIFY_CHANGE_SECURITY;

// Changes content and nothing else: the file is opened without truncation and one byte is replaced
// at offset 0, so the one-byte file "old" keeps its size. A failed ASSERT leaves this helper but
// not the test that called it; the failure is still recorded.
void Overwrite(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, "y", 1, 0), 1);
    close(fd);
}

// Opens, reads to the end and closes without writing. A program that reads files in answer to a
// signal would wake itself again and again if this counted as a change.
void ReadAll(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char buffer[16];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
    close(fd);
}

// One change made under one filter. change runs once the watch is open, and signals says whether
// that filter must report it.
struct FilterCase {
    const char* what;
    DWORD filter;
    std::function<void(const TempFolder&)> change;
    bool signals;
};

TEST_F(ChangeNotificationTest, EachFilterBitSignalsItsOwnKindOfChange) {
    // Several kinds of change appear twice, once under the filter that reports them and once under
    // one that must stay quiet. A mode change, for example, signals for attributes but not for
    // size.
    const FilterCase cases[] = {
        {"file created", FILE_NOTIFY_CHANGE_FILE_NAME,
         [](const TempFolder& d) { WriteFile(d / "new", ""); }, true},
        {"file renamed", FILE_NOTIFY_CHANGE_FILE_NAME,
         [](const TempFolder& d) { rename((d / "old").c_str(), (d / "renamed").c_str()); }, true},
        {"file deleted", FILE_NOTIFY_CHANGE_FILE_NAME,
         [](const TempFolder& d) { unlink((d / "old").c_str()); }, true},
        {"folder made, file names watched", FILE_NOTIFY_CHANGE_FILE_NAME,
         [](const TempFolder& d) { MakeFolder(d / "sub"); }, false},
        {"folder made", FILE_NOTIFY_CHANGE_DIR_NAME,
         [](const TempFolder& d) { MakeFolder(d / "sub"); }, true},
        {"folder removed", FILE_NOTIFY_CHANGE_DIR_NAME,
         [](const TempFolder& d) { rmdir((d / "olddir").c_str()); }, true},
        {"file created, folder names watched", FILE_NOTIFY_CHANGE_DIR_NAME,
         [](const TempFolder& d) { WriteFile(d / "new", ""); }, false},
        {"mode changed", FILE_NOTIFY_CHANGE_ATTRIBUTES,
         [](const TempFolder& d) { chmod((d / "old").c_str(), 0444); }, true},
        {"content overwritten, attributes watched", FILE_NOTIFY_CHANGE_ATTRIBUTES,
         [](const TempFolder& d) { Overwrite(d / "old"); }, false},
        {"size changed", FILE_NOTIFY_CHANGE_SIZE,
         [](const TempFolder& d) { truncate((d / "old").c_str(), 100); }, true},
        {"mode changed, size watched", FILE_NOTIFY_CHANGE_SIZE,
         [](const TempFolder& d) { chmod((d / "old").c_str(), 0444); }, false},
        {"content overwritten", FILE_NOTIFY_CHANGE_LAST_WRITE,
         [](const TempFolder& d) { Overwrite(d / "old"); }, true},
        {"times set", FILE_NOTIFY_CHANGE_LAST_ACCESS,
         [](const TempFolder& d) {
             // Both times are set to a moment far in the past, by a call that leaves the content
             // alone.
             const timespec t[2] = {{1000000000, 0}, {1000000000, 0}};
             utimensat(AT_FDCWD, (d / "old").c_str(), t, 0);
         },
         true},
        {"file created, creation watched", FILE_NOTIFY_CHANGE_CREATION,
         [](const TempFolder& d) { WriteFile(d / "new", ""); }, true},
        {"owner set", FILE_NOTIFY_CHANGE_SECURITY,
         [](const TempFolder& d) { chown((d / "old").c_str(), getuid(), getgid()); }, true},
        {"file read", kAllFilters, [](const TempFolder& d) { ReadAll(d / "old"); }, false},
        {"folder listed", kAllFilters,
         [](const TempFolder& d) {
             WIN32_FIND_DATAA record{};
             HANDLE h = FindFirstFileA((d / "*").c_str(), &record);
             // The listing runs to its end, so that opening, reading and closing the folder are
             // all covered before the attribute query.
             while (FindNextFileA(h, &record)) {
             }
             FindClose(h);
             GetFileAttributesA((d / "old").c_str());
         },
         false},
    };
    for (const FilterCase& c : cases) {
        TempFolder folder;
        // "old" and "olddir" are made before the watch opens, so their own creation cannot be
        // taken for the change under test.
        WriteFile(folder / "old", "x");
        MakeFolder(folder / "olddir");
        // The trailing slash is deliberate: a folder path written this way has to open too.
        ChangeHandle watch(folder.Path() + "/", false, c.filter);
        ASSERT_TRUE(watch.Valid()) << c.what;
        c.change(folder);
        // For a case that must stay quiet this waits out the default 20 ms; a signal ends the wait
        // at once.
        EXPECT_EQ(watch.Signalled(), c.signals) << c.what;
    }
}

TEST_F(ChangeNotificationTest, StaysSignalledUntilRearmedAndLosesNothingMeanwhile) {
    ChangeHandle watch(dir_.Path(), false, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_TRUE(watch.Valid());
    // Opening a watch does not itself signal.
    EXPECT_FALSE(watch.Signalled());
    WriteFile(dir_ / "a", "");
    EXPECT_TRUE(watch.Signalled());
    EXPECT_TRUE(watch.Signalled()) << "a signal lasts until the re-arm";
    // Waiting does not use up the signal; the re-arm does. Creating, opening and closing "a"
    // together count as one change here.
    ASSERT_TRUE(FindNextChangeNotification(watch.Get()));
    EXPECT_FALSE(watch.Signalled()) << "one change, one signal";

    // After the signal was seen, before the re-arm: the caller's listing may have missed it.
    WriteFile(dir_ / "b", "");
    ASSERT_TRUE(watch.Signalled());
    WriteFile(dir_ / "c", "");
    // This re-arm answers for "b". Since "c" came before it, the handle must be signalled again at
    // once, and it takes the second re-arm to make it quiet. A re-arm that dropped everything
    // pending would lose "c" for good.
    ASSERT_TRUE(FindNextChangeNotification(watch.Get()));
    EXPECT_TRUE(watch.Signalled());
    ASSERT_TRUE(FindNextChangeNotification(watch.Get()));
    EXPECT_FALSE(watch.Signalled());

    // While signalled, before any wait saw it.
    WriteFile(dir_ / "d", "");
    WriteFile(dir_ / "e", "");
    ASSERT_TRUE(watch.Signalled());
    // No wait ran between "d" and "e", yet one re-arm may not cover both: the second change must
    // still be reported.
    ASSERT_TRUE(FindNextChangeNotification(watch.Get()));
    EXPECT_TRUE(watch.Signalled());
}

// Two watches on the same folder with the same filter, one with the subtree and one without, so
// that the flat one shows what the root alone reports.
TEST_F(ChangeNotificationTest, SubtreeWatchCoversFoldersMadeAfterTheStart) {
    ChangeHandle tree(dir_.Path(), true, FILE_NOTIFY_CHANGE_FILE_NAME);
    ChangeHandle flat(dir_.Path(), false, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_TRUE(tree.Valid());
    ASSERT_TRUE(flat.Valid());
    MakeFolder(dir_ / "later");
    // This wait also gives the watch its chance to read the new folder's creation and start
    // watching it before the file is written inside.
    EXPECT_FALSE(tree.Signalled()) << "a new folder is no file name change";
    WriteFile(dir_ / "later/file", "");
    EXPECT_TRUE(tree.Signalled());
    EXPECT_FALSE(flat.Signalled());
    ASSERT_TRUE(FindNextChangeNotification(tree.Get()));

    // A tree made in one go: what is inside it before its watch exists still signals, and its
    // deepest folder is watched afterwards.
    MakeFolder(dir_ / "deep");
    MakeFolder(dir_ / "deep/er");
    WriteFile(dir_ / "deep/er/early", "");
    // No wait ran while the folders and the file were made, so the file may have come before any
    // watch on its folder; it has to be found when the new folders are taken in.
    EXPECT_TRUE(tree.Consume());
    WriteFile(dir_ / "deep/er/late", "");
    EXPECT_TRUE(tree.Consume());
    // Changes below the root must leave the flat watch quiet to the end, including the folders
    // made in the root, which are no file names.
    EXPECT_FALSE(flat.Signalled());
}

TEST_F(ChangeNotificationTest, FolderMovedOutOfTheTreeIsNoLongerWatched) {
    TempFolder outside;
    MakeFolder(dir_ / "sub");
    ChangeHandle tree(dir_.Path(), true, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_TRUE(tree.Valid());
    // The kernel ties a watch to the folder and not to its name, so unless it is dropped here,
    // writes at the new place would still arrive. The move itself is a folder name change, which
    // this filter leaves out.
    ASSERT_EQ(rename((dir_ / "sub").c_str(), (outside / "sub").c_str()), 0);
    WriteFile(outside / "sub/file", "");
    EXPECT_FALSE(tree.Signalled());
    MakeFolder(outside / "in");
    ASSERT_EQ(rename((outside / "in").c_str(), (dir_ / "in").c_str()), 0);
    // The opposite direction: a folder moved in becomes part of the tree, and the file written
    // right after the move must be reported.
    WriteFile(dir_ / "in/file", "");
    EXPECT_TRUE(tree.Signalled());
}

TEST_F(ChangeNotificationTest, DeletedWatchedFolderSignalsAndTheRearmReportsIt) {
    const std::string watched = dir_ / "watched";
    MakeFolder(watched);
    // The filter asks for writes, yet the loss of the watched folder has to signal under it too,
    // or a waiter would wait for a folder that is gone.
    ChangeHandle watch(watched, false, FILE_NOTIFY_CHANGE_LAST_WRITE);
    ASSERT_TRUE(watch.Valid());
    ASSERT_EQ(rmdir(watched.c_str()), 0);
    EXPECT_TRUE(watch.Signalled());
    // The signal says that something happened; the failing re-arm is what tells the caller that
    // the folder no longer exists.
    EXPECT_FALSE(FindNextChangeNotification(watch.Get()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
}

// The watch follows the path it was given: moved away with nothing in its place, it ends as a
// deleted one does; when the path names another folder, it watches that one from then on, and
// says that what it holds is unknown.
TEST_F(ChangeNotificationTest, WatchFollowsThePathItWasGiven) {
    const struct {
        const char* what;
        // What happens to the watched folder a/w, or to the way to it.
        std::function<void(const TempFolder&)> change;
        // True if a/w names a folder again after the change. It decides whether the re-arm must
        // fail or the watch must go on with the new folder.
        bool namesAFolderAfter;
    } cases[] = {
        {"moved away",
         [](const TempFolder& d) { rename((d / "a/w").c_str(), (d / "moved").c_str()); }, false},
        {"moved away and made again",
         [](const TempFolder& d) {
             rename((d / "a/w").c_str(), (d / "moved").c_str());
             MakeFolder(d / "a/w");
         },
         true},
        {"an ancestor renamed and the path made again",
         [](const TempFolder& d) {
             // Renaming the parent sends no event to the watched folder itself, which still exists
             // under its new path. Comparing the path with the folder is what reveals the change.
             rename((d / "a").c_str(), (d / "a.moved").c_str());
             MakeFolder(d / "a");
             MakeFolder(d / "a/w");
         },
         true},
        {"a link on the path re-pointed",
         [](const TempFolder& d) {
             MakeFolder(d / "other");
             MakeFolder(d / "other/w");
             // The old target stays as it was; only the way to it changes. The path a/w leads to
             // other/w from here on.
             unlink((d / "a").c_str());
             symlink((d / "other").c_str(), (d / "a").c_str());
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder d;
        // The layout is chosen by the word "link" in the description, so a new case with that word
        // in its text gets a linked folder as a, and one without it gets a real one.
        if (std::string(c.what).find("link") != std::string::npos) {
            MakeFolder(d / "first");
            MakeFolder(d / "first/w");
            ASSERT_EQ(symlink((d / "first").c_str(), (d / "a").c_str()), 0);
        } else {
            MakeFolder(d / "a");
            MakeFolder(d / "a/w");
        }
        ChangeHandle watch(d / "a/w", true, FILE_NOTIFY_CHANGE_FILE_NAME);
        ASSERT_TRUE(watch.Valid());
        c.change(d);
        // Two seconds, not the usual 20 ms: a change the kernel does not announce is noticed only
        // when the wait checks the path, about every 250 ms.
        EXPECT_TRUE(watch.Signalled(2000));
        if (!c.namesAFolderAfter) {
            EXPECT_FALSE(FindNextChangeNotification(watch.Get()));
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
            continue;
        }
        ChangeTouches touches;
        ASSERT_TRUE(TakeChangeTouches(watch.Get(), touches));
        // Whatever the new folder already held was made without being seen, so no list of names
        // could be complete.
        EXPECT_TRUE(touches.Unknown());
        // Re-arms until the handle is quiet, so that the next signal belongs to the file written
        // below. The limit of four keeps a handle that stays signalled from looping forever.
        for (int i = 0; i < 4 && watch.Signalled(); ++i) {
            ASSERT_TRUE(FindNextChangeNotification(watch.Get()));
        }
        WriteFile(d / "a/w/new", "x");
        EXPECT_TRUE(watch.Signalled(2000)) << "the folder the path names now is watched";
        ASSERT_TRUE(TakeChangeTouches(watch.Get(), touches));
        // Unknown lasts for one take: once it has been handed over, changes are named one by one
        // again.
        ASSERT_FALSE(touches.Unknown());
        ASSERT_EQ(touches.Touches().size(), 1u);
        // The folder is given under the path the watch was opened with. In the link case this is
        // a/w and not other/w, where the file really lies.
        EXPECT_EQ(touches.Folders()[touches.Touches()[0].folder], d / "a/w");
        EXPECT_EQ(touches.Touches()[0].name, "new");
    }
}

TEST_F(ChangeNotificationTest, SymbolicLinkLoopsUnderATreeWatchEnd) {
    MakeFolder(dir_ / "a");
    MakeFolder(dir_ / "a/b");
    // "up" leads back to a, and "root" to the watched folder itself. A watch that walked into such
    // links would go round without end, through a/b/up/b/up and so on.
    ASSERT_EQ(symlink("..", (dir_ / "a/b/up").c_str()), 0);
    ASSERT_EQ(symlink(dir_.Path().c_str(), (dir_ / "a/root").c_str()), 0);
    ChangeHandle tree(dir_.Path(), true, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_TRUE(tree.Valid()) << tree.OpenError();
    WriteFile(dir_ / "a/b/file", "");
    EXPECT_TRUE(tree.Consume());
    // A loop made during the watch ends as well.
    ASSERT_EQ(symlink("../..", (dir_ / "a/b/again").c_str()), 0);
    // A link made in the tree counts as a file name change, even though this one leads to a
    // folder.
    EXPECT_TRUE(tree.Consume());
    WriteFile(dir_ / "a/file", "");
    EXPECT_TRUE(tree.Consume());
    // Quiet after one re-arm per change, so the links have not made the same file report twice.
    EXPECT_FALSE(tree.Signalled());
}

TEST_F(ChangeNotificationTest, QueueOverflowSignalsAndTheTreeIsWatchedAgain) {
    ChangeHandle tree(dir_.Path(), true, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_TRUE(tree.Valid());
    MakeFolder(dir_ / "many");
    EXPECT_FALSE(tree.Signalled()); // reads the folder's creation, so that it is watched
    // More creations than the kernel queues (fs.inotify.max_queued_events, 16384 by default), then
    // a folder whose creation is thereby lost.
    int limit = 16384;
    // If the limit cannot be read, the default above stays in force.
    if (FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (std::fscanf(f, "%d", &limit) != 1)
            limit = 16384;
        std::fclose(f);
    }
    if (limit > 100000)
        GTEST_SKIP() << "the event queue limit is too high to fill in a test";
    // One file more than the limit, so 16385 for a limit of 16384. Nothing waits on the handle in
    // this loop, as a wait would empty the queue and prevent the overflow.
    for (int i = 0; i <= limit; ++i) {
        const std::string name = dir_ / ("many/" + std::to_string(i));
        const int fd = open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // Closed at once, since thousands of open files would run into the descriptor limit.
        close(fd);
    }
    MakeFolder(dir_ / "unseen");
    EXPECT_TRUE(tree.Consume());
    // The changes queued behind the first signal signal once more; then the handle is quiet.
    for (int i = 0; i < 3 && tree.Signalled(0); ++i)
        ASSERT_TRUE(FindNextChangeNotification(tree.Get()));
    ASSERT_FALSE(tree.Signalled());
    // The creation of "unseen" was lost with the overflow, so a signal from inside it shows that
    // the tree was walked anew.
    WriteFile(dir_ / "unseen/file", "");
    EXPECT_TRUE(tree.Signalled());
}

TEST_F(ChangeNotificationTest, RequestsThatCannotBeMetFailWithTheirCodes) {
    WriteFile(dir_ / "file", "");
    struct Case {
        std::string path;
        DWORD filter;
        DWORD code;
    };
    // A missing folder is a path not found here, even when only its last component is absent. The
    // two bad filters, one empty and one with a bit outside kAllFilters, are tried on a folder
    // that exists, so the filter alone can be the cause.
    const Case cases[] = {
        {dir_ / "missing", FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_PATH_NOT_FOUND},
        {dir_ / "file", FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_DIRECTORY},
        {"", FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_PATH_NOT_FOUND},
        {std::string(5000, 'a'), FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_FILENAME_EXCED_RANGE},
        {dir_ / "\xff", FILE_NOTIFY_CHANGE_FILE_NAME, ERROR_PATH_NOT_FOUND},
        {dir_.Path(), 0, ERROR_INVALID_PARAMETER},
        {dir_.Path(), 0x200, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        ChangeHandle watch(c.path, true, c.filter);
        EXPECT_FALSE(watch.Valid()) << c.path.substr(0, 80);
        // ChangeHandle keeps the error from the moment of opening, so the check before this one
        // cannot disturb it.
        EXPECT_EQ(watch.OpenError(), c.code) << c.path.substr(0, 80);
    }
    // Called directly, because ChangeHandle takes a std::string and cannot pass a null path.
    EXPECT_EQ(FindFirstChangeNotificationA(nullptr, FALSE, FILE_NOTIFY_CHANGE_FILE_NAME),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(ChangeNotificationTest, ClosedAndForeignHandlesAreRefused) {
    HANDLE h =
        FindFirstChangeNotificationA(dir_.Path().c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(FindCloseChangeNotification(h));
    WIN32_FIND_DATAA record{};
    HANDLE find = FindFirstFileA((dir_ / "*").c_str(), &record);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // A closed handle, a live one of another kind, the invalid value and null must be refused
    // alike, by the re-arm as well as by the close.
    for (HANDLE bad : {h, find, INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
        SetLastError(0);
        EXPECT_FALSE(FindNextChangeNotification(bad));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        SetLastError(0);
        EXPECT_FALSE(FindCloseChangeNotification(bad));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    // The search handle must still close properly: being refused above may not have released it.
    EXPECT_TRUE(FindClose(find));
}

} // namespace
} // namespace wex::platform::testing
