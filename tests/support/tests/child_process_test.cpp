#include "support/child_process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using wex::support::ChildOptions;
using wex::support::ChildProcess;

TEST(ChildProcess, ReadsOutputByLineAndErrorsAsTheyComeAndGivesTheExitCode) {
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
    EXPECT_EQ(child.Wait(), 3);
    EXPECT_EQ(child.ErrorText(), "bad\n");
    EXPECT_EQ(child.RemainingOutput(), "a\nb");
}

TEST(ChildProcess, ErrorsOnATerminalAndAProcessGroupOfItsOwnWhenAsked) {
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
    const int background = static_cast<int>(syscall(SYS_pidfd_open, std::stoi(*started), 0));
    ASSERT_GE(background, 0);
    child.SignalGroup(SIGTERM);
    EXPECT_EQ(child.Wait(), -1);
    pollfd ended{background, POLLIN, 0};
    EXPECT_EQ(poll(&ended, 1, 10000), 1) << "what the child started outlived the signal";
    syscall(SYS_pidfd_send_signal, background, SIGKILL, nullptr, 0);
    close(background);
}

TEST(ChildProcess, WaitOrKillKillsOnlyWhatOutlivesItsMoment) {
    ChildProcess quick({"/bin/true"}, {.discardOutput = true});
    const wex::support::Ending ended = quick.WaitOrKill(60s);
    EXPECT_FALSE(ended.killed);
    EXPECT_TRUE(ended.exitedCleanly);

    ChildProcess slow({"/usr/bin/tail", "-f", "/dev/null"}, {.discardOutput = true});
    const wex::support::Ending killed = slow.WaitOrKill(0s);
    EXPECT_TRUE(killed.killed);
    EXPECT_FALSE(killed.exitedCleanly);
}

TEST(ChildProcess, AProgramThatCannotStartIsATestFailure) {
    EXPECT_NONFATAL_FAILURE(ChildProcess({"/nonexistent/program"}), "cannot start");
}

void ExitAtOnce(gpointer) {
    _exit(5);
}

TEST(RunToEnd, ReadsBothStreamsWhateverTheirSizeAndRunsTheSetupInTheChild) {
    const wex::support::ProcessResult big = wex::support::RunToEnd(
        {"/bin/sh", "-c", "head -c 200000 /dev/zero; head -c 300000 /dev/zero >&2; exit 4"});
    EXPECT_EQ(big.exitCode, 4);
    EXPECT_EQ(big.out.size(), 200000u);
    EXPECT_EQ(big.err.size(), 300000u);

    const wex::support::ProcessResult setUp = wex::support::RunToEnd({"/bin/true"}, &ExitAtOnce);
    EXPECT_EQ(setUp.exitCode, 5);
}

} // namespace
