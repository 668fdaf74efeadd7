// comreg register and unregister of the real component, killed with SIGKILL at random moments of
// their run: afterwards the registry holds exactly what it held before the command or exactly
// what a clean run leaves, never anything between, and a reader meanwhile sees one of the two.
#include "registry_snapshot.h"
#include "test_support.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace {

using wex::support::Clock;
using wex::support::Ending;
using namespace std::chrono_literals;

// Test time spent killing, and a cap on the runs within it. On a slow or busy machine the runs go
// on past the budget, up to the limit, until each command was killed inside its transaction a
// few times (and the reader saw both states); one such kill is the least that shows anything.
constexpr Clock::duration kKillBudget = 4s;
constexpr Clock::duration kKillLimit = 30s;
constexpr int kMaxRuns = 400;
constexpr int kWantedKillsInsideTransaction = 5;
// Kill moments follow the machine's pace: the median of the last few clean runs.
constexpr size_t kPaceRuns = 5;
constexpr Clock::duration kReaderBudget = 2s;
constexpr int kMeasuredRuns = 3;
constexpr Clock::duration kCleanRunLimit = 60s;

double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

uint64_t SeedOfTheRun() {
    const char* given = std::getenv("COMRT_KILL_SEED");
    const uint64_t seed =
        given != nullptr ? std::strtoull(given, nullptr, 10) : std::random_device{}();
    std::printf("kill seed %llu (COMRT_KILL_SEED=%llu repeats the kill moments)\n",
                static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed));
    return seed;
}

Clock::duration RecentMedian(const std::vector<Clock::duration>& times) {
    std::vector<Clock::duration> recent(
        times.end() - static_cast<ptrdiff_t>(std::min(times.size(), kPaceRuns)), times.end());
    std::sort(recent.begin(), recent.end());
    return recent[recent.size() / 2];
}

struct Tally {
    int runs = 0;
    int endedFirst = 0;
    int killedBeforeAnyWrite = 0;
    int killedInsideTransaction = 0;
    int killedAfterCommit = 0;

    void Print(const char* command, Clock::duration cleanRun) const {
        std::printf(
            "comreg %s: clean run %.1f ms at the end; %d runs, killed %d before any change reached "
            "the file, %d inside the transaction (rolled back), %d after the commit; %d "
            "ended before their kill moment\n",
            command, Ms(cleanRun), runs, killedBeforeAnyWrite, killedInsideTransaction,
            killedAfterCommit, endedFirst);
    }
};

class KilledRegistration : public regtest::RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        ASSERT_FALSE(HasFatalFailure());
        // Others' keys, which no registration may touch.
        ASSERT_EQ(regtest::SetString(HKEY_CURRENT_USER, u"Software\\Unrelated", u"kept", u"yes"),
                  ERROR_SUCCESS);
        ASSERT_EQ(regtest::SetString(HKEY_CLASSES_ROOT, u"Unrelated.Class\\CLSID", nullptr,
                                     u"{00000000-0000-0000-0000-000000000001}"),
                  ERROR_SUCCESS);
        // Unregistering keeps the parent keys (CLSID, Interface, TypeLib) that the first
        // registration made, so one clean cycle first makes "before" the state that every clean
        // unregistration returns to.
        ASSERT_TRUE(Clean("register"));
        ASSERT_TRUE(Clean("unregister"));
        unregistered_ = Snapshot();
        for (int i = 0; i < kMeasuredRuns; ++i) {
            const Ending r = Run("register", kCleanRunLimit);
            ASSERT_TRUE(r.exitedCleanly);
            registerTimes_.push_back(r.took);
            if (i == 0) {
                registered_ = Snapshot();
            }
            ASSERT_EQ(Snapshot(), registered_) << "two clean registrations differ";
            const Ending u = Run("unregister", kCleanRunLimit);
            ASSERT_TRUE(u.exitedCleanly);
            unregisterTimes_.push_back(u.took);
            ASSERT_EQ(Snapshot(), unregistered_) << "a clean unregistration left something";
        }
        ASSERT_NE(registered_, unregistered_);
    }

    Ending Run(const char* command, Clock::duration killAfter) {
        wex::support::ChildProcess child({COMRT_COMREG, command, WEXMOOR_MODULE},
                                         {.discardOutput = true});
        return child.WaitOrKill(killAfter);
    }

    bool Clean(const char* command) { return Run(command, kCleanRunLimit).exitedCleanly; }

    std::vector<std::string> Snapshot() const { return comregtest::Snapshot(registry_); }

    // A journal that a killed writer left behind, for the next reader to roll back.
    bool JournalLeft() const {
        struct stat st {};
        return stat((registry_ + "-journal").c_str(), &st) == 0 && st.st_size > 0;
    }

    // Runs the command that moves the registry to the other state, killed at a random moment of
    // up to `stretch` times a clean run; records the state found afterwards in registered.
    // False, with a failure naming the run, when the registry is in neither state.
    bool RunOnce(std::mt19937_64& random, double stretch, bool& registered, Tally& tally,
                 bool recovery) {
        const char* command = registered ? "unregister" : "register";
        std::vector<Clock::duration>& times = registered ? unregisterTimes_ : registerTimes_;
        const auto span =
            std::chrono::duration_cast<std::chrono::nanoseconds>(RecentMedian(times) * stretch);
        std::uniform_int_distribution<int64_t> pick(0, span.count());
        const std::chrono::nanoseconds at(pick(random));
        const Ending ending = Run(command, at);
        ++tally.runs;
        const bool journal = recovery && JournalLeft();
        // Through comrt first, so that its own connection is the one that finds the journal.
        HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &key), ERROR_SUCCESS);
        RegCloseKey(key);
        const std::vector<std::string> now = Snapshot();
        const std::vector<std::string>& before = registered ? registered_ : unregistered_;
        const std::vector<std::string>& after = registered ? unregistered_ : registered_;
        const bool asBefore = now == before;
        const bool asAfter = now == after;
        const std::string which = std::string("comreg ") + command + " (seed " +
                                  std::to_string(seed_) + ", run " + std::to_string(tally.runs) +
                                  ", kill moment " + std::to_string(Ms(at)) + " ms)";
        if (!asBefore && !asAfter) {
            ADD_FAILURE() << which << " left the registry between its two states.\nAgainst "
                          << "before:\n"
                          << comregtest::Difference(before, now) << "Against fully done:\n"
                          << comregtest::Difference(after, now);
            return false;
        }
        if (!ending.killed) {
            ++tally.endedFirst;
            if (ending.exitedCleanly) {
                times.push_back(ending.took);
            }
            EXPECT_TRUE(ending.exitedCleanly) << which << " failed without being killed";
            EXPECT_TRUE(asAfter) << which << " succeeded but did not take effect";
        } else if (asAfter) {
            ++tally.killedAfterCommit;
        } else if (journal) {
            ++tally.killedInsideTransaction;
        } else {
            ++tally.killedBeforeAnyWrite;
        }
        registered = now == registered_;
        return true;
    }

    uint64_t seed_ = SeedOfTheRun();
    std::vector<std::string> unregistered_;
    std::vector<std::string> registered_;
    std::vector<Clock::duration> registerTimes_;
    std::vector<Clock::duration> unregisterTimes_;
};

