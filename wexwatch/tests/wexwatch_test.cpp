// wexwatch run for real: the built program, the built component registered into a temporary
// registry, real folders.
#include "options.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// A child process with its standard output and error read through pipes (or error through a
// pseudo-terminal).
class Child {
public:
    Child(const std::vector<std::string>& args, bool stderrOnTerminal = false) {
        int out[2], err[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        int childErr = -1;
        if (stderrOnTerminal) {
            int terminal = -1;
            EXPECT_EQ(openpty(&err_, &terminal, nullptr, nullptr, nullptr), 0);
            childErr = terminal;
        } else {
            EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
            err_ = err[0];
            childErr = err[1];
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, childErr, 2);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(childErr);
        out_ = out[0];
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() {
        if (!exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
        close(err_);
    }

    // The next complete line of standard output, or nullopt at the deadline or at its end.
    std::optional<std::string> ReadLine(std::chrono::milliseconds timeout = 10s) {
        return ReadLineFrom(out_, outBuffer_, timeout);
    }
    // Reads standard error until it holds `text`.
    bool WaitForError(const std::string& text, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = Clock::now() + timeout;
        while (errText_.find(text) == std::string::npos) {
            if (!Pump(err_, errText_, deadline))
                return false;
        }
        return true;
    }
    const std::string& ErrorText() const { return errText_; }

    void Signal(int sig) { kill(pid_, sig); }

    // The exit code, or -1 when the child did not exit normally by the deadline.
    int Wait(std::chrono::milliseconds timeout = 10s) {
        const auto deadline = Clock::now() + timeout;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline)
                return -1;
            std::string ignored;
            Pump(err_, errText_, Clock::now() + 20ms);
        }
        exited_ = true;
        // Whatever is left on standard error after the exit.
        while (Pump(err_, errText_, Clock::now() + 50ms)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string RemainingOutput() {
        std::string rest = outBuffer_;
        while (Pump(out_, rest, Clock::now() + 50ms)) {
        }
        return rest;
    }

private:
    static bool Pump(int fd, std::string& into, Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        into.append(buffer, static_cast<size_t>(n));
        return true;
    }
    static std::optional<std::string> ReadLineFrom(int fd, std::string& buffer,
                                                   std::chrono::milliseconds timeout) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            const size_t end = buffer.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                return line;
            }
            if (!Pump(fd, buffer, deadline))
                return std::nullopt;
        }
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    bool exited_ = false;
    std::string outBuffer_;
    std::string errText_;
};

std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find(separator, start);
        parts.push_back(line.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

class WexwatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        registryDir_ = new fs::path(fs::temp_directory_path() /
                                    ("wexwatch-registry-" + std::to_string(getpid())));
        fs::create_directories(*registryDir_);
        const std::string registry = (*registryDir_ / "registry.sqlite").string();
        setenv("COMRT_REGISTRY", registry.c_str(), 1);
        Child reg({COMREG_EXE, "register", WEXMOOR_MODULE});
        ASSERT_EQ(reg.Wait(30s), 0) << reg.ErrorText();
    }
    static void TearDownTestSuite() {
        fs::remove_all(*registryDir_);
        delete registryDir_;
    }

    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("wexwatch-" + std::to_string(getpid()) + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The component keeps the path as given; compare against the canonical one.
        dir_ = fs::canonical(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::vector<std::string> Command(std::vector<std::string> args) const {
        args.insert(args.begin(), WEXWATCH_EXE);
        return args;
    }

    static fs::path* registryDir_;
    fs::path dir_;
};

fs::path* WexwatchTest::registryDir_ = nullptr;

TEST_F(WexwatchTest, TextLineCarriesTheRecordedStateAndSigtermEndsCleanly) {
    Child child(Command({dir_.string()}));
    ASSERT_TRUE(child.WaitForError("watching 1 folders")) << child.ErrorText();
    WriteFile(dir_ / "report.txt", "12345");

    const auto line = child.ReadLine();
    ASSERT_TRUE(line) << child.ErrorText();
    const auto fields = Split(*line, '\t');
    ASSERT_EQ(fields.size(), 6u) << *line;
    EXPECT_EQ(fields[0], (dir_ / "report.txt").string());
    EXPECT_EQ(fields[1], "5");
    EXPECT_EQ(fields[2], "A");
    for (size_t i = 3; i < 6; ++i)
        EXPECT_FALSE(fields[i].empty()) << "time " << i << " in " << *line;

    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 0) << child.ErrorText();
    EXPECT_EQ(child.RemainingOutput(), "");
}

TEST_F(WexwatchTest, JsonObjectHasEveryProperty) {
    Child child(Command({"--format", "json", dir_.string()}));
    ASSERT_TRUE(child.WaitForError("watching 1 folders")) << child.ErrorText();
    WriteFile(dir_ / "data.bin", std::string(300, 'x'));

    const auto line = child.ReadLine();
    ASSERT_TRUE(line) << child.ErrorText();
    const auto json = nlohmann::json::parse(*line);
    EXPECT_EQ(json.at("Path"), dir_.string() + "/");
    EXPECT_EQ(json.at("Name"), "data.bin");
    EXPECT_EQ(json.at("Size"), 300);
    EXPECT_EQ(json.at("Attributes"), 0x20);
    EXPECT_EQ(json.at("AttributesString"), "A");
    for (const char* time : {"TimeCreated", "TimeLastAccessed", "TimeLastWritten"})
        EXPECT_TRUE(json.at(time).is_string()) << time;

    child.Signal(SIGINT);
    EXPECT_EQ(child.Wait(), 0) << child.ErrorText();
}

// A name that is not valid UTF-8 is given as an argument and printed as its bytes, which name the
// file; JSON, which holds only Unicode text, writes each stray byte as the escape of its surrogate.
TEST_F(WexwatchTest, NameThatIsNotUtf8IsPrintedAsItsBytesOrItsEscapes) {
    const fs::path folder = dir_ / "caf\xE9";
    fs::create_directories(folder);
    struct Case {
        const char* format;
        const char* file;
    };
    for (const Case& c : {Case{"text", "\xFF-text"}, Case{"json", "\xFF-json"}}) {
        SCOPED_TRACE(c.format);
        Child child(Command({"--once", "--format", c.format, folder.string()}));
        ASSERT_TRUE(child.WaitForError("watching 1 folders")) << child.ErrorText();
        WriteFile(folder / c.file, "x");
        const auto line = child.ReadLine();
        ASSERT_TRUE(line) << child.ErrorText();
        if (std::string(c.format) == "text") {
            const std::string printed = Split(*line, '\t').at(0);
            EXPECT_EQ(printed, (folder / c.file).string());
            EXPECT_TRUE(fs::exists(printed));
        } else {
            const std::string path = "\"Path\":\"" + dir_.string() + "/caf\\udce9/\"";
            EXPECT_NE(line->find(path), std::string::npos) << *line;
            EXPECT_NE(line->find("\"Name\":\"\\udcff-json\""), std::string::npos) << *line;
            // Apart from those escapes, which a reader of UTF-8 JSON refuses, the line is JSON.
            std::string readable = *line;
            for (const std::string escape : {"\\udce9", "\\udcff"}) {
                for (size_t at = readable.find(escape); at != std::string::npos;
                     at = readable.find(escape))
                    readable.replace(at, escape.size(), "?");
            }
            const auto json = nlohmann::json::parse(readable);
            EXPECT_EQ(json.at("Path"), dir_.string() + "/caf?/");
            EXPECT_EQ(json.at("Name"), "?-json");
            EXPECT_EQ(json.at("Size"), 1);
        }
        EXPECT_EQ(child.Wait(), 0) << child.ErrorText();
    }
}

TEST_F(WexwatchTest, OnceEndsAfterTheFirstChange) {
    Child child(Command({"--once", dir_.string()}));
    ASSERT_TRUE(child.WaitForError("watching 1 folders")) << child.ErrorText();
    WriteFile(dir_ / "first.txt", "1");

    ASSERT_TRUE(child.ReadLine()) << child.ErrorText();
    EXPECT_EQ(child.Wait(), 0) << child.ErrorText();
    EXPECT_EQ(child.RemainingOutput(), "");
}

TEST_F(WexwatchTest, TimeoutEndsTheWatch) {
    Child child(Command({"--timeout", "1", "--quiet", dir_.string()}));
    EXPECT_EQ(child.Wait(), 0) << child.ErrorText();
    EXPECT_EQ(child.ErrorText(), "");
}

TEST_F(WexwatchTest, MissingFolderReportsTheComponentError) {
    Child child(Command({(dir_ / "absent").string()}));
    EXPECT_EQ(child.Wait(), 1);
    EXPECT_NE(child.ErrorText().find(
                  "wexwatch: Wexmoor.WatchFolder: The system cannot find the path specified."),
              std::string::npos)
        << child.ErrorText();
    EXPECT_NE(child.ErrorText().find("-2147211504"), std::string::npos) << child.ErrorText();
}

TEST_F(WexwatchTest, UnregisteredComponentSaysHowToRegister) {
    const std::string saved = getenv("COMRT_REGISTRY");
    const std::string empty = (dir_ / "empty-registry.sqlite").string();
    setenv("COMRT_REGISTRY", empty.c_str(), 1);
    Child child(Command({dir_.string()}));
    const int code = child.Wait();
    setenv("COMRT_REGISTRY", saved.c_str(), 1);
    EXPECT_EQ(code, 1);
    EXPECT_NE(child.ErrorText().find("comreg register"), std::string::npos) << child.ErrorText();
}

TEST_F(WexwatchTest, UsageErrorsExitWithTwoAndOneLine) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--bogus", dir_.string()},
                                                 {},
                                                 {"--format", "xml", "x"},
                                                 {"--filter", "LAST_WRITE,NOPE", "x"},
                                                 {"--timeout", "soon", "x"}}) {
        Child child(Command(args));
        EXPECT_EQ(child.Wait(), 2);
        const std::string& text = child.ErrorText();
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_NE(text.find("--help"), std::string::npos) << text;
    }
}

