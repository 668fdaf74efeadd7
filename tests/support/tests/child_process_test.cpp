/*
 * Runs small shell scripts and system programs through ChildProcess and RunToEnd and checks what
 * comes back: text, exit codes, and which processes are left. Programs that must keep running
 * follow /dev/null with tail, so they end only by a signal. Where timing matters, a script prints
 * a line once it is ready and the test reads that line before it acts; limits of 0s check a state
 * without waiting for it.
 */
#include "support/child_process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using wex::support::ChildOptions;
using wex::support::ChildProcess;

TEST(ChildProcess, ReadsOutputByLineAndErrorsAsTheyComeAndGivesTheExitCode) {
    // `exec` puts tail in the shell's place under the same pid, so the later SIGTERM reaches tail
    // itself and no second process keeps the pipes open.
    ChildProcess child(
        {"/bin/sh", "-c", "echo one; echo two; echo oops >&2; exec tail -f /dev/null"});
    EXPECT_EQ(child.ReadLine(), "one");
    EXPECT_TRUE(child.WaitForError("oops"));
    EXPECT_EQ(child.ReadLine(), "two");
    // Still running, following a file that never grows: the wait ends at its deadline.
    EXPECT_EQ(child.Wait(0s), -1);
    child.Signal(SIGTERM);
    EXPECT_EQ(child.Wait(), -1) << "ended by a signal, not by an exit";
    EXPECT_EQ(child.RemainingOutput(), "");
}

TEST(ChildProcess, ExitCodeAndWhatIsLeftOfItsOutput) {
    ChildProcess child({"/bin/sh", "-c", "printf 'a\\nb'; echo bad >&2; exit 3"});
    // Waiting before reading works because the few bytes fit in the pipe and stay there after the
    // exit.
    EXPECT_EQ(child.Wait(), 3);
    EXPECT_EQ(child.ErrorText(), "bad\n");
    EXPECT_EQ(child.RemainingOutput(), "a\nb");
}

