// wex_soak: the watcher under a write storm and through many start/end cycles and creations, as
// a client reaches it (the registered module, created through comrt). It prints what it measured
// and exits 1 when a check fails. The suite runs it with short settings; run it by hand with the
// defaults (or larger) for the long soak:
//   wex_soak [--writes N] [--files N] [--cycles N] [--watchers N] [--max-gap-ms N]
//            [--rss-growth-kib N] [--limit-s N]
#include "component_client.h"
#include "support/deadline.h"
#include "support/gap_meter.h"
#include "support/resident_memory.h"
#include "support/temp_folder.h"

#include <comrt/api.h>
#include <comrt/cpp/bstr.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using wex::test::Connection;
using wex::test::EventSink;

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with a macro, Clang through __has_feature. The second test
// is nested because a preprocessor without __has_feature could not parse the call in the same
// condition. Storm reads the result to decide whether resident memory can be judged.
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The defaults are those of the long soak. Parse accepts zero for each of these except files.
struct Settings {
    long writes = 100000;
    long files = 64;
    long cycles = 1000;
    long watchers = 1000;
    long maxGapMs = 150;
    long rssGrowthKiB = 2048;
    // Storm and Cycles each measure this limit from their own start, so a whole run may take about
    // twice as long.
    long limitSeconds = 600;
};

// Returns false at the first argument it cannot use, which main turns into exit code 2. A flag
// given last has no value and counts as unknown.
bool Parse(int argc, char** argv, Settings& s) {
    const struct {
        const char* flag;
        long* value;
    } options[] = {{"--writes", &s.writes},       {"--files", &s.files},
                   {"--cycles", &s.cycles},       {"--watchers", &s.watchers},
                   {"--max-gap-ms", &s.maxGapMs}, {"--rss-growth-kib", &s.rssGrowthKiB},
                   {"--limit-s", &s.limitSeconds}};
    for (int i = 1; i < argc; ++i) {
        bool known = false;
        for (const auto& o : options) {
            if (std::strcmp(argv[i], o.flag) == 0 && i + 1 < argc) {
                char* end = nullptr;
                *o.value = std::strtol(argv[++i], &end, 10);
                // The whole text must be a number and not negative: "12x" stops at the x and is
                // refused, as is "-1". Since i has already moved on to the value, the message
                // below then names the value, not the flag.
                known = end != nullptr && *end == '\0' && *o.value >= 0;
            }
        }
        if (!known) {
            std::fprintf(stderr, "wex_soak: unknown or invalid argument %s\n", argv[i]);
            return false;
        }
    }
    // Storm's writer picks its file with n % files, so zero would divide by zero.
    return s.files > 0;
}

// Raised by Check alone and turned into the exit code at the end of main. A failed check does not
// stop the run, so one run can show several failures.
int failures = 0;

void Check(bool ok, const char* what) {
    std::printf("%-58s %s\n", what, ok ? "ok" : "FAILED");
    failures += ok ? 0 : 1;
}

struct Descriptors {
    int open = 0;
    int inotify = 0;
    bool operator==(const Descriptors&) const = default;
};

// The iterator's own descriptor on /proc/self/fd is listed too. It is in the count before and in
// the count after, so comparing the two cancels it out.
Descriptors CountDescriptors() {
    Descriptors d;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        ++d.open;
        std::error_code ec;
        // A link that cannot be read gives an empty path: that descriptor counts as open but not
        // as inotify.
        if (fs::read_symlink(e.path(), ec).string() == "anon_inode:inotify") {
            ++d.inotify;
        }
    }
    return d;
}

void Touch(const std::string& path, long n) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // The length runs from 1 to 97 bytes (n = 96 gives 97, n = 97 gives 1 again), so
        // consecutive values of n leave a file with a different size, and a rewrite shows even
        // where the timestamp does not change.
        const std::string content(static_cast<size_t>(n % 97 + 1), 'x');
        [[maybe_unused]] const ssize_t written = write(fd, content.data(), content.size());
        close(fd);
    }
}

// Finds the class by its ProgID, so main must have registered the module first. A failure at
// either step leaves the pointer null, which callers have to test.
comrt::ComPtr<_FileChangeNotification> CreateWatcher() {
    CLSID clsid{};
    comrt::ComPtr<_FileChangeNotification> watcher;
    if (CLSIDFromProgID(kProgId_FileChangeNotification, &clsid) == S_OK) {
        CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID__FileChangeNotification,
                         watcher.put_void());
    }
    return watcher;
}

HRESULT AddFolder(_FileChangeNotification* watcher, const std::string& folder) {
    comrt::Bstr name(wex::test::Wide(folder));
    auto flags = static_cast<wxmNOTIFY_FLAGS>(0x1F);
    VARIANT_BOOL include = VARIANT_FALSE;
    return watcher->AddWatchFolder(name.get(), &flags, &include);
}

