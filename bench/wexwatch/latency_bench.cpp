// Write-to-line latency of wexwatch beside inotifywait's, in one run: both watch the same folder
// at once and are timed on the same writes, each a new file, against one clock reading taken
// just before it is created. A folder of 1,000 files, one of 30,000, and a file deep in a tree of
// 100,000 (both watching the tree). Each median must stay within 5 times inotifywait's; the first
// change after the start is printed beside them, uncounted. The built component is registered
// into a registry of the run's own. Exits 1 when a bound is missed, 2 when the setup fails.
//
//   bench_wexwatch_latency [--quick] [SAMPLES]   (needs inotifywait from inotify-tools)
#include "bench_support.h"

#include <cmath>

namespace {

using namespace bench;

constexpr double kLatencyBound = 5.0;
constexpr auto kReportTimeout = std::chrono::seconds(10);

class Wexwatch : public ReportingProgram {
public:
    Wexwatch(const std::string& exe, const std::string& folder, bool recursive, Arrivals& arrivals)
        : ReportingProgram(Arguments(exe, folder, recursive), arrivals) {
        // Said once every notification is armed.
        if (!child().WaitForError("watching", std::chrono::seconds(120))) {
            SetupFailure("wexwatch did not start: " + child().ErrorText());
        }
        StartReading();
    }

private:
    static std::vector<std::string> Arguments(const std::string& exe, const std::string& folder,
                                              bool recursive) {
        std::vector<std::string> args{exe};
        if (recursive) {
            args.emplace_back("-r");
        }
        args.push_back(folder);
        return args;
    }
};

bool Case(const std::string& exe, const std::string& label, const std::string& root, bool tree,
          const std::string& target, int warmUp, int samples) {
    Arrivals ours, peer;
    const Inotifywait inotifywait(root, tree, peer);
    const Wexwatch wexwatch(exe, root, tree, ours);
    const PairedLatencies p =
        MeasurePaired(target, "new", warmUp, samples, ours, peer, kReportTimeout);
    if (p.peerMissed > 0) {
        SetupFailure("inotifywait did not report a write in the " + label);
    }
    const double oursMs = Median(p.ours) * 1e3;
    const double peerMs = Median(p.peer) * 1e3;
    const double ratio = peerMs > 0 ? oursMs / peerMs : INFINITY;
    const bool ok =
        p.oursMissed == 0 && static_cast<int>(p.ours.size()) == samples && ratio <= kLatencyBound;
    std::printf("%-34s %10.3f %10.3f %10.3f %10.3f %8.2f %s\n", label.c_str(), oursMs,
                Percentile(p.ours, 0.95) * 1e3, peerMs, Percentile(p.peer, 0.95) * 1e3, ratio,
                ok ? "met" : "MISSED");
    if (p.firstOurs && p.firstPeer) {
        std::printf(
            "    first change after the start (not counted): %.3f ms, inotifywait %.3f ms\n",
            *p.firstOurs * 1e3, *p.firstPeer * 1e3);
    }
    if (static_cast<int>(p.ours.size()) != samples) {
        std::printf(
            "    %zu of %d samples timed, %d writes not reported by wexwatch within %.0f s\n",
            p.ours.size(), samples, p.oursMissed,
            std::chrono::duration<double>(kReportTimeout).count());
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool quick = Quick(argc, argv);
    int samples = quick ? 15 : 61;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] != '-') {
            samples = std::max(5, std::atoi(argv[i]));
        }
    }
    const int warmUp = quick ? 2 : 5;
    const int treeSamples = quick ? 9 : std::max(5, samples * 2 / 3);
    const char* exe = std::getenv("WEXWATCH");
    const std::string wexwatch = exe != nullptr ? exe : WEXWATCH_EXE;

    TempFolder registry;
    const std::string registryFile = registry.path() + "/registry.sqlite";
    setenv("COMRT_REGISTRY", registryFile.c_str(), 1);
    {
        Child reg({COMREG_EXE, "register", WEXMOOR_MODULE});
        if (reg.Wait() != 0) {
            SetupFailure("comreg could not register " + std::string(WEXMOOR_MODULE) + ": " +
                         reg.ErrorText());
        }
    }

    std::printf("%-34s %10s %10s %10s %10s %8s\n", "new file", "wexwatch", "p95", "inotifyw.",
                "p95", "ratio");
    std::printf("%-34s %10s %10s %10s %10s %8s\n", "", "median ms", "ms", "median ms", "ms",
                "(<= 5)");
    bool ok = true;
    for (int files : {1000, 30000}) {
        TempFolder dir;
        FillFolder(dir.path(), files);
        ok = Case(wexwatch, "in a folder of " + std::to_string(files) + " files", dir.path(), false,
                  dir.path(), warmUp, samples) &&
             ok;
    }
    {
        TempFolder dir;
        const int top = quick ? 10 : 50;
        const int perTop = quick ? 50 : 100;
        const std::string deep = BuildTree(dir.path(), top, perTop, 20);
        ok = Case(wexwatch, "deep in a tree of " + std::to_string(top * perTop * 20) + " files",
                  dir.path(), true, deep, warmUp, treeSamples) &&
             ok;
    }
    std::printf("%s\n", ok ? "within bounds" : "OUT OF BOUNDS");
    return ok ? 0 : 1;
}
