// A burst of 10,000 new files written as fast as one thread can, into one watched folder and
// spread over a watched tree of 100 folders: every file must be reported through ChangeOccured
// exactly once, and the time from the first write to the report that completes the set must stay
// within 2.0 times inotifywait's for the same burst into a fresh copy of the same layout, measured
// in this run (the median of the repeats). Exits 1 when a bound is missed, 2 when the setup fails.
// --quick: 2,000 files, one repeat.
#include "bench_support.h"

#include <cmath>

namespace {

using namespace bench;

constexpr double kBurstBound = 2.0;
// Reports still arriving this long after the set is complete are counted as duplicates.
constexpr auto kGrace = std::chrono::seconds(1);
// A burst that gets no report for this long is taken as lost.
constexpr auto kIdle = std::chrono::seconds(5);
constexpr auto kLimit = std::chrono::seconds(120);

// Makes the folders under root and returns the files a burst writes into them, in writing order:
// one after the other into each folder in turn.
std::vector<std::string> MakeLayout(const std::string& root, bool tree, int files) {
    std::vector<std::string> folders;
    if (tree) {
        for (int a = 0; a < 10; ++a) {
            const std::string top = root + "/a" + std::to_string(a);
            MakeFolder(top);
            folders.push_back(top);
            for (int b = 0; b < 9; ++b) {
                folders.push_back(top + "/b" + std::to_string(b));
                MakeFolder(folders.back());
            }
        }
    } else {
        folders.push_back(root);
    }
    std::vector<std::string> paths;
    char name[32];
    for (int i = 0; i < files; ++i) {
        std::snprintf(name, sizeof name, "/burst%05d.txt", i);
        paths.push_back(folders[static_cast<size_t>(i) % folders.size()] + name);
    }
    return paths;
}

struct Burst {
    // From the first write to the first report of the last file; negative when not all came.
    double seconds = -1;
    double writing = 0;
    Arrivals::Tally tally;
};

void WriteAll(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) {
        MakeFile(p);
    }
}

Burst InotifywaitBurst(bool tree, int files) {
    TempFolder root;
    const std::vector<std::string> paths = MakeLayout(root.path(), tree, files);
    Arrivals arrivals;
    arrivals.Expect(paths);
    const Inotifywait inotifywait(root.path(), tree, arrivals);
    Burst b;
    const Clock::time_point first = Clock::now();
    WriteAll(paths);
    b.writing = Seconds(Clock::now() - first);
    if (arrivals.WaitForAll(kIdle, first + kLimit)) {
        b.seconds = Seconds(*arrivals.CompletedAt() - first);
    }
    b.tally = arrivals.Count();
    return b;
}

Burst WatcherBurst(bool tree, int files) {
    TempFolder root;
    const std::vector<std::string> paths = MakeLayout(root.path(), tree, files);
    Arrivals arrivals;
    arrivals.Expect(paths);
    Watch watch(&arrivals);
    watch.Add(root.path(), tree);
    const Clock::time_point limit = Clock::now() + kLimit;
    Clock::time_point first{};
    Clock::time_point last{};
    std::atomic<bool> written{false};
    RunWatch(
        watch,
        [&] {
            first = Clock::now();
            WriteAll(paths);
            last = Clock::now();
            written = true;
        },
        [&] {
            const Clock::time_point now = Clock::now();
            if (const auto complete = arrivals.CompletedAt()) {
                return now > *complete + kGrace;
            }
            return now > limit || (written && now > std::max(arrivals.LastAt(), last) + kIdle);
        });
    Burst b;
    b.writing = Seconds(last - first);
    if (const auto complete = arrivals.CompletedAt()) {
        b.seconds = Seconds(*complete - first);
    }
    b.tally = arrivals.Count();
    return b;
}

bool ExactlyOnce(const Arrivals::Tally& t) {
    return t.missing == 0 && t.duplicates == 0 && t.unexpected == 0;
}

bool Case(const char* label, bool tree, int files, int repeats) {
    std::printf("%d files %s\n", files, label);
    std::vector<double> peer, ours;
    bool once = true;
    // A burst that lost files costs the idle wait each time: one is enough to show it.
    for (int r = 0; r < repeats && static_cast<int>(ours.size()) == r; ++r) {
        const Burst p = InotifywaitBurst(tree, files);
        if (p.seconds < 0) {
            SetupFailure("inotifywait reported " + std::to_string(p.tally.reported) + " of " +
                         std::to_string(files) + " files");
        }
        peer.push_back(p.seconds);
        const Burst o = WatcherBurst(tree, files);
        once = ExactlyOnce(o.tally) && once;
        if (o.seconds >= 0) {
            ours.push_back(o.seconds);
        }
        std::printf("  run %d: inotifywait %.3f s (writing %.3f s); ChangeOccured ", r + 1,
                    p.seconds, p.writing);
        if (o.seconds >= 0) {
            std::printf("%.3f s", o.seconds);
        } else {
            std::printf("incomplete");
        }
        std::printf(" (writing %.3f s): %ld of %d files reported, %ld duplicate reports, %ld "
                    "missing, %ld reports of other paths\n",
                    o.writing, o.tally.reported, files, o.tally.duplicates, o.tally.missing,
                    o.tally.unexpected);
        for (const std::string& e : o.tally.examples) {
            std::printf("    %s\n", e.c_str());
        }
    }
    const bool complete = static_cast<int>(ours.size()) == repeats;
    const double ratio = complete ? Median(ours) / Median(peer) : INFINITY;
    const bool timely = complete && ratio <= kBurstBound;
    std::printf("  every file reported exactly once: %s\n", once ? "yes" : "NO");
    std::printf("  first write to last report, median of %d: ChangeOccured ", repeats);
    if (complete) {
        std::printf("%.3f s", Median(ours));
    } else {
        std::printf("n/a (not all reported)");
    }
    std::printf(", inotifywait %.3f s; ratio %.2f (bound %.1f) %s\n", Median(peer), ratio,
                kBurstBound, timely ? "met" : "MISSED");
    return once && timely;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool quick = Quick(argc, argv);
    const int files = quick ? 2000 : 10000;
    const int repeats = quick ? 1 : 3;
    bool ok = Case("into one watched folder", false, files, repeats);
    ok = Case("spread over a watched tree of 100 folders", true, files, repeats) && ok;
    std::printf("%s\n", ok ? "within bounds" : "OUT OF BOUNDS");
    return ok ? 0 : 1;
}
