// wexwatch run for real: the built program, the built component registered into a temporary
// registry, real folders.
#include "options.h"
#include "support/child_process.h"
#include "support/scoped_registry.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

using Child = wex::support::ChildProcess;

// Shrinks the pipe of the child's standard output to one page, so that a few lines fill it.
void ShrinkOutputPipe(const Child& child) {
    // A pipe has one buffer for both its ends, so setting the size from the test's end also limits
    // what the child can write before it blocks.
    fcntl(child.OutputDescriptor(), F_SETPIPE_SZ, 4096);
}

// Blocked in a poll of two descriptors without a time limit: waiting on a full output and on the
// signals, as its writes do (the watch's own waits have one).
bool BlockedOnOutput(const Child& child) {
    // While a process is blocked in a system call, this file holds the call's number in decimal,
    // then its arguments in hexadecimal. For a process that is not blocked it reads "running"; the
    // remaining strings then stay empty and the answer is false, as it is when the file cannot be
    // read.
    std::ifstream file("/proc/" + std::to_string(child.Pid()) + "/syscall");
    std::string number, fds, count, timeout;
    file >> number >> fds >> count >> timeout;
    // 7 is poll on x86-64, where the arguments are the descriptor array, its length and the
    // timeout. The timeout of -1 is an int in a 64-bit register, so it can show up with or without
    // sign extension; both forms count.
    return number == "7" && count == "0x2" &&
           (timeout == "0xffffffff" || timeout == "0xffffffffffffffff");
}

// Keeps empty fields, so the number of parts is the number of separators plus one: "a\t\tb" gives
// "a", "" and "b", and an empty line gives one empty part. The tests rely on this when they count
// columns.
std::vector<std::string> Split(const std::string& line, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = line.find(separator, start);
        // For the last part `end` is npos and the length is far too large; substr cuts it off at
        // the end of the line.
        parts.push_back(line.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// Creates the file or empties an existing one. The stream is a temporary, so the content is
// flushed and the file closed before the function returns.
void WriteFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// GoogleTest makes a new fixture object for each test, so every test has a folder of its own,
// while the static registry is made once and serves the whole suite.
class WexwatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The registry has to exist before comreg runs, or the registration would not land in the
        // temporary one.
        registry_ = new wex::support::ScopedRegistry;
        Child reg({COMREG_EXE, "register", WEXMOOR_MODULE});
        ASSERT_EQ(reg.Wait(30s), 0) << reg.ErrorText();
    }
    static void TearDownTestSuite() {
        delete registry_;
        registry_ = nullptr;
    }

    // The component keeps the path as given; compare against the canonical one.
    void SetUp() override { dir_ = fs::canonical(folder_.Root()); }

    // Takes the arguments by value, so putting the program path in front leaves the caller's list
    // as it was.
    std::vector<std::string> Command(std::vector<std::string> args) const {
        args.insert(args.begin(), WEXWATCH_EXE);
        return args;
    }

    static wex::support::ScopedRegistry* registry_;
    const wex::support::TempFolder folder_{"wexwatch"};
    fs::path dir_;
};

wex::support::ScopedRegistry* WexwatchTest::registry_ = nullptr;

TEST_F(WexwatchTest, TextLineCarriesTheRecordedStateAndSigtermEndsCleanly) {
    // The pattern most tests follow: start the program, wait for its "watching" line, then change
    // the folder. A file written before the watch runs might never be reported, and ReadLine would
    // wait for nothing.
    Child child(Command({dir_.string()}));
    ASSERT_TRUE(child.WaitForError("watching 1 folder")) << child.ErrorText();
    WriteFile(dir_ / "report.txt", "12345");

    const auto line = child.ReadLine();
    ASSERT_TRUE(line) << child.ErrorText();
    const auto fields = Split(*line, '\t');
    ASSERT_EQ(fields.size(), 6u) << *line;
    EXPECT_EQ(fields[0], (dir_ / "report.txt").string());
    // The five bytes of "12345".
    EXPECT_EQ(fields[1], "5");
    EXPECT_EQ(fields[2], "A");
    // The times depend on when the test runs, so here they just have to be present;
    // EachTimeColumnCarriesItsOwnProperty checks their values and their order.
    for (size_t i = 3; i < 6; ++i)
        EXPECT_FALSE(fields[i].empty()) << "time " << i << " in " << *line;

    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), 0) << child.ErrorText();
    // Creating, writing and closing a file can raise several events in the kernel. An empty
    // remainder shows that they came out as the single line read above.
    EXPECT_EQ(child.RemainingOutput(), "");
}

