// Platform calls made to fail on purpose, seen through the watcher's public interface: listings
// and scans cut short, change notifications that cannot be had or re-armed for the inotify limit.
#include "reliability_support.h"

#include "platform/tests/unprivileged.h"
#include "watcher/system_error_text.h"

#ifdef WEX_FAULT_INJECTION
#include "platform/fault_injection.h"
#endif

#include <map>
#include <set>

namespace wex {
namespace {

using namespace testing_support;
using reliability::WatchUntil;

using EngineFaults = WatchedTreeTest;

#ifdef WEX_FAULT_INJECTION

// The files and subfolders of every folder of a tree, as the snapshot should hold them.
struct TreeContents {
    // Keyed by full folder path without a trailing slash; the values are bare file names. The root
    // and folders without files have an entry too, so at() finds any folder of the tree.
    std::map<std::string, std::set<std::string>> files;
    // Full paths of the subfolders; the root is not among them.
    std::set<std::string> folders;
};

TreeContents Contents(const std::string& root) {
    TreeContents out;
    // Indexing alone creates the entry, which leaves an empty set for a folder that turns out to
    // hold no files.
    out.files[root];
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_directory()) {
            out.folders.insert(e.path().string());
            out.files[e.path().string()];
        } else {
            out.files[e.path().parent_path().string()].insert(e.path().filename().string());
        }
    }
    return out;
}

// A list cut short holds a part of the folder's files, each once, and its count agrees.
void ExpectPartOf(const FileList& files, int16_t count, const std::set<std::string>& real,
                  const std::string& where) {
    // Names missing from the list are no failure here, since a cut list may be short. Only
    // repeats, unknown names and a count that differs from the list are.
    std::set<std::string> seen;
    for (const FileEntry& f : files) {
        EXPECT_TRUE(seen.insert(f.Name).second) << "listed twice in " << where << ": " << f.Name;
        EXPECT_TRUE(real.count(f.Name)) << "not a file of " << where << ": " << f.Name;
    }
    EXPECT_EQ(files.size(), static_cast<size_t>(count)) << where;
}

