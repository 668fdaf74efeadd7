// Latency from a write to ChangeOccured in a watched folder of 1,000 files and in one of 30,000
// (no subfolders), against one bare listing of that folder plus the raw inotify delivery time,
// all measured in this run: the median must stay within 2.0 times that sum. Also prints, without
// a bound, the latency of a change deep in a watched tree of 100,000 files beside one bare walk of
// the tree, and the idle CPU of a watch over 64 folders (bound 1% of one core). Exits 1 when a
// bound is missed. --quick: fewer samples, a tree of 10,000 files.
#include "bench_support.h"

#include "watcher/file_change_notification.h"

#include <comrt/api.h>
#include <comrt/cpp/bstr.h>
#include <comrt/cpp/object.h>
#include <comrt/cpp/utf.h>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>

#include <atomic>
#include <functional>
#include <thread>

namespace {

using namespace bench;

constexpr double kLatencyBound = 2.0;
constexpr double kIdleCpuBound = 0.01;

class Sink final : public comrt::Object<Sink, IDispatch> {
public:
    static comrt::InterfaceTable<Sink> Interfaces() {
        static constexpr comrt::InterfaceEntry<Sink> table[] = {
            Entry<IDispatch>(DIID___FileChangeNotification),
            Entry<IDispatch>(IID_IDispatch),
        };
        return table;
    }
    std::function<void()> onChange;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
        *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*,
                                     EXCEPINFO*, UINT*) override {
        if (id == DISPID_ChangeOccured && onChange) {
            onChange();
        }
        return S_OK;
    }
};

struct Watch {
    comrt::ComPtr<wex::FileChangeNotification> w = wex::MakeFileChangeNotification();
    comrt::ComPtr<Sink> sink = comrt::MakeObject<Sink>();
    comrt::ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;

    Watch() {
        comrt::ComPtr<IConnectionPointContainer> c;
        w->QueryInterface(IID_IConnectionPointContainer, c.put_void());
        c->FindConnectionPoint(DIID___FileChangeNotification, point.put());
        point->Advise(sink.get(), &cookie);
    }
    ~Watch() { point->Unadvise(cookie); }
    void Add(const std::string& folder, bool tree) {
        const comrt::Bstr name(comrt::Utf8ToUtf16(folder));
        auto flags = static_cast<wxmNOTIFY_FLAGS>(0x1F);
        VARIANT_BOOL include = tree ? VARIANT_TRUE : VARIANT_FALSE;
        if (w->AddWatchFolder(name.get(), &flags, &include) != S_OK) {
            std::fprintf(stderr, "AddWatchFolder failed for %s\n", folder.c_str());
            std::exit(2);
        }
    }
};

struct Deadline {
    Clock::time_point end;
    wex::FileChangeNotification* w;
    // Set at the first pump step, when every handle of the watch is in place.
    std::atomic<bool> started{false};
};

void EndAtDeadline(void* context) {
    auto* d = static_cast<Deadline*>(context);
    d->started = true;
    if (Clock::now() > d->end) {
        d->w->EndWatch();
    }
}

// Write-to-event latencies: a writer thread creates one new file at a time in `target`, once the
// event for the previous one has arrived.
std::vector<double> WatchLatencies(Watch& watch, const std::string& target, int samples) {
    std::vector<double> out;
    std::atomic<int> seen{0};
    std::atomic<int64_t> writtenAt{0};
    watch.sink->onChange = [&] {
        const int64_t t0 = writtenAt.load();
        out.push_back(static_cast<double>(Clock::now().time_since_epoch().count() - t0) * 1e-9);
        if (seen.fetch_add(1) + 1 >= samples) {
            watch.w->EndWatch();
        }
    };
    Deadline deadline{Clock::now() + std::chrono::seconds(120), watch.w.get()};
    std::atomic<bool> ended{false};
    std::thread writer([&] {
        // A tree watch takes a while to set up; a write before that would never be seen.
        while (!deadline.started && !ended) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        for (int i = 0; i < samples && !ended; ++i) {
            while (seen.load() < i && !ended) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Lets the loop return to its wait first.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            writtenAt = Clock::now().time_since_epoch().count();
            MakeFile(target + "/new" + std::to_string(i) + ".txt");
        }
    });
    ComRtSetPumpHook(&EndAtDeadline, &deadline);
    watch.w->StartWatch();
    ComRtSetPumpHook(nullptr, nullptr);
    ended = true;
    writer.join();
    watch.sink->onChange = nullptr;
    return out;
}