// The client's pump step: the hook comrt calls between the watch's waits.
class PumpStep {
public:
    // The hook keeps the address of this object, hence no copies. The destructor clears the hook
    // and does not restore an earlier one, so the lifetimes of two PumpSteps must not overlap.
    explicit PumpStep(std::function<void()> step) : step_(std::move(step)) {
        ComRtSetPumpHook(&PumpStep::Call, this);
    }
    ~PumpStep() { ComRtSetPumpHook(nullptr, nullptr); }
    PumpStep(const PumpStep&) = delete;
    PumpStep& operator=(const PumpStep&) = delete;

private:
    static void Call(void* self) { static_cast<PumpStep*>(self)->step_(); }
    std::function<void()> step_;
};

// Writes as fast as it can into one watched folder while a second one gets a single change.
void Storm(const Settings& s, const fs::path& root) {
    const std::string busy = (root / "busy").string();
    const std::string quiet = (root / "quiet").string();
    fs::create_directories(busy);
    fs::create_directories(quiet);
    comrt::ComPtr<_FileChangeNotification> watcher = CreateWatcher();
    Check(watcher != nullptr, "storm: watcher created through the registry");
    if (!watcher) {
        return;
    }
    Check(AddFolder(watcher.get(), busy) == S_OK && AddFolder(watcher.get(), quiet) == S_OK,
          "storm: both folders added");
    comrt::ComPtr<EventSink> sink = comrt::MakeObject<EventSink>();
    const Connection connection(watcher.get(), sink.get());
    bool quietSeen = false;
    long reports = 0;
    sink->onEvent = [&](const EventSink::Call& call) {
        if (call.id == DISPID_ChangeOccured) {
            ++reports;
            quietSeen = quietSeen || call.text == "the-one-change";
        }
        // The sink keeps no record: the storm must not grow the process through the test's own
        // bookkeeping.
        sink->calls.clear();
    };

    // Shared between the writer thread and this one, hence atomic.
    std::atomic<long> written{0};
    std::atomic<bool> stop{false};
    const auto start = Clock::now();
    std::thread writer([&] {
        std::vector<std::string> paths;
        for (long i = 0; i < s.files; ++i) {
            paths.push_back(busy + "/f" + std::to_string(i));
        }
        // Testing stop lets the writer leave early when the watch ends before all writes are made;
        // otherwise the join below would wait for the rest of the storm.
        for (long n = 0; n < s.writes && !stop; ++n) {
            Touch(paths[static_cast<size_t>(n % s.files)], n);
            // The single quiet change falls in the middle of the storm: with 100000 writes it is
            // made at n = 50000, with as many writes still to come.
            if (n == s.writes / 2) {
                Touch(quiet + "/the-one-change", n);
            }
            written = n + 1;
        }
    });

    wex::support::GapMeter gaps;
    long steps = 0;
    long rssAfterWarmUp = -1;
    long rssMax = 0;
    bool overLimit = false;
    const PumpStep pump([&] {
        gaps.Tick();
        ++steps;
        const long rss = wex::support::ResidentKiB();
        // The baseline is taken once, at the first pump step that finds a tenth of the writes made
        // (10000 of 100000), so start-up allocations do not count as growth. Until then it stays
        // -1.
        if (rssAfterWarmUp < 0 && written >= s.writes / 10) {
            rssAfterWarmUp = rss;
        }
        if (rssAfterWarmUp >= 0) {
            rssMax = std::max(rssMax, rss);
        }
        overLimit = Clock::now() - start > std::chrono::seconds(s.limitSeconds);
        // Ending needs both conditions: the writer may finish before the quiet folder's change has
        // been reported. The time limit ends a watch in which that never happens.
        if (overLimit || (written == s.writes && quietSeen)) {
            watcher->EndWatch();
        }
    });
    // Blocks until the pump step calls EndWatch or the watch fails; handler and pump step do their
    // work during this call.
    const HRESULT hr = watcher->StartWatch();
    stop = true;
    writer.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    std::printf("storm: %ld writes into %ld files in %.2f s, %ld reports, %ld pump steps\n",
                written.load(), s.files, seconds, reports, steps);
    std::printf("storm: worst pump gap %.1f ms; resident %ld KiB after warm-up, %ld KiB at most\n",
                gaps.WorstMs(), rssAfterWarmUp, rssMax);
    Check(hr == S_OK, "storm: the watch ended without an error");
    Check(!overLimit, "storm: finished within the time limit");
    Check(written == s.writes, "storm: every write made");
    Check(quietSeen, "storm: the second folder's one change was reported");
    Check(gaps.WorstMs() <= static_cast<double>(s.maxGapMs),
          "storm: pump step at least every max-gap");
    // The address sanitizer holds freed blocks back for a while, so resident memory grows without
    // a leak.
    if (kSanitized) {
        std::printf("storm: resident memory not judged under the address sanitizer\n");
    } else {
        // The first condition also fails a run that ended before the baseline was taken and still
        // has -1.
        Check(rssAfterWarmUp > 0 && rssMax - rssAfterWarmUp <= s.rssGrowthKiB,
              "storm: resident memory flat after the warm-up");
    }
}