TEST_F(WexwatchTest, JsonObjectHasEveryProperty) {
    Child child(Command({"--format", "json", dir_.string()}));
    ASSERT_TRUE(child.WaitForError("watching 1 folder")) << child.ErrorText();
    WriteFile(dir_ / "data.bin", std::string(300, 'x'));

    const auto line = child.ReadLine();
    ASSERT_TRUE(line) << child.ErrorText();
    const auto json = nlohmann::json::parse(*line);
    // Path keeps its trailing slash, so that Path followed by Name is the full file name.
    EXPECT_EQ(json.at("Path"), dir_.string() + "/");
    EXPECT_EQ(json.at("Name"), "data.bin");
    EXPECT_EQ(json.at("Size"), 300);
    // 0x20 is the archive attribute, the one that the letter A stands for.
    EXPECT_EQ(json.at("Attributes"), 0x20);
    EXPECT_EQ(json.at("AttributesString"), "A");
    for (const char* time : {"TimeCreated", "TimeLastAccessed", "TimeLastWritten"})
        EXPECT_TRUE(json.at(time).is_string()) << time;
    // In the order the record declares its properties, each time followed by its ISO form.
    const std::vector<std::string> order = {"AttributesString",
                                            "Name",
                                            "Path",
                                            "Attributes",
                                            "TimeCreated",
                                            "TimeCreatedIso",
                                            "TimeLastAccessed",
                                            "TimeLastAccessedIso",
                                            "TimeLastWritten",
                                            "TimeLastWrittenIso",
                                            "Size"};
    std::vector<std::string> keys;
    // nlohmann::json sorts its keys, which would hide the order they were printed in; ordered_json
    // keeps them as they stand in the line.
    const auto ordered = nlohmann::ordered_json::parse(*line);
    for (const auto& [key, value] : ordered.items())
        keys.push_back(key);
    EXPECT_EQ(keys, order) << *line;

    child.Signal(SIGINT);
    EXPECT_EQ(child.Wait(), 0) << child.ErrorText();
}

