// A program run as a child process through GLib's spawn, with its standard output and error read
// back through pipes (or its error through a pseudo-terminal), every wait bounded by a deadline.
#pragma once

#include "deadline.h"

#include <glib.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace wex::support {

using namespace std::chrono_literals;

struct ChildOptions {
    // The program is looked up on the test's PATH.
    bool searchPath = false;
    // Name and value of each variable set in the child's environment over the test's own.
    std::vector<std::pair<std::string, std::string>> environment = {};
    // Standard error on a pseudo-terminal, for a program that behaves differently there.
    bool errorsOnTerminal = false;
    // A process group of its own, led by the child, so that a signal reaches all it starts.
    bool ownProcessGroup = false;
    // Standard output and error to /dev/null: nothing is read back.
    bool discardOutput = false;
    // Standard error alone to /dev/null, so that a program writing much there while only its
    // output is read cannot block on a full pipe.
    bool discardErrors = false;
    // Runs in the child before the program starts (to give up rights, say).
    GSpawnChildSetupFunc setup = nullptr;
};

// How a child ended under WaitOrKill.
struct Ending {
    bool killed = false;
    bool exitedCleanly = false;
    // From just before the start to the end.
    Clock::duration took{};
};

class ChildProcess {
public:
    // Starts args[0] (a path, unless the options ask for a search) with the test's environment; a
    // failure to start is a test failure.
    explicit ChildProcess(const std::vector<std::string>& args, const ChildOptions& options = {});
    // Starts it as the constructor does, but a failure to start is no test failure: null, with the
    // reason in `whyNot`.
    static std::unique_ptr<ChildProcess> TryStart(const std::vector<std::string>& args,
                                                  const ChildOptions& options, std::string& whyNot);
    // A child still running is killed with SIGKILL and reaped.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    int OutputDescriptor() const { return out_; }

    // The next complete line of standard output, or nullopt at the deadline or at its end.
    std::optional<std::string> ReadLine(Clock::duration limit = 10s);
    // Reads standard error until it holds `text`.
    bool WaitForError(std::string_view text, Clock::duration limit = 10s);
    // What standard error has shown so far.
    const std::string& ErrorText() const { return errors_; }
    // Standard output not yet read as lines, to its end.
    std::string RemainingOutput(Clock::duration limit = 10s);

    void Signal(int signal) const;
    void SignalGroup(int signal) const;

    // The exit code, or -1 when the child did not exit normally by the deadline. Standard error
    // is read meanwhile, and to its end once the child has exited.
    int Wait(Clock::duration limit = 10s);
    // Waits for the end, but kills the child with SIGKILL when it still runs `after` from its
    // start.
    Ending WaitOrKill(Clock::duration after);
    // Whether the child has ended, without waiting; an ended child is reaped.
    bool HasEnded();
    // Sends SIGTERM and waits for the end, reading standard error meanwhile; false when the child
    // still ran at the deadline and was killed with SIGKILL instead.
    bool Terminate(Clock::duration limit = 10s);

private:
    ChildProcess() = default;
    bool Start(const std::vector<std::string>& args, const ChildOptions& options,
               std::string& whyNot);
    // One read of whichever of the descriptors has data, or the child's end; false when the
    // deadline passed first or `fd` reached its end.
    bool Pump(int fd, std::string& into, const Deadline& deadline);
    // Blocks until the child ends or the deadline passes; true once it is reaped.
    bool AwaitEnd(const Deadline& deadline, int readFd, std::string* into);
    void Kill();
    void Reap();

    Clock::time_point start_ = Clock::now();
    pid_t pid_ = -1;
    int pidfd_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string lines_;
    std::string errors_;
};

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program with the test's environment (standard input empty) and waits for it, reading
// what it writes.
ProcessResult RunToEnd(const std::vector<std::string>& args, GSpawnChildSetupFunc setup = nullptr);

} // namespace wex::support