// Start/end cycles on one watcher, and watchers created, used and released.
void Cycles(const Settings& s, const fs::path& root) {
    const std::string folder = (root / "cycled").string();
    fs::create_directories(folder);
    // Taken before the writer thread and the first watcher exist, so that whatever they leave open
    // shows in the second count.
    const Descriptors before = CountDescriptors();

    std::atomic<bool> stop{false};
    // Something changes all the time, so that each watch sees a change at once and its handler
    // ends it.
    std::thread writer([&] {
        for (long n = 0; !stop; ++n) {
            Touch(folder + "/f", n);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    const wex::support::Deadline deadline(std::chrono::seconds(s.limitSeconds));
    bool overLimit = false;
    // Runs one watch from start to end: the first change reported ends it. The handler is stored
    // in the sink and captures plain pointers; an owning pointer to the sink would make it keep
    // itself alive.
    auto runOnce = [&](_FileChangeNotification* watcher, EventSink* sink) {
        sink->onEvent = [watcher, sink](const EventSink::Call& call) {
            if (call.id == DISPID_ChangeOccured) {
                watcher->EndWatch();
            }
            sink->calls.clear();
        };
        // Ends a watch that reports no change, so that one silent run cannot hang the whole soak.
        const wex::support::Deadline guard(std::chrono::seconds(5));
        const PumpStep pump([&] {
            if (guard.Passed()) {
                watcher->EndWatch();
            }
        });
        return watcher->StartWatch();
    };

    // The block releases the cycled watcher and its sink before the next loop and the final
    // descriptor count.
    long cycleFailures = 0;
    {
        comrt::ComPtr<_FileChangeNotification> watcher = CreateWatcher();
        comrt::ComPtr<EventSink> sink = comrt::MakeObject<EventSink>();
        if (!watcher || AddFolder(watcher.get(), folder) != S_OK) {
            ++cycleFailures;
        } else {
            const Connection connection(watcher.get(), sink.get());
            // The limit is tested before each cycle, and passing it also skips the watchers below.
            for (long i = 0; i < s.cycles && !(overLimit = deadline.Passed()); ++i) {
                cycleFailures += runOnce(watcher.get(), sink.get()) == S_OK ? 0 : 1;
            }
        }
    }
    long watcherFailures = 0;
    // Keeps a limit already passed in the first loop; a plain assignment from the deadline is
    // enough there because nothing was recorded before it.
    for (long i = 0; i < s.watchers && !(overLimit = overLimit || deadline.Passed()); ++i) {
        comrt::ComPtr<_FileChangeNotification> watcher = CreateWatcher();
        comrt::ComPtr<EventSink> sink = comrt::MakeObject<EventSink>();
        if (!watcher || AddFolder(watcher.get(), folder) != S_OK) {
            ++watcherFailures;
            continue;
        }
        const Connection connection(watcher.get(), sink.get());
        watcherFailures += runOnce(watcher.get(), sink.get()) == S_OK ? 0 : 1;
    }
    // The writer has to be gone before the count: Touch holds a descriptor while it writes, which
    // would appear as a leak.
    stop = true;
    writer.join();
    const Descriptors after = CountDescriptors();

    std::printf("cycles: %ld start/end cycles, %ld watchers; descriptors %d -> %d, inotify %d -> "
                "%d\n",
                s.cycles, s.watchers, before.open, after.open, before.inotify, after.inotify);
    Check(!overLimit, "cycles: finished within the time limit");
    Check(cycleFailures == 0, "cycles: every start/end cycle ended without an error");
    Check(watcherFailures == 0, "cycles: every watcher created, started and ended");
    Check(after.open == before.open, "cycles: open descriptors back to their start value");
    Check(after.inotify == before.inotify, "cycles: inotify instances back to their start value");
}

} // namespace

int main(int argc, char** argv) {
    Settings s;
    if (!Parse(argc, argv, s)) {
        // Exit code 2 means the soak could not be set up, as opposed to 1 for a failed check.
        return 2;
    }
    const wex::test::ModuleExports& module = wex::test::Module();
    if (module.module == nullptr || module.registerServer == nullptr ||
        module.canUnloadNow == nullptr) {
        std::fprintf(stderr, "wex_soak: cannot load %s\n", WEX_MODULE_PATH);
        return 2;
    }
    // Registration comes before Storm and Cycles, as both create their watchers through the
    // registry.
    if (CoInitialize(nullptr) != S_OK || module.registerServer() != S_OK) {
        std::fprintf(stderr, "wex_soak: cannot register %s\n", WEX_MODULE_PATH);
        return 2;
    }
    const wex::support::TempFolder folder("wex_soak");
    const fs::path& root = folder.Root();
    Storm(s, root);
    Cycles(s, root);
    // Storm and Cycles have returned, so their watchers, sinks and connections are gone; an object
    // still counted by the module would show here.
    Check(module.canUnloadNow() == S_OK,
          "module: DllCanUnloadNow S_OK once everything is released");
    module.unregisterServer();
    CoUninitialize();
    std::printf("%s\n", failures == 0 ? "all checks passed" : "some checks FAILED");
    return failures == 0 ? 0 : 1;
}
