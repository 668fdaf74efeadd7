/*
 * Starts a program through GLib and gathers what it writes in buffers that later calls search or
 * take from. Start opens the descriptors and a pidfd. From then on the timed waits go through
 * Pump, which reads one stream, or AwaitEnd, which polls the pidfd beside standard error. The end
 * is collected in Reap alone, which stores the status and sets `reaped_`; after that the
 * signalling methods do nothing and a wait returns the stored result. RunToEnd stands apart: it
 * uses no ChildProcess and has no deadline.
 */
#include "child_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace wex::support {

namespace {

// GLib hands the setup function a single untyped pointer, so the options travel behind this one.
struct SetupOf {
    const ChildOptions* options;
};

// Runs between fork and exec, so only async-signal-safe work belongs here and in `options.setup`.
// The group is made before the program starts, so SignalGroup finds it as soon as Start has
// returned.
void InChild(gpointer data) {
    const ChildOptions& options = *static_cast<const SetupOf*>(data)->options;
    if (options.ownProcessGroup) {
        setpgid(0, 0);
    }
    if (options.setup != nullptr) {
        options.setup(nullptr);
    }
}

// The pointers borrow the text of `args`, which must outlive the spawn call. The closing null is
// what ends the list for exec.
std::vector<gchar*> Argv(const std::vector<std::string>& args) {
    std::vector<gchar*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) {
        argv.push_back(const_cast<gchar*>(a.c_str()));
    }
    argv.push_back(nullptr);
    return argv;
}

// One read into `into`; false at the end of `fd`.
bool ReadSome(int fd, std::string& into) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    // Zero is the end of a pipe. A pseudo-terminal reports its end as an error (EIO) once the
    // other side is closed, so both count as the end.
    if (n <= 0) {
        return false;
    }
    into.append(buffer, static_cast<size_t>(n));
    return true;
}

int PollMs(const Deadline& deadline) {
    return static_cast<int>(deadline.Left().count());
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, const ChildOptions& options) {
    std::string whyNot;
    if (!Start(args, options, whyNot)) {
        ADD_FAILURE() << whyNot;
    }
}

std::unique_ptr<ChildProcess> ChildProcess::TryStart(const std::vector<std::string>& args,
                                                     const ChildOptions& options,
                                                     std::string& whyNot) {
    std::unique_ptr<ChildProcess> child(new ChildProcess);
    if (!child->Start(args, options, whyNot)) {
        return nullptr;
    }
    return child;
}

bool ChildProcess::Start(const std::vector<std::string>& args, const ChildOptions& options,
                         std::string& whyNot) {
    // Discarding output discards errors too, and then a request for a terminal has no effect.
    const bool readsErrors = !options.discardOutput && !options.discardErrors;
    int terminal = -1;
    if (options.errorsOnTerminal && readsErrors) {
        // `err_` becomes the master side, which the test reads; `terminal` is the side the child
        // gets as its standard error.
        EXPECT_EQ(openpty(&err_, &terminal, nullptr, nullptr, nullptr), 0);
        fcntl(err_, F_SETFD, FD_CLOEXEC);
    }
    auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_CHILD_INHERITS_STDIN);
    if (options.searchPath) {
        flags = static_cast<GSpawnFlags>(flags | G_SPAWN_SEARCH_PATH);
    }
    if (options.discardOutput) {
        flags = static_cast<GSpawnFlags>(flags | G_SPAWN_STDOUT_TO_DEV_NULL);
    }
    if (!readsErrors) {
        flags = static_cast<GSpawnFlags>(flags | G_SPAWN_STDERR_TO_DEV_NULL);
    }
    // Null makes the child inherit the test's environment. A copy is built only when there is
    // something to set, and a name listed twice ends with its last value.
    gchar** environment = nullptr;
    if (!options.environment.empty()) {
        environment = g_get_environ();
        for (const auto& [name, value] : options.environment) {
            environment = g_environ_setenv(environment, name.c_str(), value.c_str(), TRUE);
        }
    }
    std::vector<gchar*> argv = Argv(args);
    SetupOf setup{&options};
    const bool wantsSetup = options.ownProcessGroup || options.setup != nullptr;
    GError* error = nullptr;
    start_ = Clock::now();
    GPid pid = 0;
    // A stream gets a pipe only when it is read back and has no other target: GLib does not take a
    // pipe together with the matching /dev/null flag, and with a terminal `err_` already holds the
    // master side.
    const gboolean spawned = g_spawn_async_with_pipes_and_fds(
        nullptr, argv.data(), environment, flags, wantsSetup ? &InChild : nullptr, &setup, -1, -1,
        terminal, nullptr, nullptr, 0, &pid, nullptr, options.discardOutput ? nullptr : &out_,
        readsErrors && terminal < 0 ? &err_ : nullptr, &error);
    g_strfreev(environment);
    // While the test kept this side open, reading the master would not come to an end after the
    // child has gone.
    if (terminal >= 0) {
        close(terminal);
    }
    if (!spawned) {
        whyNot = "cannot start " + args.at(0) + ": " + error->message;
        g_error_free(error);
        // There is no process to end. Marking it reaped keeps the destructor from calling Kill
        // with `pid_` still at -1, which kill() takes as every process it may signal.
        reaped_ = true;
        return false;
    }
    pid_ = pid;
    // The child stays unreaped until Reap, so its pid cannot be reused meanwhile.
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
    EXPECT_GE(pidfd_, 0) << "pidfd_open: " << std::strerror(errno);
    return true;
}