// A name that is not valid UTF-8 is given as an argument and printed as its bytes, which name the
// file; JSON, which holds only Unicode text, writes each stray byte as the escape of its surrogate.
TEST_F(WexwatchTest, NameThatIsNotUtf8IsPrintedAsItsBytesOrItsEscapes) {
    // 0xE9 begins a three-byte sequence in UTF-8. With nothing after it in the name, it is a stray
    // byte.
    const fs::path folder = dir_ / "caf\xE9";
    fs::create_directories(folder);
    struct Case {
        const char* format;
        const char* file;
    };
    // The two formats use different file names because both runs watch the same folder, and the
    // second needs a file that is not there yet. The hyphen after \xFF also ends the hexadecimal
    // escape, which would swallow a following letter from a to f.
    for (const Case& c : {Case{"text", "\xFF-text"}, Case{"json", "\xFF-json"}}) {
        SCOPED_TRACE(c.format);
        Child child(Command({"--once", "--format", c.format, folder.string()}));
        ASSERT_TRUE(child.WaitForError("watching 1 folder")) << child.ErrorText();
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
            // The replacement contains no escape, so the inner loop comes to an end once the last
            // one is gone.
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
    ASSERT_TRUE(child.WaitForError("watching 1 folder")) << child.ErrorText();
    WriteFile(dir_ / "first.txt", "1");

    ASSERT_TRUE(child.ReadLine()) << child.ErrorText();
    EXPECT_EQ(child.Wait(), 0) << child.ErrorText();
    EXPECT_EQ(child.RemainingOutput(), "");
}

TEST_F(WexwatchTest, TimeoutWithoutAChangeExitsWithThree) {
    // Nothing touches the folder, so the one-second limit ends the watch. With --quiet even the
    // "watching" line is left out, which is why the test cannot wait for it and expects an empty
    // error text.
    Child child(Command({"--timeout", "1", "--quiet", dir_.string()}));
    EXPECT_EQ(child.Wait(), 3) << child.ErrorText();
    EXPECT_EQ(child.ErrorText(), "");
    EXPECT_EQ(child.RemainingOutput(), "");
}

TEST_F(WexwatchTest, MissingFolderErrorNamesTheFolderAndTheCodeInHexadecimal) {
    Child child(Command({(dir_ / "absent").string()}));
    EXPECT_EQ(child.Wait(), 1);
    // The whole error text is compared, so an extra line or a status line before the message would
    // fail the test too.
    EXPECT_EQ(child.ErrorText(), "wexwatch: " + (dir_ / "absent").string() +
                                     ": The system cannot find the path specified. (0x80042710, "
                                     "Wexmoor.WatchFolder)\n");
}

TEST_F(WexwatchTest, UnregisteredComponentSaysHowToRegister) {
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returns.
    const std::string saved = getenv("COMRT_REGISTRY");
    const std::string empty = (dir_ / "empty-registry.sqlite").string();
    setenv("COMRT_REGISTRY", empty.c_str(), 1);
    Child child(Command({dir_.string()}));
    const int code = child.Wait();
    // Restored as soon as the child has ended, because later tests start their children from this
    // same process environment and need the registered component.
    setenv("COMRT_REGISTRY", saved.c_str(), 1);
    EXPECT_EQ(code, 1);
    EXPECT_NE(child.ErrorText().find("comreg register"), std::string::npos) << child.ErrorText();
}

TEST_F(WexwatchTest, UsageErrorsExitWithTwoAndOneLine) {
    // In turn: an unknown option, no folder at all, an unknown format, an unknown name in a filter
    // list, and a time limit that is not a number. The folder "x" does not have to exist, since
    // exit code 2 rather than 1 shows that the usage error comes first.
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
    // With the watched folder itself this makes a tree of three folders, the count both parts of
    // the test expect.
    fs::create_directories(dir_ / "a" / "b");
    {
        Child child(Command({"-r", "--timeout", "1", dir_.string()}), {.errorsOnTerminal = true});
        EXPECT_EQ(child.Wait(), 3);
        // \r goes back to the start of the line and \033[K erases to its end, so each new count
        // overwrites the one before it.
        EXPECT_NE(child.ErrorText().find("\r\033[Kscanned 3 folders: "), std::string::npos)
            << child.ErrorText();
        EXPECT_NE(child.ErrorText().find("watching 1 folder"), std::string::npos);
    }
    {
        // The same command with its errors not on a terminal: no status line may appear, and the
        // count of folders moves into the "watching" line.
        Child child(Command({"-r", "--timeout", "1", dir_.string()}));
        EXPECT_EQ(child.Wait(), 3);
        EXPECT_EQ(child.ErrorText().find("scanned"), std::string::npos) << child.ErrorText();
        EXPECT_NE(child.ErrorText().find("watching 1 folder (3 folders in their trees)"),
                  std::string::npos)
            << child.ErrorText();
    }
}

// Calls the parser within the test process, so it needs neither the fixture nor the registered
// component.
TEST(WexwatchOptions, CommandLineTable) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        uint32_t filter;
        bool subfolders;
        wexwatch::Format format;
        bool quiet = false;
    };
    // The filters are the Windows FILE_NOTIFY_CHANGE bits. The default 0x19 is file name 0x1, size
    // 0x8 and last write 0x10; -r adds folder name 0x2 and gives 0x1B. A filter named by the user
    // is taken as it is, even with -r: "last_write" stays 0x10, and size with file name is 0x8 +
    // 0x1 = 0x9. After "--", "-r" is a folder, so subfolders stay off.
    const Case cases[] = {
        {{"d"}, true, 0x19, false, wexwatch::Format::Text},
        {{"-r", "d"}, true, 0x1B, true, wexwatch::Format::Text},
        {{"-rq", "d"}, true, 0x1B, true, wexwatch::Format::Text, true},
        {{"d", "-qr", "--once"}, true, 0x1B, true, wexwatch::Format::Text, true},
        {{"--filter", "last_write", "-r", "d"}, true, 0x10, true, wexwatch::Format::Text},
        {{"-x", "d"}, false, 0, false, wexwatch::Format::Text},
        {{"-r", "--filter", "size,FILE_NOTIFY_CHANGE_FILE_NAME", "d"},
         true,
         0x9,
         true,
         wexwatch::Format::Text},
        {{"--filter=security", "--format=json", "d"}, true, 0x100, false, wexwatch::Format::Json},
        {{"--filter", "", "d"}, false, 0, false, wexwatch::Format::Text},
        {{"--filter", "LAST_WRITE,", "d"}, false, 0, false, wexwatch::Format::Text},
        {{"--timeout"}, false, 0, false, wexwatch::Format::Text},
        {{"--", "-r"}, true, 0x19, false, wexwatch::Format::Text},
    };
    for (const Case& c : cases) {
        // The first entry stands for the program name, as in main. The others point into the
        // strings of the table, which outlive the call.
        std::vector<char*> argv{const_cast<char*>("wexwatch")};
        for (const std::string& a : c.args)
            argv.push_back(const_cast<char*>(a.c_str()));
        const auto parsed = wexwatch::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
        // Each row needs at least one argument, because front() of an empty vector is undefined.
        SCOPED_TRACE(c.args.front());
        EXPECT_EQ(parsed.error.empty(), c.ok) << parsed.error;
        // A rejected command line is judged by its error alone; the other columns of such a row
        // are placeholders.
        if (c.ok) {
            EXPECT_EQ(parsed.options.filter, c.filter);
            EXPECT_EQ(parsed.options.subfolders, c.subfolders);
            EXPECT_EQ(parsed.options.format, c.format);
            EXPECT_EQ(parsed.options.quiet, c.quiet);
            EXPECT_FALSE(parsed.options.folders.empty());
        }
    }
}

