// Write-to-line latency of wexwatch beside inotifywait's, measured the same way for both: a writer
// creates a file in a watched folder, a reader takes the program's next stdout line, a monotonic
// clock times the two. Folders of 1,000 and 30,000 files.
//
//   bench_wexwatch_latency [SAMPLES]     (default 40; needs inotifywait from inotify-tools)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class Program {
public:
    explicit Program(const std::vector<std::string>& args) {
        int out[2], err[2];
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            std::fprintf(stderr, "cannot start %s\n", argv[0]);
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~Program() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        close(out_);
        close(err_);
    }

    std::optional<std::string> Line(int fd, std::string& buffer, int timeoutMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t end = buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char chunk[4096];
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0)
                return std::nullopt;
            buffer.append(chunk, static_cast<size_t>(n));
        }
    }
    std::optional<std::string> OutLine(int timeoutMs) { return Line(out_, outBuffer_, timeoutMs); }
    bool WaitForError(const std::string& text, int timeoutMs) {
        while (auto line = Line(err_, errBuffer_, timeoutMs)) {
            if (line->find(text) != std::string::npos)
                return true;
        }
        return false;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    std::string outBuffer_, errBuffer_;
};

struct Figures {
    double median, p95;
};

Figures Summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 95 / 100)]};
}

// One sample: create a new file (a new file is a change for both programs, whatever the clock's
// resolution of its times) and time the next line.
std::vector<double> Measure(Program& program, const fs::path& dir, const std::string& tag,
                            int samples) {
    std::vector<double> ms;
    for (int i = 0; i < samples; ++i) {
        const fs::path file = dir / (tag + "-" + std::to_string(i));
        const auto start = Clock::now();
        const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || write(fd, "x", 1) != 1)
            std::abort();
        close(fd);
        if (!program.OutLine(10000)) {
            std::fprintf(stderr, "%s: no line for sample %d\n", tag.c_str(), i);
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // Let the watcher settle so that samples do not queue behind each other.
        usleep(30000);
    }
    return ms;
}

// One bare listing of the folder: read every entry and stat it once.
double BareListingMs(const fs::path& dir) {
    const auto start = Clock::now();
    size_t seen = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        struct stat st;
        if (stat(entry.path().c_str(), &st) == 0)
            ++seen;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    return seen > 0 ? ms : 0.0;
}

} // namespace

int main(int argc, char** argv) {
    const int samples = argc > 1 ? std::max(5, std::atoi(argv[1])) : 40;
    const char* wexwatch = std::getenv("WEXWATCH");
    if (wexwatch == nullptr)
        wexwatch = WEXWATCH_EXE;
    const fs::path root =
        fs::temp_directory_path() / ("wexwatch-bench-" + std::to_string(getpid()));

    std::printf("%-10s %-12s %10s %10s %14s\n", "files", "program", "median ms", "p95 ms",
                "budget ms");
    for (int files : {1000, 30000}) {
        const fs::path dir = root / std::to_string(files);
        fs::create_directories(dir);
        for (int i = 0; i < files; ++i) {
            const int fd = open((dir / ("f" + std::to_string(i))).c_str(),
                                O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            close(fd);
        }
        Figures peer{}, ours{};
        {
            Program inotifywait(
                {"inotifywait", "-m", "-q", "-e", "close_write", "--format", "%f", dir.string()});
            usleep(300000); // inotifywait prints nothing when ready with -q
            peer = Summarise(Measure(inotifywait, dir, "peer", samples));
        }
        {
            Program ours_program({wexwatch, dir.string()});
            if (!ours_program.WaitForError("watching", 60000)) {
                std::fprintf(stderr, "wexwatch did not start (is the component registered?)\n");
                return 1;
            }
            ours = Summarise(Measure(ours_program, dir, "ours", samples));
        }
        // The goal: within one listing of the folder above the peer's figure.
        const double budget = peer.median + BareListingMs(dir);
        std::printf("%-10d %-12s %10.2f %10.2f\n", files, "inotifywait", peer.median, peer.p95);
        std::printf("%-10d %-12s %10.2f %10.2f %14.2f %s\n", files, "wexwatch", ours.median,
                    ours.p95, budget, ours.median <= budget ? "within" : "OVER");
        fs::remove_all(dir);
    }
    fs::remove_all(root);
    return 0;
}