TEST(ChildProcess, ErrorsOnATerminalAndAProcessGroupOfItsOwnWhenAsked) {
    // Each script's `test` exits with 0 when it holds and 1 when not. Field 5 of the stat file is
    // the process group, and it equals the shell's pid `$$` only when the shell leads its group.
    const struct {
        ChildOptions options;
        const char* script;
        bool holds;
    } cases[] = {
        {{}, "test -t 2", false},
        {{.errorsOnTerminal = true}, "test -t 2", true},
        {{}, "test \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$", false},
        {{.ownProcessGroup = true}, "test \"$(cut -d' ' -f5 /proc/$$/stat)\" = $$", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ChildProcess child({"/bin/sh", "-c", c.script}, c.options);
        EXPECT_EQ(child.Wait(), c.holds ? 0 : 1);
    }
}

TEST(ChildProcess, ASignalToTheGroupReachesWhatTheChildStarted) {
    ChildProcess child({"/bin/sh", "-c", "tail -f /dev/null & echo $!; wait"},
                       {.ownProcessGroup = true});
    const std::optional<std::string> started = child.ReadLine();
    ASSERT_TRUE(started);
    // Opened before the signal, so it goes on naming this very process even if its number is
    // reused later.
    const int background = static_cast<int>(syscall(SYS_pidfd_open, std::stoi(*started), 0));
    ASSERT_GE(background, 0);
    child.SignalGroup(SIGTERM);
    EXPECT_EQ(child.Wait(), -1);
    pollfd ended{background, POLLIN, 0};
    // A result of 1 means the pidfd became readable, that is, the process ended; 0 would mean ten
    // seconds passed.
    EXPECT_EQ(poll(&ended, 1, 10000), 1) << "what the child started outlived the signal";
    // Cleans up when the check above failed; for a process that has already ended the call just
    // reports an error.
    syscall(SYS_pidfd_send_signal, background, SIGKILL, nullptr, 0);
    close(background);
}

TEST(ChildProcess, WaitOrKillKillsOnlyWhatOutlivesItsMoment) {
    ChildProcess quick({"/bin/true"}, {.discardOutput = true});
    const wex::support::Ending ended = quick.WaitOrKill(60s);
    EXPECT_FALSE(ended.killed);
    EXPECT_TRUE(ended.exitedCleanly);

    ChildProcess slow({"/usr/bin/tail", "-f", "/dev/null"}, {.discardOutput = true});
    // The moment is the start itself and has passed already, so one look without waiting is
    // followed by the kill.
    const wex::support::Ending killed = slow.WaitOrKill(0s);
    EXPECT_TRUE(killed.killed);
    EXPECT_FALSE(killed.exitedCleanly);
}

TEST(ChildProcess, AProgramThatCannotStartIsATestFailure) {
    // The macro catches the failure that the constructor adds and passes only if its text contains
    // "cannot start".
    EXPECT_NONFATAL_FAILURE(ChildProcess({"/nonexistent/program"}), "cannot start");
}

TEST(ChildProcess, TryStartSearchesThePathOnlyWhenAskedAndSaysWhyAStartFailed) {
    // A bare "true" is not looked up on PATH unless asked, so it fails without the search. A name
    // with a slash is taken as a path even with the search on, so /nonexistent/program fails both
    // ways.
    const struct {
        std::vector<std::string> args;
        ChildOptions options;
        bool starts;
    } cases[] = {
        {{"/bin/true"}, {}, true},
        {{"true"}, {}, false},
        {{"true"}, {.searchPath = true}, true},
        {{"/nonexistent/program"}, {.searchPath = true}, false},
        {{"wex-no-such-program"}, {.searchPath = true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::string whyNot;
        const std::unique_ptr<ChildProcess> child =
            ChildProcess::TryStart(c.args, c.options, whyNot);
        EXPECT_EQ(child != nullptr, c.starts);
        if (child) {
            EXPECT_EQ(whyNot, "");
            EXPECT_EQ(child->Wait(), 0);
        } else {
            // Only the prefix is compared; the rest is GLib's wording.
            EXPECT_TRUE(whyNot.starts_with("cannot start " + c.args[0] + ": ")) << whyNot;
        }
    }
}

TEST(ChildProcess, SetsTheAskedVariablesOverTheTestsEnvironment) {
    const std::string path = std::getenv("PATH");
    // An unset variable expands to nothing, hence the leading "|". Of two values for one name the
    // later wins, giving "b". With PATH at /nowhere the shell still starts, as it is named by its
    // full path, and echo is built into it.
    const struct {
        ChildOptions options;
        std::string shown;
    } cases[] = {
        {{}, "|" + path},
        {{.environment = {{"WEX_CHILD_VARIABLE", "set"}}}, "set|" + path},
        {{.environment = {{"WEX_CHILD_VARIABLE", "a"}, {"WEX_CHILD_VARIABLE", "b"}}}, "b|" + path},
        {{.environment = {{"PATH", "/nowhere"}}}, "|/nowhere"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        ChildProcess child({"/bin/sh", "-c", "echo \"$WEX_CHILD_VARIABLE|$PATH\""}, c.options);
        EXPECT_EQ(child.ReadLine(), c.shown);
        EXPECT_EQ(child.Wait(), 0);
    }
}

TEST(ChildProcess, ReadsTheOutputOfAProgramThatWritesMuchToItsDiscardedErrors) {
    // 300000 bytes are more than a pipe holds by default on Linux (65536), so on an unread pipe
    // head would block and "done" would not come.
    ChildProcess child({"/bin/sh", "-c", "echo out; head -c 300000 /dev/zero >&2; echo done"},
                       {.discardErrors = true});
    EXPECT_EQ(child.ReadLine(), "out");
    EXPECT_EQ(child.ReadLine(), "done") << "standard error was left on an unread pipe";
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(child.ErrorText(), "");
    // With no descriptor for standard error, Pump fails at once and the text cannot turn up.
    EXPECT_FALSE(child.WaitForError("x", 0s));
}

TEST(ChildProcess, HasEndedTellsWithoutWaitingAndKeepsTheExitCode) {
    ChildProcess running({"/usr/bin/tail", "-f", "/dev/null"}, {.discardOutput = true});
    EXPECT_FALSE(running.HasEnded());
    running.Signal(SIGKILL);
    // This wait reaps the child, so the HasEnded below answers from the stored state.
    EXPECT_EQ(running.Wait(), -1);
    EXPECT_TRUE(running.HasEnded());

    ChildProcess quick({"/bin/sh", "-c", "exit 6"}, {.discardOutput = true});
    // Nothing but the end can be awaited here, so each step is a short pause between the looks.
    EXPECT_TRUE(
        wex::support::WaitUntil([&] { return quick.HasEnded(); }, 10s,
                                [](const wex::support::Deadline&) { poll(nullptr, 0, 1); }));
    // HasEnded has already reaped the child; the code 6 comes from the status it kept.
    EXPECT_EQ(quick.Wait(0s), 6);
}

TEST(ChildProcess, TerminateWaitsForTheEndOfSigtermAndKillsWhatIgnoresIt) {
    const struct {
        const char* script;
        std::chrono::seconds limit;
        bool endedOfSigterm;
        int exitCode;
    } cases[] = {
        // The background program starts before the trap, so that it never inherits the trap.
        {"tail -f /dev/null & trap 'kill $!; echo terminated; exit 7' TERM; echo ready; wait", 10s,
         true, 7},
        {"trap '' TERM; echo ready; exec tail -f /dev/null", 0s, false, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        ChildProcess child({"/bin/sh", "-c", c.script});
        // Both scripts print "ready" after setting their trap, so SIGTERM cannot arrive while the
        // default action is still in place.
        ASSERT_EQ(child.ReadLine(), "ready");
        // In the first script the signal interrupts the shell's `wait` and the trap runs at once.
        // In the second an ignored signal stays ignored across `exec`, so tail survives SIGTERM
        // and the zero limit leads straight to SIGKILL, hence exit code -1.
        EXPECT_EQ(child.Terminate(c.limit), c.endedOfSigterm);
        EXPECT_TRUE(child.HasEnded());
        EXPECT_EQ(child.Wait(0s), c.exitCode);
        // The first trap also kills the background tail, which shares the pipe; otherwise this
        // read would last until its deadline.
        EXPECT_EQ(child.RemainingOutput(), c.endedOfSigterm ? "terminated\n" : "");
    }
}

// Ends the forked child before exec. `_exit` skips the exit handlers and buffered output copied
// from the test process.
void ExitAtOnce(gpointer) {
    _exit(5);
}

TEST(RunToEnd, ReadsBothStreamsWhateverTheirSizeAndRunsTheSetupInTheChild) {
    // Both amounts exceed a pipe's default capacity, so reading one stream to its end before the
    // other would leave the child blocked on standard error.
    const wex::support::ProcessResult big = wex::support::RunToEnd(
        {"/bin/sh", "-c", "head -c 200000 /dev/zero; head -c 300000 /dev/zero >&2; exit 4"});
    EXPECT_EQ(big.exitCode, 4);
    EXPECT_EQ(big.out.size(), 200000u);
    EXPECT_EQ(big.err.size(), 300000u);

    const wex::support::ProcessResult setUp = wex::support::RunToEnd({"/bin/true"}, &ExitAtOnce);
    // /bin/true would give 0, so 5 shows that the setup ran, and ran in the child: the test
    // process is still here to check it.
    EXPECT_EQ(setUp.exitCode, 5);
}

} // namespace
