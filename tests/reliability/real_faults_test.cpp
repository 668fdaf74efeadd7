// Faults that the file system really produces during a watch or a scan, without the fault seam:
// each ends with a clear error or the documented behaviour, within a bounded time.
#include "reliability_support.h"

#include "platform/tests/unprivileged.h"
#include "support/gap_meter.h"
#include "watcher/system_error_text.h"

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <optional>
#include <sched.h>
#include <set>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>

namespace wex {
namespace {

using namespace testing_support;
using reliability::Clock;
using reliability::WatchUntil;

class RealFaults : public WatchedTreeTest {
protected:
    VARIANT_BOOL Running() const {
        VARIANT_BOOL r = 1;
        EXPECT_EQ(w->get_IsRunning(&r), S_OK);
        return r;
    }
    std::set<std::string> ReportedNames() const {
        std::set<std::string> out;
        for (const auto& r : sink->changes) {
            if (r) {
                out.insert(NameOf(r.get()));
            }
        }
        return out;
    }
};

struct FolderFate {
    const char* what;
    void (*apply)(const std::string& folder);
};

// The watched folder stops being that folder while the watch waits on it.
TEST_F(RealFaults, WatchedFolderDeletedOrReplacedByAFileEndsTheWatchWithTheReason) {
    const FolderFate fates[] = {
        {"deleted", [](const std::string& f) { fs::remove_all(f); }},
        {"renamed away", [](const std::string& f) { fs::rename(f, f + ".moved"); }},
        {"replaced by a file",
         [](const std::string& f) {
             fs::remove_all(f);
             const int fd = open(f.c_str(), O_WRONLY | O_CREAT, 0644);
             close(fd);
         }},
    };
    for (const FolderFate& fate : fates) {
        SCOPED_TRACE(fate.what);
        comrt::ComPtr<FileChangeNotification> watcher = MakeFileChangeNotification();
        const std::string folder = tree.Dir(fate.what);
        tree.File(std::string(fate.what) + "/f");
        ASSERT_EQ(Add(watcher.get(), folder), S_OK);
        const Timeout fault(150, [&] {
            fate.apply(folder);
            return false;
        });
        bool timedOut = false;
        const RaisedError e = TakeError(WatchUntil(
            watcher.get(), [] { return false; }, std::chrono::seconds(10), &timedOut));
        EXPECT_FALSE(timedOut);
        EXPECT_EQ(e.number, static_cast<HRESULT>(0x80042714));
        EXPECT_EQ(e.source, u"FileChangeNotification.Wait");
        EXPECT_EQ(e.description, GetSystemErrorText(ERROR_PATH_NOT_FOUND));
        EXPECT_EQ(watcher->EndWatch(), S_OK);
        // The next start cannot set the folder up again, and says so.
        const RaisedError again = TakeError(watcher->StartWatch());
        EXPECT_EQ(again.number, static_cast<HRESULT>(0x80042711));
        EXPECT_EQ(again.source, u"Wexmoor.Start");
        EXPECT_FALSE(again.description.empty());
    }
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

// Runs `check` in a child process and returns its exit status, 77 when it skips.
int InChild(const std::function<int()>& check) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(check());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// The watch follows the path it was given, as the listing does: when the path comes to name
// another folder, the watch goes on with that one and reports what is written there.
TEST_F(RealFaults, WatchFollowsItsPathToTheFolderItNamesNow) {
    const struct {
        const char* what;
        // Prepares the way to the watched folder "way/w" and returns nothing.
        std::function<void(TempTree&)> prepare;
        std::function<void(TempTree&)> change;
        bool ownMountNamespace;
    } cases[] = {
        {"renamed, and made again", [](TempTree& t) { t.Dir("way/w"); },
         [](TempTree& t) {
             fs::rename(t.Path("way/w"), t.Path("way/w.moved"));
             t.Dir("way/w");
         },
         false},
        {"an ancestor renamed, and the path made again", [](TempTree& t) { t.Dir("way/w"); },
         [](TempTree& t) {
             fs::rename(t.Path("way"), t.Path("way.moved"));
             t.Dir("way/w");
         },
         false},
        {"a link on the way re-pointed",
         [](TempTree& t) {
             t.Dir("first/w");
             fs::create_directory_symlink(t.Path("first"), t.Path("way"));
         },
         [](TempTree& t) {
             t.Dir("second/w");
             fs::remove(t.Path("way"));
             fs::create_directory_symlink(t.Path("second"), t.Path("way"));
         },
         false},
        {"a file system mounted over it", [](TempTree& t) { t.Dir("way/w"); },
         [](TempTree& t) {
             EXPECT_EQ(mount("none", t.Path("way/w").c_str(), "tmpfs", 0, nullptr), 0);
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto run = [&]() -> int {
            TempTree t;
            c.prepare(t);
            t.File("way/w/old");
            comrt::ComPtr<FileChangeNotification> watcher = MakeFileChangeNotification();
            comrt::ComPtr<EventSink> events = comrt::MakeObject<EventSink>();
            const Connection connected(watcher.get(), events.get());
            if (Add(watcher.get(), t.Path("way/w")) != S_OK) {
                return 1;
            }
            int step = 0;
            const Timeout changer(150, [&] {
                if (step++ == 0) {
                    c.change(t);
                    return true;
                }
                // Once the watch has had time to notice that the path names another folder.
                if (step == 6) {
                    reliability::PlaceFile(t.Path("way/w/new"));
                    return false;
                }
                return true;
            });
            bool timedOut = false;
            const HRESULT hr = WatchUntil(
                watcher.get(), [&] { return !events->changes.empty(); }, std::chrono::seconds(10),
                &timedOut);
            if (hr != S_OK || timedOut) {
                return 2;
            }
            const auto& r = events->changes[0];
            return r && NameOf(r.get()) == "new" && PathOf(r.get()) == t.Folder("way/w") ? 0 : 3;
        };
        if (!c.ownMountNamespace) {
            EXPECT_EQ(run(), 0);
            continue;
        }
        const int result = InChild([&] {
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                return 77;
            }
            return run();
        });
        if (result == 77) {
            std::cout << "skipped: " << c.what << ": no mount namespace of its own here\n";
            continue;
        }
        EXPECT_EQ(result, 0);
    }
}

TEST_F(RealFaults, SubfolderMadeUnreadableDuringTheScanContributesNothingBelowItself) {
    const std::string root = tree.Dir("owned");
    // The ordinary user must be able to pass through the test's own folder to reach it.
    ASSERT_EQ(chmod(tree.Path().c_str(), 0711), 0);
    const int result = platform::testing::RunUnprivileged(root, [&]() -> int {
        std::error_code ec;
        if (!fs::create_directories(root + "/sub/deep", ec)) {
            return 7;
        }
        for (const char* f : {"/top", "/sub/inside", "/sub/deep/below"}) {
            close(open((root + f).c_str(), O_WRONLY | O_CREAT, 0644));
        }
        comrt::ComPtr<FileChangeNotification> watcher = MakeFileChangeNotification();
        comrt::ComPtr<EventSink> events = comrt::MakeObject<EventSink>();
        const Connection c(watcher.get(), events.get());
        // The root's listing has named sub already; it is locked before its files are read.
        events->onScanStatus = [&](const std::u16string& folder) {
            if (U8(folder) == root + "/") {
                chmod((root + "/sub").c_str(), 0);
            }
        };
        if (Add(watcher.get(), root, true) != S_OK) {
            return 1;
        }
        const WatchEntry& e = watcher->WatchList().at(0);
        if (e.FileCount != 1) {
            return 2;
        }
        if (e.SubFolders.size() != 1 || e.SubFolders[0].Path != root + "/sub" ||
            e.SubFolders[0].FileCount != 0 || !e.SubFolders[0].Files.empty()) {
            return 3;
        }
        std::vector<std::string> scanned;
        for (const std::u16string& s : events->scanned) {
            scanned.push_back(U8(s));
        }
        if (scanned != std::vector<std::string>{root + "/", root + "/sub/"}) {
            return 4;
        }
        // While locked it lists nothing, so change detection finds nothing in it; once readable
        // again, its files are new to a snapshot that holds none of them.
        FileChangeNotificationPeer::WalkPass(*watcher, 0);
        if (!events->changes.empty()) {
            return 5;
        }
        // Its own subfolder, which the scan could not see, arrives with it, and is examined
        // before it as the last recorded.
        chmod((root + "/sub").c_str(), 0755);
        FileChangeNotificationPeer::WalkPass(*watcher, 0);
        std::vector<std::string> reported;
        for (const auto& r : events->changes) {
            reported.push_back(r ? PathOf(r.get()) + NameOf(r.get()) : "<none>");
        }
        if (reported != std::vector<std::string>{root + "/sub/deep/below", root + "/sub/inside"}) {
            return 6;
        }
        return 0;
    });
    if (result == -1) {
        GTEST_SKIP() << "cannot run as an ordinary user here";
    }
    EXPECT_EQ(result, 0);
}

// A folder locked against reading lists nothing, yet its files are not gone: the snapshot keeps
// them, and once the folder is readable again only what changed is reported.
TEST_F(RealFaults, LockedFolderKeepsItsSnapshotAndReportsOnlyItsChangesOnceReadable) {
    const std::string root = tree.Dir("owned");
    ASSERT_EQ(chmod(tree.Path().c_str(), 0711), 0);
    const int result = platform::testing::RunUnprivileged(root, [&]() -> int {
        std::error_code ec;
        if (!fs::create_directories(root + "/sub/deep", ec)) {
            return 10;
        }
        for (const char* f : {"/sub/a", "/sub/b", "/sub/deep/c"}) {
            close(open((root + f).c_str(), O_WRONLY | O_CREAT, 0644));
        }
        comrt::ComPtr<FileChangeNotification> watcher = MakeFileChangeNotification();
        comrt::ComPtr<EventSink> events = comrt::MakeObject<EventSink>();
        const Connection c(watcher.get(), events.get());
        if (Add(watcher.get(), root, true) != S_OK) {
            return 11;
        }
        chmod((root + "/sub").c_str(), 0);
        FileChangeNotificationPeer::WalkPass(*watcher, 0);
        if (!events->changes.empty()) {
            return 1;
        }
        const WatchEntry& e = watcher->WatchList().at(0);
        if (e.SubFolders.size() != 2 || e.SubFolders[0].FileCount != 2 ||
            e.SubFolders[1].FileCount != 1) {
            return 2;
        }
        chmod((root + "/sub").c_str(), 0755);
        close(open((root + "/sub/new").c_str(), O_WRONLY | O_CREAT, 0644));
        FileChangeNotificationPeer::WalkPass(*watcher, 0);
        if (events->changes.size() != 1 || !events->changes[0] ||
            PathOf(events->changes[0].get()) + NameOf(events->changes[0].get()) !=
                root + "/sub/new") {
            return 3;
        }
        return 0;
    });
    if (result == -1) {
        GTEST_SKIP() << "cannot run as an ordinary user here";
    }
    EXPECT_EQ(result, 0);
}

// A file held open and written without pause is reported about once a second with its state
// then; it neither stalls the client nor hides a change in another watched folder.
TEST_F(RealFaults, FileHeldOpenAndWrittenWithoutPauseNeitherStallsTheClientNorHidesOthers) {
    ASSERT_EQ(Add(w.get(), tree.Dir("a")), S_OK);
    ASSERT_EQ(Add(w.get(), tree.Dir("b")), S_OK);
    const int fd = open(tree.Path("a/log").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    ASSERT_GE(fd, 0);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop) {
            if (write(fd, "line\n", 5) != 5) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const auto start = Clock::now();
    bool otherWritten = false;
    wex::support::GapMeter gaps;
    const Timeout tick(10, [&] {
        gaps.Tick();
        const auto now = Clock::now();
        if (!otherWritten && now - start > std::chrono::milliseconds(400)) {
            tree.File("b/other");
            otherWritten = true;
        }
        return true;
    });
    bool timedOut = false;
    const HRESULT hr = WatchUntil(
        w.get(),
        [&] {
            return ReportedNames().count("other") == 1 &&
                   Clock::now() - start > std::chrono::milliseconds(3100);
        },
        std::chrono::seconds(10), &timedOut);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    stop = true;
    writer.join();
    close(fd);
    EXPECT_EQ(hr, S_OK);
    EXPECT_FALSE(timedOut);
    size_t logReports = 0;
    LONG lastSize = -1;
    for (const auto& r : sink->changes) {
        if (r && NameOf(r.get()) == "log") {
            ++logReports;
            LONG size = 0;
            r->get_Size(&size);
            EXPECT_GT(size, lastSize) << "each report shows the file as it is then";
            lastSize = size;
        }
    }
    // Held back while it is being written, but reported at least once a second all the same; not
    // at every write.
    EXPECT_GE(logReports, 2u);
    EXPECT_LE(static_cast<double>(logReports), seconds + 1);
    // Not starved: the pump runs every slice of 100 ms plus a detection, with room for a
    // sanitizer build on a loaded machine; the 150 ms goal itself is wex_soak's.
    EXPECT_LE(gaps.WorstMs(), 1000);
}

TEST_F(RealFaults, SymbolicLinkLoopUnderATreeWatchIsWatchedWithoutEndlessWork) {
    tree.File("w/sub/file");
    ASSERT_EQ(symlink("..", tree.Path("w/sub/up").c_str()), 0);
    ASSERT_EQ(symlink(tree.Path("w").c_str(), tree.Path("w/sub/root").c_str()), 0);
    ASSERT_EQ(Add(w.get(), tree.Path("w"), true), S_OK);
    ASSERT_EQ(w->WatchList()[0].SubFolders.size(), 1u);
    const Timeout writer(150, [&] {
        reliability::PlaceFile(tree.Path("w/sub/new"));
        return false;
    });
    bool timedOut = false;
    const HRESULT hr = WatchUntil(
        w.get(), [&] { return !sink->changes.empty(); }, std::chrono::seconds(10), &timedOut);
    EXPECT_EQ(hr, S_OK);
    EXPECT_FALSE(timedOut);
    ASSERT_EQ(sink->changes.size(), 1u);
    EXPECT_EQ(NameOf(sink->changes[0].get()), "new");
    EXPECT_EQ(PathOf(sink->changes[0].get()), tree.Folder("w/sub"));
}

TEST_F(RealFaults, NameThatIsNotUtf8IsReportedOnceAndNamesItsFileAgain) {
    tree.Dir("a");
    ASSERT_EQ(Add(w.get(), tree.Path("a")), S_OK);
    const auto start = Clock::now();
    const Timeout writer(150, [&] {
        reliability::PlaceFile(tree.Path("a/bad\xff\xfe.txt"), "content");
        return false;
    });
    // One change, then a second's quiet in which a repeat would have shown.
    const HRESULT hr = WatchUntil(w.get(), [&] {
        return !sink->changes.empty() && Clock::now() - start > std::chrono::milliseconds(1200);
    });
    EXPECT_EQ(hr, S_OK);
    ASSERT_EQ(sink->changes.size(), 1u);
    comrt::Bstr path;
    comrt::Bstr name;
    ASSERT_EQ(sink->changes[0]->get_Path(path.put()), S_OK);
    ASSERT_EQ(sink->changes[0]->get_Name(name.put()), S_OK);
    EXPECT_EQ(std::u16string(name.view()), u"bad\xDCFF\xDCFE.txt");
    const std::string file =
        comrt::Utf16ToSystem(std::u16string(path.view()) + std::u16string(name.view()));
    EXPECT_EQ(file, tree.Path("a/bad\xff\xfe.txt"));
    const int fd = open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    char content[16] = {};
    EXPECT_EQ(read(fd, content, sizeof content), 7);
    close(fd);
    EXPECT_STREQ(content, "content");
}

// Folders nested to a given path length, made and removed relative to their parents, since the
// deepest are beyond what one path may name.
class DeepFolder {
public:
    DeepFolder(const std::string& root, size_t length) : root_(root) {
        path_ = root;
        int dir = open(root.c_str(), O_RDONLY | O_DIRECTORY);
        while (path_.size() < length) {
            const size_t room = length - path_.size() - 1;
            std::string name(std::min<size_t>(200, std::max<size_t>(room, 1)), 'd');
            EXPECT_EQ(mkdirat(dir, name.c_str(), 0755), 0);
            const int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY);
            close(dir);
            dir = next;
            names_.push_back(name);
            path_ += "/" + name;
        }
        close(dir);
    }
    ~DeepFolder() {
        std::vector<int> dirs{open(root_.c_str(), O_RDONLY | O_DIRECTORY)};
        for (size_t i = 0; i + 1 < names_.size(); ++i) {
            dirs.push_back(openat(dirs.back(), names_[i].c_str(), O_RDONLY | O_DIRECTORY));
        }
        for (size_t i = names_.size(); i-- > 0;) {
            const int inner = openat(dirs[i], names_[i].c_str(), O_RDONLY | O_DIRECTORY);
            for (const char* f : {"f", "g"}) {
                unlinkat(inner, f, 0);
            }
            close(inner);
            unlinkat(dirs[i], names_[i].c_str(), AT_REMOVEDIR);
            close(dirs[i]);
        }
    }
    DeepFolder(const DeepFolder&) = delete;
    DeepFolder& operator=(const DeepFolder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string root_;
    std::string path_;
    std::vector<std::string> names_;
};

TEST_F(RealFaults, FolderOfFourThousandBytesIsWatchedAndOneBeyondThePathLimitIsRefused) {
    {
        const DeepFolder deep(tree.Path(), 4000);
        ASSERT_EQ(deep.Path().size(), 4000u);
        tree.File(deep.Path().substr(tree.Path().size() + 1) + "/f");
        ASSERT_EQ(Add(w.get(), deep.Path()), S_OK);
        EXPECT_EQ(w->WatchList()[0].FileCount, 1);
        const Timeout writer(150, [&] {
            const int fd = open((deep.Path() + "/g").c_str(), O_WRONLY | O_CREAT, 0644);
            close(fd);
            return false;
        });
        bool timedOut = false;
        EXPECT_EQ(WatchUntil(
                      w.get(), [&] { return !sink->changes.empty(); }, std::chrono::seconds(10),
                      &timedOut),
                  S_OK);
        EXPECT_FALSE(timedOut);
        ASSERT_EQ(sink->changes.size(), 1u);
        EXPECT_EQ(NameOf(sink->changes[0].get()), "g");
        EXPECT_EQ(PathOf(sink->changes[0].get()), deep.Path() + "/");
    }
    const DeepFolder deeper(tree.Path(), 4200);
    const RaisedError e = TakeError(Add(w.get(), deeper.Path()));
    EXPECT_EQ(e.number, static_cast<HRESULT>(0x80042710));
    EXPECT_EQ(e.source, u"Wexmoor.WatchFolder");
    EXPECT_EQ(w->WatchCount(), 1);
}

// A part of a tree the watch cannot reach is never left out in silence: the watch says why.
TEST_F(RealFaults, SubfolderBeyondThePathLimitIsRefusedWithItsReasonNotWatchedInPart) {
    tree.File("top/f");
    const DeepFolder deeper(tree.Path("top"), 4200);
    const RaisedError e = TakeError(Add(w.get(), tree.Path("top"), true));
    EXPECT_EQ(e.number, static_cast<HRESULT>(0x80042710));
    EXPECT_EQ(e.source, u"Wexmoor.WatchFolder");
    EXPECT_EQ(e.description, GetSystemErrorText(ERROR_FILENAME_EXCED_RANGE));
    EXPECT_EQ(w->WatchCount(), 0);
}

// Leaves no descriptor for a new one while it lives: the limit is the highest number in use, and
// every free number below it is taken.
class NoFreeDescriptors {
public:
    NoFreeDescriptors() {
        getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 2;
        for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::stoi(e.path().filename().string()));
        }
        rlimit tight = saved_;
        tight.rlim_cur = static_cast<rlim_t>(highest) + 1;
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
            taken_.push_back(fd);
        }
    }
    ~NoFreeDescriptors() {
        for (const int fd : taken_) {
            close(fd);
        }
        setrlimit(RLIMIT_NOFILE, &saved_);
    }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

private:
    rlimit saved_{};
    std::vector<int> taken_;
};

// Out of descriptors, a folder cannot be read: that is no empty folder, and neither the addition
// nor the watch may go on as if it were.
TEST_F(RealFaults, FolderUnreadableForWantOfDescriptorsIsAnErrorNotAnEmptyFolder) {
    tree.File("a/old");
    {
        // The same calls once with descriptors free: the sanitizers' type checks open files of
        // their own the first time they meet a type.
        const comrt::ComPtr<FileChangeNotification> warm = MakeFileChangeNotification();
        ASSERT_EQ(Add(warm.get(), tree.Path("a")), S_OK);
        TakeError(Add(warm.get(), tree.Path("missing")));
    }
    {
        const NoFreeDescriptors none;
        const RaisedError e = TakeError(Add(w.get(), tree.Path("a")));
        EXPECT_EQ(e.number, static_cast<HRESULT>(0x80042710));
        EXPECT_EQ(e.source, u"Wexmoor.WatchFolder");
        EXPECT_EQ(e.description, GetSystemErrorText(ERROR_TOO_MANY_OPEN_FILES));
        EXPECT_EQ(w->WatchCount(), 0);
    }
    ASSERT_EQ(Add(w.get(), tree.Path("a")), S_OK);
    std::optional<NoFreeDescriptors> none;
    // Once the watch holds its notification, the descriptors run out, and a change comes.
    const Timeout writer(150, [&] {
        none.emplace();
        EXPECT_EQ(chmod(tree.Path("a/old").c_str(), 0600), 0);
        return false;
    });
    bool timedOut = false;
    const RaisedError e = TakeError(WatchUntil(
        w.get(), [] { return false; }, std::chrono::seconds(10), &timedOut));
    none.reset();
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(e.number, static_cast<HRESULT>(0x80042714));
    EXPECT_EQ(e.source, u"FileChangeNotification.Wait");
    EXPECT_EQ(e.description, GetSystemErrorText(ERROR_TOO_MANY_OPEN_FILES));
    EXPECT_TRUE(sink->changes.empty());
    ASSERT_EQ(w->WatchList()[0].FileCount, 1) << "the snapshot stays as it was";
    EXPECT_EQ(w->WatchList()[0].Files[0].Name, "old");
    w->EndWatch();
}

} // namespace
} // namespace wex