// Lets the nth next-entry call fail, for nth from 1 to 48 and with a new watcher each time, so the
// cut moves through the whole walk. Adding the folder must succeed in each round, and what was
// recorded must be a part of the real tree.
TEST_F(EngineFaults, NextEntryFailingAnywhereInAScanEndsThatFolderOnlyAndRepeatsNothing) {
    for (const char* f : {"r/f0", "r/f1", "r/s0/a", "r/s0/b", "r/s0/n/x", "r/s1/a", "r/s1/n/y",
                          "r/s2/c", "r/s3/d", "r/s3/n/z"}) {
        tree.File(f);
    }
    const std::string root = tree.Path("r");
    const TreeContents real = Contents(root);
    // More next-entry calls than the whole scan makes: the last rounds see no fault at all.
    constexpr unsigned kCalls = 48;
    for (unsigned nth = 1; nth <= kCalls; ++nth) {
        SCOPED_TRACE("failing call " + std::to_string(nth));
        comrt::ComPtr<FileChangeNotification> fresh = MakeFileChangeNotification();
        comrt::ComPtr<EventSink> events = comrt::MakeObject<EventSink>();
        const Connection c(fresh.get(), events.get());
        // Armed just for the scan inside Add and cleared right after it, so that a count the scan
        // never reached does not stay in force.
        platform::InjectFault(platform::FaultCall::FindNextFileA, nth, ERROR_GEN_FAILURE);
        ASSERT_EQ(Add(fresh.get(), root, true), S_OK);
        platform::ClearFaults();

        const WatchEntry& e = fresh->WatchList().at(0);
        ExpectPartOf(e.Files, e.FileCount, real.files.at(root), root);
        // The events give folder paths with a trailing slash, which is removed to match the paths
        // in real. The root is announced as well but is not in real.folders, hence the separate
        // comparison.
        std::set<std::string> scanned;
        for (const std::u16string& s : events->scanned) {
            std::string folder = U8(s);
            ASSERT_EQ(folder.back(), '/');
            folder.pop_back();
            EXPECT_TRUE(scanned.insert(folder).second) << "entered twice: " << folder;
            EXPECT_TRUE(folder == root || real.folders.count(folder)) << folder;
        }
        std::set<std::string> recorded;
        for (const SubFolderEntry& sub : e.SubFolders) {
            // An entry with an empty path names no folder, so there is nothing to compare it with.
            if (sub.Path.empty()) {
                continue;
            }
            EXPECT_TRUE(recorded.insert(sub.Path).second) << "recorded twice: " << sub.Path;
            // ASSERT rather than EXPECT, because at() on the next line would throw for an unknown
            // folder.
            ASSERT_TRUE(real.folders.count(sub.Path)) << sub.Path;
            ExpectPartOf(sub.Files, sub.FileCount, real.files.at(sub.Path), sub.Path);
        }
        if (nth == 1) {
            // The root's own listing ends at its first entry: nothing below it is reached.
            EXPECT_TRUE(recorded.empty());
            EXPECT_EQ(events->scanned.size(), 1u);
        }
        // With no fault hit, the record must be complete: s0 to s3 and the n folders in s0, s1 and
        // s3, seven in all.
        if (nth == kCalls) {
            EXPECT_EQ(recorded, real.folders);
        }
    }
    // Each round's watcher has gone out of scope, so a higher number would mean that a listing cut
    // short had left its descriptor open.
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

// A detection that sees only part of the folder must neither report the ten old files nor end the
// watch. The prefixes old and new tell the two groups apart in the reports.
TEST_F(EngineFaults, DetectionListingCutShortReportsNoUnchangedFileAndTheWatchGoesOn) {
    for (int i = 0; i < 10; ++i) {
        tree.File("a/old" + std::to_string(i));
    }
    ASSERT_EQ(Add(w.get(), tree.Path("a")), S_OK);
    // The first listing after the start is the first change detection's; it stops after ".",
    // ".." and one entry.
    platform::InjectFault(platform::FaultCall::FindNextFileA, 3, ERROR_GEN_FAILURE);
    // new1 and new2 arrive while the cut detection may miss them; new3 only once a change has
    // been reported, so that the watch must report again after it.
    int step = 0;
    const auto start = reliability::Clock::now();
    const Timeout writer(50, [&] {
        // step counts the files made so far. The first call writes new1, the first one more than
        // 300 ms after the start writes new2, and new3 waits for a report. Once new3 is written,
        // step is 3 and the callback returns false.
        if (step == 0 ||
            (step == 1 && reliability::Clock::now() - start > std::chrono::milliseconds(300))) {
            tree.File("a/new" + std::to_string(++step));
        } else if (step == 2 && !sink->changes.empty()) {
            tree.File("a/new" + std::to_string(++step));
        }
        return step < 3;
    });
    // Asks the watcher's own snapshot, not the sink, so the watch goes on until a later detection
    // has taken in new3.
    const auto snapshotHas = [&](const std::string& name) {
        for (const FileEntry& f : w->WatchList().at(0).Files) {
            if (f.Name == name) {
                return true;
            }
        }
        return false;
    };
    bool timedOut = false;
    const HRESULT hr = WatchUntil(
        w.get(), [&] { return snapshotHas("new3"); }, std::chrono::seconds(10), &timedOut);
    EXPECT_EQ(hr, S_OK);
    EXPECT_FALSE(timedOut);
    std::set<std::string> reported;
    for (const auto& r : sink->changes) {
        const std::string name = NameOf(r.get());
        EXPECT_EQ(name.rfind("new", 0), 0u) << name;
        EXPECT_TRUE(reported.insert(name).second) << "reported twice: " << name;
    }
    // Which of the new files are reported, and how many, is left open, as a cut detection may miss
    // some; one report is the least.
    EXPECT_FALSE(reported.empty());
}

// The second request for a change handle fails, so one handle has already been obtained when the
// start gives up, and that one has to be closed again.
TEST_F(EngineFaults, WatchLimitAtTheStartFailsWithItsTextAndClosesTheHandlesObtained) {
    for (const char* d : {"a", "b", "c"}) {
        ASSERT_EQ(Add(w.get(), tree.Dir(d)), S_OK);
    }
    platform::InjectFault(platform::FaultCall::FindFirstChangeNotificationA, 2,
                          ERROR_INOTIFY_WATCH_LIMIT);
    const RaisedError e = TakeError(w->StartWatch());
    EXPECT_EQ(e.number, static_cast<HRESULT>(0x80042711));
    EXPECT_EQ(e.source, u"Wexmoor.Start");
    EXPECT_EQ(e.description, GetSystemErrorText(ERROR_INOTIFY_WATCH_LIMIT));
    // The comparison above would hold for whatever text the function returns. This one makes sure
    // that the text names the kernel setting.
    EXPECT_NE(U8(e.description).find("fs.inotify.max_user_watches"), std::string::npos);
    // Set to true beforehand, so that a call which left the value alone would fail the check.
    VARIANT_BOOL running = VARIANT_TRUE;
    EXPECT_EQ(w->get_IsRunning(&running), S_OK);
    EXPECT_EQ(running, VARIANT_FALSE);
    for (const WatchEntry& entry : w->WatchList()) {
        EXPECT_EQ(entry.ChangeHandle, nullptr);
    }
    // Counted outside the watch list, so a handle that was dropped from its entry without being
    // closed would still show.
    EXPECT_EQ(reliability::InotifyInstances(), 0);
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

#endif

// Exit codes of checks run in a child: 0 when all held, else the number of the step that failed.
int Expect(bool ok, int step) {
    // Success is 0, so a caller can return at once on a nonzero result. Step numbers must
    // therefore start at 1.
    return ok ? 0 : step;
}

// The same failure as with the injected fault, but refused by the kernel itself: t and its three
// subfolders are too many for the lowered limits.
TEST_F(EngineFaults, RealWatchLimitFailsTheStartOfATreeWatch) {
    for (const char* d : {"t/a", "t/b", "t/c"}) {
        tree.Dir(d);
    }
    const std::string root = tree.Path("t");
    // The checks run in a child, where a failed EXPECT would not reach this process, so each one
    // is told by its step number in the result.
    const int result = platform::testing::RunWithInotifyLimits(2, 10, [&] {
        comrt::ComPtr<FileChangeNotification> child = MakeFileChangeNotification();
        if (Add(child.get(), root, true) != S_OK) {
            return 1;
        }
        const RaisedError e = TakeError(child->StartWatch());
        if (int bad = Expect(e.number == static_cast<HRESULT>(0x80042711), 2)) {
            return bad;
        }
        if (int bad = Expect(e.source == u"Wexmoor.Start", 3)) {
            return bad;
        }
        if (int bad = Expect(e.description == GetSystemErrorText(ERROR_INOTIFY_WATCH_LIMIT), 4)) {
            return bad;
        }
        return Expect(reliability::InotifyInstances() == 0, 5);
    });
    // -1 is not a step number. It means that the lowered limits could not be set up, so there is
    // nothing to judge.
    if (result == -1) {
        GTEST_SKIP() << "no user namespaces here to lower the inotify limits in";
    }
    EXPECT_EQ(result, 0);
}

// Under the same limits as above, the start with t and t/a goes through, and the folder b made
// during the watch is the one that is refused. The source Wait instead of Start shows that the
// running watch failed.
TEST_F(EngineFaults, RealWatchLimitReachedByANewSubfolderEndsTheWatchWithItsText) {
    tree.Dir("t/a");
    const std::string root = tree.Path("t");
    const int result = platform::testing::RunWithInotifyLimits(2, 10, [&] {
        comrt::ComPtr<FileChangeNotification> child = MakeFileChangeNotification();
        if (Add(child.get(), root, true) != S_OK) {
            return 1;
        }
        const Timeout maker(150, [&] {
            fs::create_directory(root + "/b");
            return false;
        });
        bool timedOut = false;
        // The condition never holds, so the watch can end only by an error or after ten seconds.
        // The timeout is checked first, because without an error the other fields would say
        // nothing.
        const RaisedError e = TakeError(WatchUntil(
            child.get(), [] { return false; }, std::chrono::seconds(10), &timedOut));
        if (int bad = Expect(!timedOut, 2)) {
            return bad;
        }
        // The number differs from the 0x80042711 of a failed start, while the text is the same, so
        // the number and source tell the two cases apart.
        if (int bad = Expect(e.number == static_cast<HRESULT>(0x80042714), 3)) {
            return bad;
        }
        if (int bad = Expect(e.source == u"FileChangeNotification.Wait", 4)) {
            return bad;
        }
        return Expect(e.description == GetSystemErrorText(ERROR_INOTIFY_WATCH_LIMIT), 5);
    });
    if (result == -1) {
        GTEST_SKIP() << "no user namespaces here to lower the inotify limits in";
    }
    EXPECT_EQ(result, 0);
}

} // namespace
} // namespace wex
