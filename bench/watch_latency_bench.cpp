// Latency from a write to ChangeOccured against inotifywait's on the same writes, in one run: a
// new file in a watched folder of 1,000 files, in one of 30,000 (no subfolders), and deep in a
// watched tree of 100,000 files. Each median must stay within 5 times inotifywait's; the first
// change after the start is printed beside them, uncounted. Also a new subfolder holding one
// file in that tree, whose file must be reported (median) within half of one bare walk of the
// tree, and the idle CPU of a watch over 64 folders (below 1% of one core). Exits 1 when a bound
// is missed, 2 when the setup fails. --quick: fewer samples, a tree of 10,000 files.
#include "bench_support.h"

#include <sys/resource.h>

#include <cmath>

namespace {

using namespace bench;

constexpr double kLatencyBound = 5.0;
constexpr double kNewFolderBound = 0.5;
constexpr double kIdleCpuBound = 0.01;
constexpr auto kReportTimeout = std::chrono::seconds(10);

struct Sizes {
    int warmUp;
    int samples;
    int treeSamples;
    int top;
    int perTop;
    int newFolders;
};

// The watcher and inotifywait watch the same folder at once and are timed on the same writes,
// so that whatever disturbs one sample disturbs both figures. `then` runs in the same watch
// afterwards, with the watcher's arrivals.
PairedLatencies AgainstInotifywait(Watch& watch, const std::string& root, bool tree,
                                   const std::string& target, int warmUp, int samples,
                                   const std::function<void(Arrivals&)>& then = nullptr) {
    Arrivals ours, peer;
    watch.sink->arrivals = &ours;
    const Inotifywait inotifywait(root, tree, peer);
    PairedLatencies result;
    std::atomic<bool> finished{false};
    RunWatch(
        watch,
        [&] {
            result = MeasurePaired(target, "new", warmUp, samples, ours, peer, kReportTimeout);
            if (then) {
                then(ours);
            }
            finished = true;
        },
        [&] { return finished.load(); });
    watch.sink->arrivals = nullptr;
    return result;
}

bool Judge(const std::string& label, const PairedLatencies& p, int samples, const char* walkName,
           double walk) {
    if (p.peerMissed > 0) {
        SetupFailure("inotifywait did not report a write in the " + label);
    }
    const double ours = Median(p.ours);
    const double peer = Median(p.peer);
    const double ratio = peer > 0 ? ours / peer : INFINITY;
    const bool ok =
        p.oursMissed == 0 && static_cast<int>(p.ours.size()) == samples && ratio <= kLatencyBound;
    std::printf("%s: ChangeOccured median %.3f ms, p95 %.3f ms; inotifywait median %.3f ms, p95 "
                "%.3f ms; ratio %.2f (bound %.1f) %s\n",
                label.c_str(), ours * 1e3, Percentile(p.ours, 0.95) * 1e3, peer * 1e3,
                Percentile(p.peer, 0.95) * 1e3, ratio, kLatencyBound, ok ? "met" : "MISSED");
    std::printf("    %zu of %d samples timed, %d writes not reported within %.0f s; %s %.2f ms\n",
                p.ours.size(), samples, p.oursMissed,
                std::chrono::duration<double>(kReportTimeout).count(), walkName, walk * 1e3);
    if (p.firstOurs && p.firstPeer) {
        std::printf("    first change after the start (not counted): ChangeOccured %.3f ms, "
                    "inotifywait %.3f ms\n",
                    *p.firstOurs * 1e3, *p.firstPeer * 1e3);
    }
    return ok;
}

bool FlatFolder(int files, const Sizes& s) {
    TempFolder dir;
    FillFolder(dir.path(), files);
    const double listing = Median(BareWalks(dir.path(), 9));
    Watch watch;
    watch.Add(dir.path(), false);
    const PairedLatencies p =
        AgainstInotifywait(watch, dir.path(), false, dir.path(), s.warmUp, s.samples);
    return Judge("folder of " + std::to_string(files) + " files", p, s.samples, "bare listing",
                 listing);
}

// From the mkdir of a new subfolder to the report of the one file written into it at once.
std::vector<double> NewFolderLatencies(Arrivals& ours, const std::vector<std::string>& parents,
                                       int samples, Clock::duration timeout, int& missed) {
    std::vector<double> out;
    for (int i = 0; i < samples && missed < 2; ++i) {
        const std::string folder =
            parents[static_cast<size_t>(i) % parents.size()] + "/fresh" + std::to_string(i);
        const std::string file = folder + "/file.txt";
        SettleBeforeWrite();
        const Clock::time_point made = Clock::now();
        MakeFolder(folder);
        MakeFile(file);
        if (const auto at = ours.WaitFor(file, timeout)) {
            out.push_back(Seconds(*at - made));
        } else {
            ++missed;
        }
    }
    return out;
}

bool Tree(const Sizes& s) {
    TempFolder dir;
    const std::string deep = BuildTree(dir.path(), s.top, s.perTop, 20);
    const int files = s.top * s.perTop * 20;
    std::vector<double> walks = BareWalks(dir.path(), 5);
    Watch watch;
    watch.Add(dir.path(), true);

    // Deep folders spread over the tree, so that no one branch is the only one exercised.
    std::vector<std::string> parents;
    char name[48];
    for (int t = 0; t < s.top; t += std::max(1, s.top / 8)) {
        std::snprintf(name, sizeof name, "/t%03d/s%04d", t, s.perTop - 1 - t % s.perTop);
        parents.push_back(dir.path() + name);
    }
    int missed = 0;
    const auto timeout = std::max<Clock::duration>(
        std::chrono::seconds(5), std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(20 * Median(walks))));
    std::vector<double> fresh;
    // The new subfolders come once the watch is past its first change, which is timed apart.
    const PairedLatencies p = AgainstInotifywait(
        watch, dir.path(), true, deep, s.warmUp, s.treeSamples, [&](Arrivals& a) {
            fresh = NewFolderLatencies(a, parents, s.newFolders, timeout, missed);
        });

