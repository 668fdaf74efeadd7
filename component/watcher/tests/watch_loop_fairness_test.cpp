// How the watch loop shares the thread: with the client's message pump while it is idle, and
// among the watched folders while they keep changing.
#include "watcher_test_support.h"

#include <atomic>
#include <map>
#include <thread>

namespace wex {
namespace {

using namespace testing_support;
using Clock = std::chrono::steady_clock;

class WatchLoopFairness : public WatchedTreeTest {};

// Counts the pump steps of a watch and ends it after a second.
struct PumpCounter {
    FileChangeNotification* watcher = nullptr;
    Clock::time_point start;
    Clock::time_point stop;
    int steps = 0;
    bool ended = false;

    static void Step(void* context) {
        auto* self = static_cast<PumpCounter*>(context);
        const auto now = Clock::now();
        if (self->ended) {
            return;
        }
        ++self->steps;
        if (now - self->start >= std::chrono::seconds(1)) {
            self->ended = true;
            self->stop = now;
            self->watcher->EndWatch();
        }
    }
};

// The hook replaces the GLib drain for the whole thread: it must not outlive the test.
class PumpHookScope {
public:
    PumpHookScope(ComRtPumpHook hook, void* context) { ComRtSetPumpHook(hook, context); }
    ~PumpHookScope() { ComRtSetPumpHook(nullptr, nullptr); }
    PumpHookScope(const PumpHookScope&) = delete;
    PumpHookScope& operator=(const PumpHookScope&) = delete;
};

TEST_F(WatchLoopFairness, IdleWatchRunsAboutTenPumpStepsASecond) {
    tree.Dir("a");
    tree.File("a/f");
    ASSERT_EQ(Add(w.get(), tree.Path("a"), true), S_OK);
    PumpCounter counter;
    counter.watcher = w.get();
    {
        const PumpHookScope hook(&PumpCounter::Step, &counter);
        counter.start = Clock::now();
        EXPECT_EQ(w->StartWatch(), S_OK);
    }
    ASSERT_TRUE(counter.ended);
    const double seconds = std::chrono::duration<double>(counter.stop - counter.start).count();
    const double rate = counter.steps / seconds;
    // Fewer and the client's windows freeze between steps; many more and an idle watch spins. The
    // floor leaves room for a sanitizer build on a loaded machine; wex_soak holds the pump to its
    // 150 ms goal.
    EXPECT_GE(rate, 2.0) << counter.steps << " steps in " << seconds << " s";
    EXPECT_LE(rate, 20.0) << counter.steps << " steps in " << seconds << " s";
    EXPECT_TRUE(sink->changes.empty());
}

TEST_F(WatchLoopFairness, FolderChangedAgainByItsHandlerWaitsForTheOtherSignalledFolder) {
    tree.Dir("first");
    tree.Dir("second");
    ASSERT_EQ(Add(w.get(), tree.Path("first")), S_OK);
    ASSERT_EQ(Add(w.get(), tree.Path("second")), S_OK);
    sink->onChange = [&](IDispatch**) {
        if (sink->changes.size() == 1) {
            tree.File("first/again", "made by the handler");
        }
    };
    // One pump step makes both changes, so both folders are signalled when the loop wakes.
    const Timeout writer(150, [&] {
        tree.File("first/one");
        tree.File("second/two");
        return false;
    });
    const support::Deadline deadline(std::chrono::seconds(10));
    Clock::time_point thirdAt;
    const Timeout stopper(5, [&] {
        const auto now = Clock::now();
        if (sink->changes.size() >= 3 && thirdAt == Clock::time_point{}) {
            thirdAt = now;
        }
        // A while after the third event, so that a fourth would be seen.
        const bool done =
            thirdAt != Clock::time_point{} && now - thirdAt > std::chrono::milliseconds(300);
        if (done || deadline.Passed()) {
            w->EndWatch();
            return false;
        }
        return true;
    });
    EXPECT_EQ(w->StartWatch(), S_OK);
    std::vector<std::string> seen;
    for (const auto& r : sink->changes) {
        seen.push_back(r ? PathOf(r.get()) + NameOf(r.get()) : "<no record>");
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{tree.Folder("first") + "one", tree.Folder("second") + "two",
                                        tree.Folder("first") + "again"}));
}

std::vector<std::string> Reported(const EventSink& sink) {
    std::vector<std::string> out;
    for (const auto& r : sink.changes) {
        out.push_back(r ? PathOf(r.get()) + NameOf(r.get()) : "<no record>");
    }
    return out;
}

TEST_F(WatchLoopFairness, APassLongerThanASliceLetsTheOtherFolderInAndResumesUnasked) {
    tree.Dir("busy");
    tree.Dir("other");
    ASSERT_EQ(Add(w.get(), tree.Path("busy")), S_OK);
    ASSERT_EQ(Add(w.get(), tree.Path("other")), S_OK);
    // The first report's handler holds the pass up past its share of the thread.
    sink->onChange = [&](IDispatch**) {
        if (sink->changes.size() == 1) {
            const auto until = Clock::now() + std::chrono::milliseconds(150);
            while (Clock::now() < until) {
            }
        }
    };
    const Timeout writer(150, [&] {
        for (int i = 0; i < 20; ++i) {
            tree.File("busy/f" + std::to_string(i));
        }
        tree.File("other/one");
        return false;
    });
    EXPECT_EQ(WatchUntil(w.get(), [&] { return sink->changes.size() >= 21; }), S_OK);
    const std::vector<std::string> seen = Reported(*sink);
    ASSERT_EQ(seen.size(), 21u);
    EXPECT_EQ(seen[1], tree.Folder("other") + "one") << "the other folder waits one report only";
    std::vector<std::string> busy(seen.begin() + 2, seen.end());
    busy.insert(busy.begin(), seen[0]);
    std::sort(busy.begin(), busy.end());
    EXPECT_EQ(std::adjacent_find(busy.begin(), busy.end()), busy.end()) << "each once";
}

// A burst that is under way while the first pass compares the whole folder: a file the pass reads
// half written waits for its close, so each is reported once, whole.
TEST_F(WatchLoopFairness, BurstRacingTheFirstPassReportsEachFileOnceWhole) {
    tree.Dir("a");
    ASSERT_EQ(Add(w.get(), tree.Path("a")), S_OK);
    constexpr int kFiles = 2000;
    std::atomic<bool> go{false};
    std::thread writer([&] {
        while (!go) {
            std::this_thread::yield();
        }
        for (int i = 0; i < kFiles; ++i) {
            tree.File("a/f" + std::to_string(i), "written");
        }
    });
    const Timeout start(1, [&] {
        go = true;
        return false;
    });
    Clock::time_point quietSince = Clock::now();
    size_t seen = 0;
    EXPECT_EQ(WatchUntil(w.get(),
                         [&] {
                             if (sink->changes.size() != seen) {
                                 seen = sink->changes.size();
                                 quietSince = Clock::now();
                             }
                             return seen >= kFiles &&
                                    Clock::now() - quietSince > std::chrono::milliseconds(500);
                         }),
              S_OK);
    go = true;
    writer.join();
    std::map<std::string, int> reports;
    for (const auto& r : sink->changes) {
        ASSERT_TRUE(r);
        ++reports[NameOf(r.get())];
        LONG size = 0;
        r->get_Size(&size);
        EXPECT_EQ(size, 7) << NameOf(r.get()) << " reported before it was whole";
    }
    EXPECT_EQ(reports.size(), static_cast<size_t>(kFiles));
    for (const auto& [name, count] : reports) {
        EXPECT_EQ(count, 1) << name;
    }
}

// The same, made certain: a handler that runs inside the pass (ScanStatus of a folder that
// arrived) starts writing a file there before the pass reads the folder, and finishes later.
TEST_F(WatchLoopFairness, FileBeingWrittenWhenThePassReadsItIsReportedOnceWhenClosed) {
    tree.Dir("t");
    ASSERT_EQ(Add(w.get(), tree.Path("t"), true), S_OK);
    int fd = -1;
    sink->onScanStatus = [&](const std::u16string& folder) {
        if (U8(folder) == tree.Folder("t/new") && fd < 0) {
            fd = open(tree.Path("t/new/f").c_str(), O_WRONLY | O_CREAT, 0644);
            EXPECT_EQ(::write(fd, "abc", 3), 3);
        }
    };
    const Timeout maker(100, [&] {
        tree.Dir("t/new");
        return false;
    });
    const Timeout finisher(400, [&] {
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::write(fd, "def", 3), 3);
        close(fd);
        return false;
    });
    const auto start = Clock::now();
    EXPECT_EQ(
        WatchUntil(w.get(), [&] { return Clock::now() - start > std::chrono::milliseconds(1200); }),
        S_OK);
    ASSERT_EQ(sink->changes.size(), 1u) << "reported half written, then again";
    LONG size = 0;
    sink->changes[0]->get_Size(&size);
    EXPECT_EQ(size, 6);
}

TEST_F(WatchLoopFairness, ChangesLeftWhenAHandlerEndsTheWatchAreReportedByTheNextOne) {
    tree.Dir("a");
    ASSERT_EQ(Add(w.get(), tree.Path("a")), S_OK);
    sink->onChange = [&](IDispatch**) {
        if (sink->changes.size() == 1) {
            w->EndWatch();
        }
    };
    const Timeout writer(150, [&] {
        for (const char* name : {"one", "two", "three"}) {
            tree.File(std::string("a/") + name);
        }
        return false;
    });
    EXPECT_EQ(WatchUntil(w.get(), [] { return false; }), S_OK);
    ASSERT_EQ(sink->changes.size(), 1u);
    sink->onChange = nullptr;
    EXPECT_EQ(WatchUntil(w.get(), [&] { return sink->changes.size() >= 3; }), S_OK);
    std::vector<std::string> seen = Reported(*sink);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{tree.Folder("a") + "one", tree.Folder("a") + "three",
                                              tree.Folder("a") + "two"}));
}

} // namespace
} // namespace wex