TEST_F(KilledRegistration, LeavesTheRegistryAsItWasOrFullyRegistered) {
    std::mt19937_64 random(seed_);
    bool registered = false;
    Tally registering, unregistering;
    const Clock::time_point start = Clock::now();
    const auto enough = [&] {
        return registering.killedInsideTransaction >= kWantedKillsInsideTransaction &&
               unregistering.killedInsideTransaction >= kWantedKillsInsideTransaction;
    };
    while (registering.runs + unregistering.runs < kMaxRuns &&
           Clock::now() - start < (enough() ? kKillBudget : kKillLimit)) {
        Tally& tally = registered ? unregistering : registering;
        ASSERT_TRUE(RunOnce(random, 1.0, registered, tally, true));
    }
    registering.Print("register", RecentMedian(registerTimes_));
    unregistering.Print("unregister", RecentMedian(unregisterTimes_));
    EXPECT_EQ(comregtest::IntegrityCheck(registry_), "ok");
    // Without kills inside the transaction the runs would show nothing about it.
    EXPECT_GT(registering.killedInsideTransaction, 0);
    EXPECT_GT(unregistering.killedInsideTransaction, 0);
}

TEST_F(KilledRegistration, AReaderMeanwhileSeesOneOfTheTwoStatesAndIsNeverRefused) {
    std::mt19937_64 random(seed_);
    std::atomic<bool> stop{false};
    std::atomic<int> sawBefore{0};
    std::atomic<int> sawRegistered{0};
    int reads = 0;
    std::string firstProblem;
    std::thread reader([&] {
        while (!stop.load() && firstProblem.empty()) {
            const std::vector<std::string> now = Snapshot();
            if (now == unregistered_) {
                ++sawBefore;
            } else if (now == registered_) {
                ++sawRegistered;
            } else {
                firstProblem = "a snapshot between the two states:\n" +
                               comregtest::Difference(registered_, now);
            }
            // A store failure (a lock not granted in time, a damaged file) would show here; the
            // key may come and go between the two calls.
            HKEY key = nullptr;
            LSTATUS st = RegOpenKeyExW(HKEY_CLASSES_ROOT, u"Wexmoor.FileChangeNotification\\CLSID",
                                       0, KEY_READ, &key);
            if (st == ERROR_SUCCESS) {
                char16_t text[64] = {};
                DWORD size = sizeof text;
                st = RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(text),
                                      &size);
                RegCloseKey(key);
                if (st == ERROR_KEY_DELETED) {
                    st = ERROR_SUCCESS;
                }
            }
            if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND && firstProblem.empty()) {
                firstProblem = "a read through comrt failed with " + std::to_string(st) + ": " +
                               regtest::TakeErrorDescription();
            }
            ++reads;
        }
    });
    bool registered = false;
    Tally registering, unregistering;
    const Clock::time_point start = Clock::now();
    bool consistent = true;
    while (consistent && Clock::now() - start <
                             (sawBefore > 0 && sawRegistered > 0 ? kReaderBudget : kKillLimit)) {
        Tally& tally = registered ? unregistering : registering;
        // Half the runs end by themselves: the reader meets finished commits as well as kills.
        consistent = RunOnce(random, 2.0, registered, tally, false);
    }
    stop = true;
    reader.join();
    std::printf("reader: %d reads, %d before, %d registered, during %d registrations and %d "
                "unregistrations\n",
                reads, sawBefore.load(), sawRegistered.load(), registering.runs,
                unregistering.runs);
    EXPECT_EQ(firstProblem, "");
    EXPECT_GT(sawBefore, 0);
    EXPECT_GT(sawRegistered, 0);
}

} // namespace