    const std::vector<double> after = BareWalks(dir.path(), 5);
    walks.insert(walks.end(), after.begin(), after.end());
    const double walk = Median(walks);

    const bool latencyOk = Judge("deep in a tree of " + std::to_string(files) + " files", p,
                                 s.treeSamples, "bare walk", walk);
    const double freshRatio = fresh.empty() ? INFINITY : Median(fresh) / walk;
    const bool freshOk = missed == 0 && static_cast<int>(fresh.size()) == s.newFolders &&
                         freshRatio <= kNewFolderBound;
    std::printf("new subfolder with one file in that tree: mkdir to report median %.2f ms, max "
                "%.2f ms; bare walk %.1f ms; ratio %.3f (bound %.1f) %s\n",
                Median(fresh) * 1e3, Percentile(fresh, 1.0) * 1e3, walk * 1e3, freshRatio,
                kNewFolderBound, freshOk ? "met" : "MISSED");
    std::printf("    %zu of %d new folders timed, %d not reported within %.1f s; in order (ms):",
                fresh.size(), s.newFolders, missed, Seconds(timeout));
    for (const double f : fresh) {
        std::printf(" %.2f", f * 1e3);
    }
    std::printf("\n");
    return latencyOk && freshOk;
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

bool IdleCpu(std::chrono::seconds span) {
    TempFolder dir;
    Watch watch;
    for (int i = 0; i < 64; ++i) {
        const std::string d = dir.path() + "/d" + std::to_string(i);
        MakeFolder(d);
        MakeFile(d + "/f");
        watch.Add(d, false);
    }
    const Clock::time_point end = Clock::now() + span;
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    RunWatch(
        watch, [] {}, [&] { return Clock::now() > end; });
    const double wall = Seconds(Clock::now() - t0);
    const double cpu = CpuSeconds() - cpu0;
    const double share = cpu / wall;
    const bool ok = share < kIdleCpuBound;
    std::printf("idle watch over 64 folders: %.3f%% of one core (bound %.0f%%) %s\n", share * 100,
                kIdleCpuBound * 100, ok ? "met" : "MISSED");
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool quick = Quick(argc, argv);
    const Sizes sizes = quick ? Sizes{2, 15, 9, 10, 50, 5} : Sizes{5, 61, 41, 50, 100, 9};
    bool ok = FlatFolder(1000, sizes);
    ok = FlatFolder(30000, sizes) && ok;
    ok = Tree(sizes) && ok;
    ok = IdleCpu(std::chrono::seconds(quick ? 1 : 3)) && ok;
    std::printf("%s\n", ok ? "within bounds" : "OUT OF BOUNDS");
    return ok ? 0 : 1;
}