ChildProcess::~ChildProcess() {
    if (!reaped_) {
        Kill();
    }
    for (const int fd : {out_, err_, pidfd_}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

void ChildProcess::Signal(int signal) const {
    // After the reaping the pid may belong to another process, so nothing is sent.
    if (!reaped_) {
        kill(pid_, signal);
    }
}

void ChildProcess::SignalGroup(int signal) const {
    if (!reaped_) {
        // A negative pid addresses the group with that number, which exists only if the child
        // leads one, as `ownProcessGroup` arranges.
        kill(-pid_, signal);
    }
}

// False covers a missing descriptor, the deadline and the end of the stream alike. With no time
// left poll still gets a timeout of 0, so data already waiting is taken even for a limit of zero.
bool ChildProcess::Pump(int fd, std::string& into, const Deadline& deadline) {
    if (fd < 0) {
        return false;
    }
    pollfd p{fd, POLLIN, 0};
    int n = 0;
    do {
        // The time left is worked out again on each try, so interruptions do not lengthen the
        // wait.
        n = poll(&p, 1, PollMs(deadline));
    } while (n < 0 && errno == EINTR);
    return n > 0 && ReadSome(fd, into);
}

std::optional<std::string> ChildProcess::ReadLine(Clock::duration limit) {
    const Deadline deadline(limit);
    for (;;) {
        // Lines buffered by an earlier read are served before the descriptor is touched. Text with
        // no newline stays in `lines_` for RemainingOutput: after "a\nb" the first call gives "a",
        // the next nullopt, and "b" is kept.
        const size_t end = lines_.find('\n');
        if (end != std::string::npos) {
            std::string line = lines_.substr(0, end);
            lines_.erase(0, end + 1);
            return line;
        }
        if (!Pump(out_, lines_, deadline)) {
            return std::nullopt;
        }
    }
}

bool ChildProcess::WaitForError(std::string_view text, Clock::duration limit) {
    const Deadline deadline(limit);
    // The search covers everything gathered so far and consumes nothing, so text that an earlier
    // wait read is found at once.
    while (errors_.find(text) == std::string::npos) {
        if (!Pump(err_, errors_, deadline)) {
            return false;
        }
    }
    return true;
}

std::string ChildProcess::RemainingOutput(Clock::duration limit) {
    const Deadline deadline(limit);
    while (Pump(out_, lines_, deadline)) {
    }
    // At the deadline this hands over what has arrived by then; the buffer is left empty, so no
    // text is returned twice.
    return std::exchange(lines_, {});
}

// Standard output is not read here, so a child that fills that pipe blocks and does not end until
// someone reads it. `into` may be null only when `readFd` is negative.
bool ChildProcess::AwaitEnd(const Deadline& deadline, int readFd, std::string* into) {
    bool readable = readFd >= 0;
    while (!reaped_) {
        if (pidfd_ < 0) {
            // Without a pidfd only a blocking wait is left.
            Reap();
            break;
        }
        pollfd p[2] = {{pidfd_, POLLIN, 0}, {readFd, POLLIN, 0}};
        // Once the stream has ended it is left out of the poll; its hang-up would otherwise wake
        // every round and turn the wait into a busy loop.
        const int n = poll(p, readable ? 2 : 1, PollMs(deadline));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        if (readable && (p[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            readable = ReadSome(readFd, *into);
        }
        // A pidfd becomes readable when its process ends, so the waitpid in Reap returns without
        // delay.
        if ((p[0].revents & POLLIN) != 0) {
            Reap();
        }
    }
    return true;
}

// Needs an unreaped child. SIGKILL cannot be caught or ignored, so the blocking wait in Reap comes
// to an end. Only the child itself is hit, not its group.
void ChildProcess::Kill() {
    kill(pid_, SIGKILL);
    Reap();
}

void ChildProcess::Reap() {
    int status = 0;
    EXPECT_EQ(waitpid(pid_, &status, 0), pid_);
    status_ = status;
    reaped_ = true;
}

int ChildProcess::Wait(Clock::duration limit) {
    const Deadline deadline(limit);
    if (!AwaitEnd(deadline, err_, &errors_)) {
        return -1;
    }
    // Whatever is left on standard error after the exit.
    while (Pump(err_, errors_, deadline)) {
    }
    // Exit codes lie between 0 and 255, so -1 is free to mean a signal or a missed deadline.
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
}

Ending ChildProcess::WaitOrKill(Clock::duration after) {
    Ending ending;
    if (pid_ < 0) {
        return ending;
    }
    // The limit counts from the start, not from this call: with `after` at 5 s and 3 s gone, 2 s
    // remain. A negative rest is treated as zero by Deadline::Left.
    const Clock::duration left = start_ + after - Clock::now();
    std::string ignored;
    // Standard error is drained so that the child cannot block on it, but the text does not reach
    // ErrorText.
    if (!AwaitEnd(Deadline(left), err_, &ignored)) {
        Kill();
    }
    ending.took = Clock::now() - start_;
    // Read from the status, so a SIGKILL sent by someone else counts as well.
    ending.killed = WIFSIGNALED(status_) && WTERMSIG(status_) == SIGKILL;
    ending.exitedCleanly = WIFEXITED(status_) && WEXITSTATUS(status_) == 0;
    return ending;
}

bool ChildProcess::HasEnded() {
    // Without a pidfd the end could only be awaited by blocking.
    return reaped_ || (pidfd_ >= 0 && AwaitEnd(Deadline(Clock::duration::zero()), -1, nullptr));
}

bool ChildProcess::Terminate(Clock::duration limit) {
    Signal(SIGTERM);
    // A child reaped earlier got no signal above and gives true here at once.
    if (AwaitEnd(Deadline(limit), err_, &errors_)) {
        return true;
    }
    Kill();
    return false;
}

ProcessResult RunToEnd(const std::vector<std::string>& args, GSpawnChildSetupFunc setup) {
    ProcessResult result;
    std::vector<gchar*> argv = Argv(args);
    GPid pid = 0;
    int out = -1;
    int err = -1;
    GError* error = nullptr;
    if (!g_spawn_async_with_pipes_and_fds(nullptr, argv.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD,
                                          setup, nullptr, -1, -1, -1, nullptr, nullptr, 0, &pid,
                                          nullptr, &out, &err, &error)) {
        // A failed start shows as exit code -1 with GLib's message in place of the program's own
        // errors.
        result.err = error->message;
        g_error_free(error);
        return result;
    }
    // Both pipes are read as they fill, so that a child writing much to one cannot block.
    pollfd p[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    std::string* into[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (p[i].fd >= 0 && (p[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
                !ReadSome(p[i].fd, *into[i])) {
                close(p[i].fd);
                // poll skips negative descriptors, so the stream that is still open can be waited
                // for alone.
                p[i].fd = -1;
                --open;
            }
        }
    }
    for (const pollfd& left : p) {
        if (left.fd >= 0) {
            close(left.fd);
        }
    }
    int status = 0;
    // Reached once both streams have ended, or poll has failed; it blocks until the child exits.
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace wex::support
