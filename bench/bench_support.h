// Pieces shared by the benchmarks: a temporary folder, medians, the quick switch, the bare walk
// that tree ratios are measured against, and the harness that times a program's reports of new
// files (inotifywait, wexwatch, or the watcher's own ChangeOccured) against their writes.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

inline double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

inline double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    if (v.empty()) {
        return 0.0;
    }
    const auto i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// --quick on the command line, or WEX_BENCH_QUICK in the environment.
inline bool Quick(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            return true;
        }
    }
    const char* env = std::getenv("WEX_BENCH_QUICK");
    return env != nullptr && *env != '\0' && std::strcmp(env, "0") != 0;
}

[[noreturn]] inline void SetupFailure(const std::string& what) {
    std::fprintf(stderr, "setup failed: %s\n", what.c_str());
    std::exit(2);
}

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "wex-bench-XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(2);
        }
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline void MakeFile(const std::string& path, const char* content = "x") {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(2);
    }
    const ssize_t n = write(fd, content, std::strlen(content));
    (void)n;
    close(fd);
}

inline void MakeFolder(const std::string& path) {
    if (mkdir(path.c_str(), 0755) != 0) {
        std::perror(path.c_str());
        std::exit(2);
    }
}

// Reads every directory of the tree and stats every entry once, single-threaded; returns the
// number of plain files seen.
inline long BareWalk(const std::string& folder) {
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        return 0;
    }
    long files = 0;
    std::vector<std::string> below;
    const int fd = dirfd(dir);
    while (const dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        struct stat st {};
        if (fstatat(fd, e->d_name, &st, 0) != 0) {
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            below.emplace_back(folder + "/" + e->d_name);
        } else {
            ++files;
        }
    }
    closedir(dir);
    for (const std::string& b : below) {
        files += BareWalk(b);
    }
    return files;
}

inline std::vector<double> BareWalks(const std::string& folder, int rounds) {
    std::vector<double> out;
    for (int i = 0; i < rounds; ++i) {
        const auto t0 = Clock::now();
        BareWalk(folder);
        out.push_back(Seconds(Clock::now() - t0));
    }
    return out;
}

// `top` folders under root, each holding `perTop` subfolders of `files` files; returns the last
// subfolder made, the deepest in listing order.
inline std::string BuildTree(const std::string& root, int top, int perTop, int files) {
    char name[48];
    std::string last;
    for (int t = 0; t < top; ++t) {
        std::snprintf(name, sizeof name, "/t%03d", t);
        const std::string topPath = root + name;
        MakeFolder(topPath);
        for (int s = 0; s < perTop; ++s) {
            std::snprintf(name, sizeof name, "/s%04d", s);
            last = topPath + name;
            MakeFolder(last);
            for (int f = 0; f < files; ++f) {
                std::snprintf(name, sizeof name, "/file%05d.txt", f);
                MakeFile(last + name);
            }
        }
    }
    return last;
}

inline void FillFolder(const std::string& folder, int files) {
    char name[32];
    for (int i = 0; i < files; ++i) {
        std::snprintf(name, sizeof name, "/file%05d.txt", i);
        MakeFile(folder + name);
    }
}

// When each reported path was first seen and how often: filled by whoever reads the reports,
// waited on by the writer.
class Arrivals {
public:
    struct Tally {
        long reported = 0;   // expected paths reported at least once
        long duplicates = 0; // reports of an expected path beyond its first
        long missing = 0;    // expected paths never reported
        long unexpected = 0; // reports of paths that were not expected
        // A few of the paths behind the figures above, to start looking from.
        std::vector<std::string> examples;
    };

    void Expect(const std::vector<std::string>& paths) {
        const std::lock_guard lock(mutex_);
        expected_.insert(paths.begin(), paths.end());
    }

    void Note(const std::string& path, Clock::time_point at) {
        {
            const std::lock_guard lock(mutex_);
            Seen& s = seen_[path];
            last_ = at;
            if (s.count++ == 0) {
                s.first = at;
                if (expected_.count(path) != 0 && ++expectedSeen_ == expected_.size()) {
                    completedAt_ = at;
                }
            }
        }
        changed_.notify_all();
    }