TEST_F(WexwatchTest, ProgressOnlyOnATerminal) {
    fs::create_directories(dir_ / "a" / "b");
    {
        Child child(Command({"-r", "--timeout", "1", dir_.string()}), /*stderrOnTerminal=*/true);
        EXPECT_EQ(child.Wait(), 0);
        EXPECT_NE(child.ErrorText().find("\r\033[Kscanned 3 folders: "), std::string::npos)
            << child.ErrorText();
        EXPECT_NE(child.ErrorText().find("watching 1 folders"), std::string::npos);
    }
    {
        Child child(Command({"-r", "--timeout", "1", dir_.string()}));
        EXPECT_EQ(child.Wait(), 0);
        EXPECT_EQ(child.ErrorText().find("scanned"), std::string::npos) << child.ErrorText();
        EXPECT_NE(child.ErrorText().find("watching 1 folders (3 folders in their trees)"),
                  std::string::npos)
            << child.ErrorText();
    }
}

TEST(WexwatchOptions, CommandLineTable) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        uint32_t filter;
        bool subfolders;
        wexwatch::Format format;
    };
    const Case cases[] = {
        {{"d"}, true, 0x10, false, wexwatch::Format::Text},
        {{"-r", "--filter", "size,FILE_NOTIFY_CHANGE_FILE_NAME", "d"},
         true,
         0x9,
         true,
         wexwatch::Format::Text},
        {{"--filter=security", "--format=json", "d"}, true, 0x100, false, wexwatch::Format::Json},
        {{"--filter", "", "d"}, false, 0, false, wexwatch::Format::Text},
        {{"--filter", "LAST_WRITE,", "d"}, false, 0, false, wexwatch::Format::Text},
        {{"--timeout"}, false, 0, false, wexwatch::Format::Text},
        {{"--", "-r"}, true, 0x10, false, wexwatch::Format::Text},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv{const_cast<char*>("wexwatch")};
        for (const std::string& a : c.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        const auto parsed = wexwatch::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(parsed.error.empty(), c.ok) << parsed.error;
        if (c.ok) {
            EXPECT_EQ(parsed.options.filter, c.filter);
            EXPECT_EQ(parsed.options.subfolders, c.subfolders);
            EXPECT_EQ(parsed.options.format, c.format);
            EXPECT_FALSE(parsed.options.folders.empty());
        }
    }
}

} // namespace
