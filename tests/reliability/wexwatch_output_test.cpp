// Names that reach wexwatch's output: printed as they are, never taken as a format, and never
// able to drive the terminal that shows them.
#include "component_client.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// wexwatch with its output on a pipe and its errors on a pipe or a terminal.
class Wexwatch {
public:
    Wexwatch(const std::vector<std::string>& args, bool errorsOnTerminal) {
        int output[2];
        EXPECT_EQ(pipe2(output, O_CLOEXEC), 0);
        int childErr = -1;
        if (errorsOnTerminal) {
            EXPECT_EQ(openpty(&err_, &childErr, nullptr, nullptr, nullptr), 0);
        } else {
            int err[2];
            EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
            err_ = err[0];
            childErr = err[1];
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, output[1], 1);
        posix_spawn_file_actions_adddup2(&actions, childErr, 2);
        std::vector<std::string> all{WEXWATCH_EXE};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(output[1]);
        close(childErr);
        out_ = output[0];
    }
    ~Wexwatch() {
        if (!exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }
    Wexwatch(const Wexwatch&) = delete;
    Wexwatch& operator=(const Wexwatch&) = delete;

    std::optional<std::string> Line(std::chrono::milliseconds limit = 10s) {
        const auto end = Clock::now() + limit;
        while (out.find('\n') == std::string::npos) {
            if (!Read(out_, out, end)) {
                return std::nullopt;
            }
        }
        const size_t n = out.find('\n');
        std::string line = out.substr(0, n);
        out.erase(0, n + 1);
        return line;
    }
    bool ErrorsHold(const std::string& text, std::chrono::milliseconds limit = 10s) {
        const auto end = Clock::now() + limit;
        while (errors.find(text) == std::string::npos) {
            if (!Read(err_, errors, end)) {
                return false;
            }
        }
        return true;
    }
    int Wait(std::chrono::milliseconds limit = 15s) {
        const auto end = Clock::now() + limit;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > end) {
                return -1;
            }
            Read(err_, errors, Clock::now() + 20ms);
        }
        exited_ = true;
        while (Read(err_, errors, Clock::now() + 50ms)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string out;
    std::string errors;

private:
    static bool Read(int fd, std::string& into, Clock::time_point end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return false;
        }
        into.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool exited_ = false;
};

class WexwatchOutput : public wex::test::ComponentTest {
protected:
    wex::test::TempFolder temp;
};

TEST_F(WexwatchOutput, FormatCharactersInNamesArePrintedAsTheyAre) {
    const std::string hostile = "%s%n%x%99999999d";
    const fs::path folder = temp.path / hostile;
    fs::create_directories(folder);
    for (const char* format : {"text", "json"}) {
        SCOPED_TRACE(format);
        Wexwatch child({"--once", "--timeout", "20", "--format", format, folder.string()}, false);
        ASSERT_TRUE(child.ErrorsHold("watching")) << child.errors;
        // A file of its own per round: a rewrite within the same second with the same size
        // would be no visible change.
        const std::string name = hostile + "." + format;
        std::ofstream(folder / name) << format;
        const std::optional<std::string> line = child.Line();
        ASSERT_TRUE(line) << child.errors;
        if (std::string(format) == "text") {
            EXPECT_EQ(line->substr(0, line->find('\t')), (folder / name).string());
        } else {
            const nlohmann::json change = nlohmann::json::parse(*line);
            EXPECT_EQ(change.at("Path"), folder.string() + "/");
            EXPECT_EQ(change.at("Name"), name);
        }
        EXPECT_EQ(child.Wait(), 0) << child.errors;
    }
}

// The progress line shows each folder a scan enters; a name with an escape sequence in it
// must not reach the terminal as one (here: one that would set the window's title).
TEST_F(WexwatchOutput, EscapeSequenceInAFolderNameDoesNotReachTheTerminal) {
    const std::string escape = "\x1b]2;owned\x07";
    fs::create_directories(temp.path / ("a" + escape + "b") / "c");
    Wexwatch child({"-r", "--timeout", "1", temp.path.string()}, true);
    // No file changes: the time runs out.
    EXPECT_EQ(child.Wait(), 3) << child.errors;
    ASSERT_NE(child.errors.find("scanned 3 folders"), std::string::npos) << child.errors;
    EXPECT_EQ(child.errors.find("\x1b]"), std::string::npos) << child.errors;
    EXPECT_EQ(child.errors.find('\x07'), std::string::npos) << child.errors;
}

} // namespace