    // The first arrival of `path`, or nothing once `timeout` has passed.
    std::optional<Clock::time_point> WaitFor(const std::string& path, Clock::duration timeout) {
        std::unique_lock lock(mutex_);
        std::optional<Clock::time_point> at;
        changed_.wait_for(lock, timeout, [&] {
            const auto it = seen_.find(path);
            if (it != seen_.end()) {
                at = it->second.first;
            }
            return at.has_value();
        });
        return at;
    }

    // Until every expected path has arrived, nothing more has arrived for `idle`, or `limit`.
    bool WaitForAll(Clock::duration idle, Clock::time_point limit) {
        const Clock::time_point since = Clock::now();
        std::unique_lock lock(mutex_);
        for (;;) {
            if (completedAt_) {
                return true;
            }
            const Clock::time_point now = Clock::now();
            const Clock::time_point quiet = std::max(last_, since) + idle;
            if (now >= limit || now >= quiet) {
                return false;
            }
            changed_.wait_until(lock, std::min(limit, quiet));
        }
    }

    std::optional<Clock::time_point> CompletedAt() {
        const std::lock_guard lock(mutex_);
        return completedAt_;
    }
    Clock::time_point LastAt() {
        const std::lock_guard lock(mutex_);
        return last_;
    }

    Tally Count() {
        const std::lock_guard lock(mutex_);
        Tally t;
        constexpr size_t kExamples = 3;
        auto example = [&](const std::string& text) {
            if (t.examples.size() < 3 * kExamples) {
                t.examples.push_back(text);
            }
        };
        for (const auto& [path, s] : seen_) {
            if (expected_.count(path) == 0) {
                t.unexpected += s.count;
                example("not expected: " + path);
            } else {
                ++t.reported;
                t.duplicates += s.count - 1;
                if (s.count > 1) {
                    example(std::to_string(s.count) + " reports: " + path);
                }
            }
        }
        for (const std::string& path : expected_) {
            if (seen_.count(path) == 0 && ++t.missing <= static_cast<long>(kExamples)) {
                example("never reported: " + path);
            }
        }
        return t;
    }

private:
    struct Seen {
        Clock::time_point first;
        long count = 0;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::unordered_map<std::string, Seen> seen_;
    std::unordered_set<std::string> expected_;
    size_t expectedSeen_ = 0;
    std::optional<Clock::time_point> completedAt_;
    Clock::time_point last_{};
};

// A child program whose standard output and error come back through pipes.
class Child {
public:
    explicit Child(const std::vector<std::string>& args) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
            SetupFailure("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        const int spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (spawned != 0) {
            SetupFailure("cannot start " + args[0]);
        }
    }
    ~Child() {
        Stop();
        close(out_);
        close(err_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Ends the program (if still running) and returns its exit status.
    int Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            Reap();
        }
        return status_;
    }
    int Wait() {
        if (pid_ > 0) {
            Reap();
        }
        return status_;
    }

    int out() const { return out_; }

    // Reads standard error until a line holding `text`; false at the timeout or its end.
    bool WaitForError(const std::string& text, std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const size_t end = errBuffer_.find('\n');
            if (end != std::string::npos) {
                const bool found = errBuffer_.substr(0, end).find(text) != std::string::npos;
                errLines_ += errBuffer_.substr(0, end + 1);
                errBuffer_.erase(0, end + 1);
                if (found) {
                    return true;
                }
                continue;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{err_, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char chunk[4096];
            const ssize_t n = read(err_, chunk, sizeof chunk);
            if (n <= 0) {
                return false;
            }
            errBuffer_.append(chunk, static_cast<size_t>(n));
        }
    }
    // What standard error has shown so far, for a failure message.
    std::string ErrorText() const { return errLines_ + errBuffer_; }

private:
    void Reap() {
        int status = 0;
        waitpid(pid_, &status, 0);
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
    }

    pid_t pid_ = -1;
    int status_ = -1;
    int out_ = -1, err_ = -1;
    std::string errBuffer_, errLines_;
};

// A program that prints one line per report: a thread reads its lines as they come and notes
// the path each begins with (up to a tab, if any) at the moment it was read.
class ReportingProgram {
public:
    ReportingProgram(const std::vector<std::string>& args, Arrivals& arrivals)
        : child_(args), arrivals_(arrivals) {}
    ~ReportingProgram() {
        child_.Stop();
        if (reader_.joinable()) {
            reader_.join();
        }
    }
    ReportingProgram(const ReportingProgram&) = delete;
    ReportingProgram& operator=(const ReportingProgram&) = delete;