// Set for the test's own process (and so its children) until the end of the scope.
class ScopedEnv {
public:
    // `name` is kept as a pointer, not copied, so it must outlive the object; the tests pass
    // string literals. tzset makes this process's own time functions follow a changed TZ at once.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = getenv(name))
            saved_ = old;
        setenv(name, value.c_str(), 1);
        tzset();
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    ~ScopedEnv() {
        // An empty optional means that the variable was not set before, which differs from being
        // set to an empty string: it is removed again rather than left empty.
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
        tzset();
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

class ScopedCwd {
public:
    // saved_ is initialised before the body runs, so it holds the old folder and not the new one.
    explicit ScopedCwd(const fs::path& to) : saved_(fs::current_path()) { fs::current_path(to); }
    ScopedCwd(const ScopedCwd&) = delete;
    ScopedCwd& operator=(const ScopedCwd&) = delete;
    ~ScopedCwd() { fs::current_path(saved_); }

private:
    fs::path saved_;
};

TEST_F(WexwatchTest, RelativeFoldersAreWatchedAbsoluteAndNormal) {
    fs::create_directories(dir_ / "a");
    fs::create_directories(dir_ / "b");
    // Children inherit the working directory, so this is what the relative folders below are
    // resolved against. It is restored before the fixture removes the temporary folder.
    const ScopedCwd cwd(dir_);
    struct Case {
        std::vector<std::string> folders;
        const char* watching;
        fs::path folder;
    };
    // The last case names a folder by way of its neighbour and a second one through "./", so it
    // also checks the plural and that the change is reported under the normal path of the right
    // folder.
    const Case cases[] = {
        {{"."}, "watching 1 folder\n", dir_},
        {{"a//./"}, "watching 1 folder\n", dir_ / "a"},
        {{"b/../a", "./b"}, "watching 2 folders\n", dir_ / "a"},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folders.front());
        std::vector<std::string> args{"--once"};
        args.insert(args.end(), c.folders.begin(), c.folders.end());
        Child child(Command(args));
        ASSERT_TRUE(child.WaitForError("watching")) << child.ErrorText();
        // The number goes up with every case, giving new-1, new-2 and new-3. Two cases watch
        // folder "a", and the later one needs a name that is not there yet.
        const fs::path file = c.folder / ("new-" + std::to_string(++round));
        WriteFile(file, "x");
        const auto line = child.ReadLine();
        ASSERT_TRUE(line) << child.ErrorText();
        EXPECT_EQ(Split(*line, '\t').at(0), file.string());
        EXPECT_EQ(child.Wait(), 0);
        EXPECT_EQ(child.ErrorText(), c.watching);
    }
}

// Turns a local calendar time into seconds since the epoch, using the time zone in force at the
// call; the caller sets TZ first.
std::time_t LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    // A negative value lets mktime decide whether daylight saving time applies. With 0, 14:15:16
    // in July would be read as winter time and come back as 15:15:16.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// Last access in winter and last write in summer, of a zone with daylight saving time; created
// is what the file system says (now). The file is moved in, which the default filter sees.
TEST_F(WexwatchTest, EachTimeColumnCarriesItsOwnProperty) {
    // One hour ahead of UTC in winter and two in summer, from the last Sunday of March to the last
    // Sunday of October. It must be set before LocalTime is called and before the child starts and
    // inherits it.
    const ScopedEnv zone("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    const ScopedEnv locale("LC_ALL", "C");
    const fs::path drop = dir_ / "drop";
    fs::create_directories(drop);
    for (const char* format : {"text", "json"}) {
        SCOPED_TRACE(format);
        // Staged beside the watched folder, not in it, so preparing the file causes no report.
        // Both folders lie in the same temporary folder, so the file can be renamed across.
        const fs::path staged = dir_ / (std::string("staged.") + format);
        WriteFile(staged, "abc");
        // utimensat takes the access time first and the modification time second. The call has to
        // follow WriteFile, since writing sets the modification time anew.
        const timespec times[2] = {{LocalTime(2001, 2, 3, 4, 5, 6), 0},
                                   {LocalTime(2011, 7, 13, 14, 15, 16), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, staged.c_str(), times, 0), 0);
        Child child(Command({"--once", "--format", format, drop.string()}));
        ASSERT_TRUE(child.WaitForError("watching")) << child.ErrorText();
        fs::rename(staged, drop / staged.filename());
        const auto line = child.ReadLine();
        ASSERT_TRUE(line) << child.ErrorText();
        std::string created, accessed, written;
        if (std::string(format) == "text") {
            const auto fields = Split(*line, '\t');
            ASSERT_EQ(fields.size(), 6u) << *line;
            EXPECT_EQ(fields[0], (drop / staged.filename()).string());
            created = fields[3];
            accessed = fields[4];
            written = fields[5];
        } else {
            const auto json = nlohmann::json::parse(*line);
            created = json.at("TimeCreated");
            accessed = json.at("TimeLastAccessed");
            written = json.at("TimeLastWritten");
            EXPECT_EQ(json.at("TimeLastAccessedIso"), "2001-02-03T04:05:06+01:00");
            EXPECT_EQ(json.at("TimeLastWrittenIso"), "2011-07-13T14:15:16+02:00");
            ASSERT_TRUE(json.at("TimeCreatedIso").is_string()) << *line;
            // Compares date and time with a "T" in place of the space. The first 19 characters
            // leave out the offset, which depends on the season in which the test runs.
            EXPECT_EQ(json.at("TimeCreatedIso").get<std::string>().substr(0, 19),
                      created.substr(0, 10) + "T" + created.substr(11));
        }
        EXPECT_EQ(accessed, "2001-02-03 04:05:06");
        EXPECT_EQ(written, "2011-07-13 14:15:16");
        EXPECT_FALSE(created.empty());
        // All three times differ from one another, so a column that carried another property's
        // value would be noticed.
        EXPECT_NE(created, accessed);
        EXPECT_NE(created, written);
        EXPECT_EQ(child.Wait(), 0);
    }
}

TEST_F(WexwatchTest, TextMasksControlsBidirectionalControlsAndStrayC1Bytes) {
    struct Case {
        std::string name;
        std::string shown;
    };
    // A masked character becomes one "?" however many bytes it has: the two bytes of U+009B and
    // the three of U+202E each give one. Stray bytes are masked from the C1 range, such as 0x80
    // and 0x9B, while a stray 0xE9 lies above it and is printed as it is, like a valid "é".
    const Case cases[] = {
        {"tab-\t", "tab-?"},           {"del-\x7f", "del-?"},
        {"csi-\xc2\x9b", "csi-?"},     {"alm-\xd8\x9c", "alm-?"},
        {"lrm-\xe2\x80\x8e", "lrm-?"}, {"rlm-\xe2\x80\x8f", "rlm-?"},
        {"rlo-\xe2\x80\xae", "rlo-?"}, {"lre-\xe2\x80\xaa", "lre-?"},
        {"lri-\xe2\x81\xa6", "lri-?"}, {"pdi-\xe2\x81\xa9", "pdi-?"},
        {"byte-\x9b", "byte-?"},       {"byte-\x80", "byte-?"},
        {"latin-\xe9", "latin-\xe9"},  {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        Child child(Command({"--once", dir_.string()}));
        ASSERT_TRUE(child.WaitForError("watching")) << child.ErrorText();
        WriteFile(dir_ / c.name, "x");
        const auto line = child.ReadLine();
        ASSERT_TRUE(line) << child.ErrorText();
        // The tab in the first name would otherwise split it into two columns, and the first field
        // would end at "tab-".
        EXPECT_EQ(Split(*line, '\t').at(0), (dir_ / c.shown).string());
        EXPECT_EQ(child.Wait(), 0);
        fs::remove(dir_ / c.name);
    }
}

// A reader that stops reading: once the pipe is full, each signal still ends the program at
// once, and every line the pipe took is there, whole.
TEST_F(WexwatchTest, SignalEndsTheWatchWhileTheOutputPipeIsFull) {
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        const fs::path folder = dir_ / std::to_string(sig);
        fs::create_directories(folder);
        Child child(Command({folder.string()}));
        // Done before the first file is written, while the pipe is still empty.
        ShrinkOutputPipe(child);
        ASSERT_TRUE(child.WaitForError("watching")) << child.ErrorText();
        // Every line is longer than 200 bytes, so about twenty of them at most fill 4096 bytes.
        // With a few digits added, the name stays below the usual limit of 255 bytes.
        const std::string stem(200, 'n');
        const wex::support::Deadline deadline(30s);
        for (int i = 0; !BlockedOnOutput(child) && !deadline.Passed(); ++i)
            WriteFile(folder / (stem + std::to_string(i)), "x");
        // The loop also ends when its time is up, so the state has to be checked once more before
        // the signal is sent.
        ASSERT_TRUE(BlockedOnOutput(child)) << child.ErrorText();

        const auto sent = Clock::now();
        child.Signal(sig);
        EXPECT_EQ(child.Wait(2s), 0) << child.ErrorText();
        // At once, with room for a sanitizer build on a loaded machine.
        EXPECT_LT(Clock::now() - sent, 1s);
        // Read after the program has ended: reading earlier would make room in the pipe and
        // release the blocked write, and the signal would no longer meet a full output.
        const std::string output = child.RemainingOutput();
        ASSERT_FALSE(output.empty());
        EXPECT_EQ(output.back(), '\n');
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);)
            EXPECT_EQ(Split(line, '\t').size(), 6u) << line;
    }
}

