// How the watch loop shares the thread: with the client's message pump while it is idle, and
// among the watched folders while they keep changing.
#include "watcher_test_support.h"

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
    // Fewer and the client's windows freeze between steps; many more and an idle watch spins.
    EXPECT_GE(rate, 5.0) << counter.steps << " steps in " << seconds << " s";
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
    const auto end = Clock::now() + std::chrono::seconds(10);
    Clock::time_point thirdAt;
    const Timeout stopper(5, [&] {
        const auto now = Clock::now();
        if (sink->changes.size() >= 3 && thirdAt == Clock::time_point{}) {
            thirdAt = now;
        }
        // A while after the third event, so that a fourth would be seen.
        const bool done =
            thirdAt != Clock::time_point{} && now - thirdAt > std::chrono::milliseconds(300);
        if (done || now > end) {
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

} // namespace
} // namespace wex