    Child& child() { return child_; }

    void StartReading() {
        reader_ = std::thread([this] {
            std::string buffer;
            char chunk[65536];
            for (;;) {
                const ssize_t n = read(child_.out(), chunk, sizeof chunk);
                if (n <= 0) {
                    return;
                }
                const Clock::time_point at = Clock::now();
                buffer.append(chunk, static_cast<size_t>(n));
                size_t start = 0;
                for (size_t end; (end = buffer.find('\n', start)) != std::string::npos;
                     start = end + 1) {
                    const size_t tab = buffer.find('\t', start);
                    arrivals_.Note(buffer.substr(start, std::min(tab, end) - start), at);
                }
                buffer.erase(0, start);
            }
        });
    }

private:
    Child child_;
    Arrivals& arrivals_;
    std::thread reader_;
};

// inotifywait over `folder` (and its tree when `recursive`), printing the full path of every
// created, written or closed-after-writing file; returns once its watches are in place.
class Inotifywait : public ReportingProgram {
public:
    Inotifywait(const std::string& folder, bool recursive, Arrivals& arrivals)
        : ReportingProgram(Arguments(folder, recursive), arrivals) {
        if (!child().WaitForError("Watches established", std::chrono::seconds(120))) {
            SetupFailure("inotifywait did not start (is inotify-tools installed?): " +
                         child().ErrorText());
        }
        StartReading();
    }

private:
    static std::vector<std::string> Arguments(const std::string& folder, bool recursive) {
        std::vector<std::string> args{"inotifywait", "-m"};
        if (recursive) {
            args.emplace_back("-r");
        }
        for (const char* a : {"-e", "close_write,create,modify", "--format", "%w%f"}) {
            args.emplace_back(a);
        }
        args.push_back(folder);
        return args;
    }
};

// Latencies of two observers of the same writes, each sample timed for both against one clock
// reading taken just before the file is created.
struct PairedLatencies {
    std::vector<double> ours, peer;
    int oursMissed = 0;
    int peerMissed = 0;
    // The first write of all, a warm-up one: what a first change after the start costs.
    std::optional<double> firstOurs, firstPeer;
};

// Lets the observers return to their wait before a write, as a single change finds them.
inline void SettleBeforeWrite() {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
}

// One new file at a time in `folder`, the next once both observers have reported the last (or
// given up on it); the first `warmUp` samples are not counted.
inline PairedLatencies MeasurePaired(const std::string& folder, const std::string& tag, int warmUp,
                                     int samples, Arrivals& ours, Arrivals& peer,
                                     Clock::duration timeout) {
    PairedLatencies out;
    for (int i = 0; i < warmUp + samples && out.oursMissed < 3 && out.peerMissed == 0; ++i) {
        const std::string path = folder + "/" + tag + std::to_string(i) + ".txt";
        SettleBeforeWrite();
        const Clock::time_point written = Clock::now();
        MakeFile(path);
        const auto oursAt = ours.WaitFor(path, timeout);
        const auto peerAt = peer.WaitFor(path, oursAt ? timeout : std::chrono::seconds(1));
        out.oursMissed += oursAt ? 0 : 1;
        out.peerMissed += peerAt ? 0 : 1;
        if (i == 0 && oursAt && peerAt) {
            out.firstOurs = Seconds(*oursAt - written);
            out.firstPeer = Seconds(*peerAt - written);
        }
        if (i >= warmUp && oursAt && peerAt) {
            out.ours.push_back(Seconds(*oursAt - written));
            out.peer.push_back(Seconds(*peerAt - written));
        }
    }
    return out;
}

} // namespace bench