TEST_F(WexwatchTest, HelpListsColumnsLettersFiltersAndExitCodesAsTheManualPageDoes) {
    Child child(Command({"--help"}));
    std::string help;
    // Reads to the end of the output before waiting for the exit, so the program cannot get stuck
    // on a pipe that nobody empties.
    while (auto line = child.ReadLine())
        help += *line + "\n";
    EXPECT_EQ(child.Wait(), 0);
    std::ifstream manFile(WEXWATCH_SOURCE_DIR "/../docs/man/wexwatch.1");
    ASSERT_TRUE(manFile) << "docs/man/wexwatch.1";
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    std::string man((std::istreambuf_iterator<char>(manFile)), std::istreambuf_iterator<char>());
    // As the page reads: roff writes a hyphen-minus as "\-".
    for (size_t at = man.find("\\-"); at != std::string::npos; at = man.find("\\-", at))
        man.erase(at, 1);
    for (const std::string text :
         {"--subfolders", "--filter", "--format", "--once", "--timeout", "--quiet", "--version",
          "time last accessed", "R read-only", "C compressed", "LAST_WRITE", "SECURITY",
          "TimeLastWrittenIso", "U+202A"}) {
        EXPECT_NE(help.find(text), std::string::npos) << text;
        EXPECT_NE(man.find(text), std::string::npos) << text;
    }
    for (const char* code : {"0  a change was reported", "1  an error", "2  a usage error",
                             "3  --timeout ended the watch"})
        EXPECT_NE(help.find(code), std::string::npos) << code;
    // The page is searched for the meanings without their numbers, since roff sets the two apart
    // in its source.
    for (const char* code :
         {"a change was reported", "an error", "a usage error", "--timeout ended the watch"})
        EXPECT_NE(man.find(code), std::string::npos) << code;

    Child version(Command({"--version"}));
    EXPECT_EQ(version.ReadLine(), "wexwatch " WEXWATCH_VERSION);
    EXPECT_EQ(version.Wait(), 0);
}