std::vector<double> InotifyLatencies(const std::string& folder, int samples) {
    std::vector<double> out;
    const int fd = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB);
    char buffer[4096];
    for (int i = 0; i < samples; ++i) {
        std::atomic<int64_t> writtenAt{0};
        std::thread writer([&] {
            writtenAt = Clock::now().time_since_epoch().count();
            MakeFile(folder + "/raw" + std::to_string(i) + ".txt");
        });
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 5000);
        const int64_t t1 = Clock::now().time_since_epoch().count();
        writer.join();
        out.push_back(static_cast<double>(t1 - writtenAt.load()) * 1e-9);
        // Drain whatever else the write caused before the next sample.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        while (poll(&p, 1, 0) > 0 && read(fd, buffer, sizeof buffer) > 0) {
        }
    }
    close(fd);
    return out;
}

std::vector<double> BareListings(const std::string& folder, int rounds) {
    std::vector<double> out;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        BareWalk(folder);
        out.push_back(Seconds(Clock::now() - t0));
    }
    return out;
}

bool FlatFolder(int files, int samples) {
    TempFolder dir;
    char name[32];
    for (int i = 0; i < files; ++i) {
        std::snprintf(name, sizeof name, "/file%05d.txt", i);
        MakeFile(dir.path() + name);
    }
    const double listing = Median(BareListings(dir.path(), 15));
    const double inotify = Median(InotifyLatencies(dir.path(), samples));
    Watch watch;
    watch.Add(dir.path(), false);
    const std::vector<double> lat = WatchLatencies(watch, dir.path(), samples);
    const double ratio = Median(lat) / (listing + inotify);
    std::printf("%6d files: latency median %.2f ms, p95 %.2f ms; bare listing %.2f ms + inotify "
                "%.3f ms; ratio %.2f (bound %.1f)\n",
                files, Median(lat) * 1e3, Percentile(lat, 0.95) * 1e3, listing * 1e3, inotify * 1e3,
                ratio, kLatencyBound);
    return static_cast<int>(lat.size()) == samples && ratio <= kLatencyBound;
}

void DeepTree(int top, int perTop, int samples) {
    TempFolder dir;
    char name[48];
    std::string deep;
    for (int t = 0; t < top; ++t) {
        std::snprintf(name, sizeof name, "/t%03d", t);
        const std::string topPath = dir.path() + name;
        mkdir(topPath.c_str(), 0755);
        for (int s = 0; s < perTop; ++s) {
            std::snprintf(name, sizeof name, "/s%04d", s);
            const std::string sub = topPath + name;
            mkdir(sub.c_str(), 0755);
            for (int f = 0; f < 20; ++f) {
                std::snprintf(name, sizeof name, "/file%05d.txt", f);
                MakeFile(sub + name);
            }
            deep = sub;
        }
    }
    const double walk = Median(BareListings(dir.path(), 5));
    Watch watch;
    watch.Add(dir.path(), true);
    const std::vector<double> lat = WatchLatencies(watch, deep, samples);
    std::printf("tree of %d files: deep-change latency median %.1f ms, p95 %.1f ms; bare walk "
                "%.1f ms; ratio %.2f (no bound)\n",
                top * perTop * 20, Median(lat) * 1e3, Percentile(lat, 0.95) * 1e3, walk * 1e3,
                Median(lat) / walk);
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
        mkdir(d.c_str(), 0755);
        MakeFile(d + "/f");
        watch.Add(d, false);
    }
    Deadline deadline{Clock::now() + span, watch.w.get()};
    ComRtSetPumpHook(&EndAtDeadline, &deadline);
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    watch.w->StartWatch();
    const double wall = Seconds(Clock::now() - t0);
    const double cpu = CpuSeconds() - cpu0;
    ComRtSetPumpHook(nullptr, nullptr);
    const double share = cpu / wall;
    std::printf("idle watch over 64 folders: %.3f%% of one core (bound %.0f%%)\n", share * 100,
                kIdleCpuBound * 100);
    return share < kIdleCpuBound;
}

} // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool quick = Quick(argc, argv);
    const int samples = quick ? 9 : 41;
    bool ok = FlatFolder(1000, samples);
    ok = FlatFolder(30000, samples) && ok;
    DeepTree(quick ? 10 : 50, quick ? 50 : 100, quick ? 3 : 9);
    ok = IdleCpu(std::chrono::seconds(quick ? 1 : 3)) && ok;
    std::printf("%s\n", ok ? "within bounds" : "OUT OF BOUNDS");
    return ok ? 0 : 1;
}