// The watcher's half, for the benchmarks that link the engine.
#if __has_include("watcher/file_change_notification.h")

#include "watcher/file_change_notification.h"

#include <comrt/api.h>
#include <comrt/cpp/bstr.h>
#include <comrt/cpp/event_sink.h>
#include <comrt/cpp/utf.h>

namespace bench {

// Notes the path and name of every ChangeOccured record, timed on arrival.
class Sink final : public comrt::EventSink<Sink, DIID___FileChangeNotification> {
public:
    static comrt::EventTable<Sink> EventHandlers() {
        static constexpr comrt::EventHandler<Sink> table[] = {
            {DISPID_ChangeOccured, 1, &Sink::ChangeOccured},
            {DISPID_ScanStatus, 1, &Sink::ScanStatus},
        };
        return table;
    }
    Arrivals* arrivals = nullptr;

private:
    HRESULT ChangeOccured(comrt::EventArguments& args) {
        const Clock::time_point at = Clock::now();
        comrt::ComPtr<_ChangedFileInfo> record;
        if (arrivals == nullptr ||
            FAILED(args.Interface(0, IID__ChangedFileInfo, record.put_void())) || !record) {
            return S_OK;
        }
        comrt::Bstr path, name;
        record->get_Path(path.put());
        record->get_Name(name.put());
        std::string full = path.ToUtf8();
        if (full.empty() || full.back() != '/') {
            full += '/';
        }
        arrivals->Note(full + name.ToUtf8(), at);
        return S_OK;
    }
    HRESULT ScanStatus(comrt::EventArguments&) { return S_OK; }
};

struct Watch {
    comrt::ComPtr<wex::FileChangeNotification> w = wex::MakeFileChangeNotification();
    comrt::ComPtr<Sink> sink = comrt::MakeObject<Sink>();
    comrt::ComPtr<IConnectionPoint> point;
    DWORD cookie = 0;

    explicit Watch(Arrivals* arrivals = nullptr) {
        sink->arrivals = arrivals;
        comrt::ComPtr<IConnectionPointContainer> c;
        w->QueryInterface(IID_IConnectionPointContainer, c.put_void());
        c->FindConnectionPoint(DIID___FileChangeNotification, point.put());
        point->Advise(sink.get(), &cookie);
    }
    ~Watch() { point->Unadvise(cookie); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    void Add(const std::string& folder, bool tree) {
        const comrt::Bstr name(comrt::Utf8ToUtf16(folder));
        auto flags = static_cast<wxmNOTIFY_FLAGS>(0x1F);
        VARIANT_BOOL include = tree ? VARIANT_TRUE : VARIANT_FALSE;
        if (w->AddWatchFolder(name.get(), &flags, &include) != S_OK) {
            SetupFailure("AddWatchFolder failed for " + folder);
        }
    }
};

struct PumpControl {
    wex::FileChangeNotification* w;
    std::function<bool()> done;
    // Set at the first pump step, when every handle of the watch is in place.
    std::atomic<bool> started{false};
};

inline void EndWhenDone(void* context) {
    auto* c = static_cast<PumpControl*>(context);
    if (!c->started) {
        c->started = true;
        c->started.notify_all();
    }
    if (c->done()) {
        c->w->EndWatch();
    }
}

// Runs the watch on this thread until `done` holds at a pump step; `writer` runs on a thread of
// its own once the watch is waiting. A watch that fails to start is a setup failure.
inline void RunWatch(Watch& watch, const std::function<void()>& writer,
                     std::function<bool()> done) {
    PumpControl control{watch.w.get(), std::move(done)};
    std::thread writing([&] {
        control.started.wait(false);
        writer();
    });
    ComRtSetPumpHook(&EndWhenDone, &control);
    const HRESULT hr = watch.w->StartWatch();
    ComRtSetPumpHook(nullptr, nullptr);
    if (FAILED(hr)) {
        SetupFailure("StartWatch failed");
    }
    if (!control.started) {
        control.started = true;
        control.started.notify_all();
    }
    writing.join();
}

} // namespace bench

#endif