// The README's wexwatch examples, each block of commands under its comment, run by bash as
// printed, from a folder where the printed program path leads to the built program and with a
// home of the test's own.
std::vector<std::string> ReadmeExamples() {
    // Skips to the heading, then to the first shell block after it. If either is missing, the file
    // is read to its end and the result is empty, which the caller's check of the count reports.
    std::ifstream file(WEXWATCH_SOURCE_DIR "/../README.md");
    std::string line;
    while (std::getline(file, line) && line != "## wexwatch, the command-line client") {
    }
    while (std::getline(file, line) && line != "```sh") {
    }
    std::vector<std::string> examples;
    while (std::getline(file, line) && line != "```") {
        // A comment opens a new example only if the last one already has commands, so a comment of
        // several lines opens just one. Blank lines do not split an example: "# a", "# b", "x",
        // "", "y", "# c", "z" gives "x\ny\n" and "z\n". Commands before the first comment are
        // dropped.
        if (line.starts_with("#")) {
            if (examples.empty() || !examples.back().empty())
                examples.emplace_back();
        } else if (!line.empty() && !examples.empty()) {
            examples.back() += line + "\n";
        }
    }
    return examples;
}

TEST_F(WexwatchTest, ReadmeExamplesRunAsPrinted) {
    const std::vector<std::string> examples = ReadmeExamples();
    // The cases below pick the examples by position, so adding or reordering examples in the
    // README means changing them too.
    ASSERT_EQ(examples.size(), 3u);
    const fs::path home = dir_ / "home";
    for (const char* sub : {"Documents/sub", "inbox", "drop"})
        fs::create_directories(home / sub);
    fs::create_directories(dir_ / "build/release/wexwatch");
    fs::create_symlink(WEXWATCH_EXE, dir_ / "build/release/wexwatch/wexwatch");
    const ScopedEnv homeVariable("HOME", home.string());
    const ScopedCwd cwd(dir_);

    struct Case {
        size_t example;
        std::string replace, with; // a shorter time for the case where none comes
        fs::path file;             // made until the example prints what it names
        std::string expected;      // the first line printed
        bool endBySignal;
        int exitCode;
    };
    // The exit code is that of the shell, not of wexwatch itself, so the last case can expect 0
    // although its time limit runs out. -1 means that the code is not checked.
    const Case cases[] = {
        {0, "", "", home / "Documents/sub/a.txt", (home / "Documents/sub/a.txt").string(), true, 0},
        {1, "", "", home / "inbox/b.txt", (home / "inbox/b.txt").string(), true, -1},
        {2, "", "", home / "drop/c.txt", "arrived: " + (home / "drop/c.txt").string(), false, 0},
        {2, "--timeout 60", "--timeout 1", {}, "", false, 0},
    };
    for (const Case& c : cases) {
        std::string text = examples.at(c.example);
        SCOPED_TRACE(text);
        if (!c.replace.empty()) {
            const size_t at = text.find(c.replace);
            ASSERT_NE(at, std::string::npos);
            text.replace(at, c.replace.size(), c.with);
        }
        // The group of its own lets SignalGroup reach bash and the programs it started together,
        // without touching the test process.
        Child child({"/bin/bash", "-c", text}, {.ownProcessGroup = true});
        std::optional<std::string> line;
        if (!c.file.empty()) {
            // With --quiet nothing says when the watch is armed: new files until one is seen.
            const wex::support::Deadline deadline(20s);
            // Names run a.txt, a.txt1, a.txt2 and so on, each given 200 ms to be reported. Since
            // the first one seen may be any of them, the check below compares just the beginning
            // of the line.
            for (int i = 0; !line && !deadline.Passed(); ++i) {
                WriteFile(c.file.string() + (i == 0 ? "" : std::to_string(i)), "x");
                line = child.ReadLine(200ms);
            }
            ASSERT_TRUE(line) << child.ErrorText();
            const std::string printed = Split(*line, '\t').at(0);
            EXPECT_TRUE(printed.starts_with(c.expected)) << *line;
        }
        // Examples that end by themselves get no signal; their exit code then shows how the
        // commands ended.
        if (c.endBySignal)
            child.SignalGroup(SIGINT);
        const int code = child.Wait(20s);
        if (c.exitCode >= 0) {
            EXPECT_EQ(code, c.exitCode) << child.ErrorText();
        }
        // In the case without a file nothing may be printed; in the others, further files from the
        // loop may have left more lines.
        if (c.file.empty()) {
            EXPECT_EQ(child.RemainingOutput(), "");
        }
    }
}

} // namespace
