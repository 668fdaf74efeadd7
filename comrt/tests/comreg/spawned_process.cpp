/*
 * Runs a program as a child and reports how it ended, killing it if it outlives its time. A pidfd
 * makes the child's end something ppoll can wait for with a timeout; after that wait, waitpid
 * reaps the child and its status fills the Ending.
 */
#include "spawned_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace comregtest {

Ending RunKilledAfter(const std::vector<std::string>& args, Clock::duration after) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    // Actions run in the order they were added, so stderr joins stdout once that is /dev/null.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    Ending ending;
    const Clock::time_point start = Clock::now();
    pid_t pid = 0;
    // posix_spawn does no PATH search, so args must hold at least the program's path. It returns
    // the error number itself.
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << args[0] << ": " << std::strerror(spawned);
        return ending;
    }
    // The child stays unreaped until waitpid below, so its pid cannot be reused meanwhile.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    EXPECT_GE(pidfd, 0) << "pidfd_open: " << std::strerror(errno);
    const Clock::time_point deadline = start + after;
    bool ended = false;
    while (pidfd >= 0 && !ended) {
        // Worked out anew each round, so a signal that interrupts ppoll does not lengthen the
        // wait.
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            break;
        }
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec timeout{static_cast<time_t>(ns / 1000000000),
                               static_cast<long>(ns % 1000000000)};
        pollfd p{pidfd, POLLIN, 0};
        const int n = ppoll(&p, 1, &timeout, nullptr);
        if (n > 0) {
            ended = true;
        } else if (n < 0 && errno != EINTR) {
            ADD_FAILURE() << "ppoll: " << std::strerror(errno);
            break;
        }
    }
    // Also reached when pidfd_open or ppoll failed, so that waitpid does not wait for a child
    // without limit.
    if (!ended) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    ending.took = Clock::now() - start;
    if (pidfd >= 0) {
        close(pidfd);
    }
    // Taken from the status, not from having sent the signal: a child that ended just before the
    // kill still counts by its own exit.
    ending.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    ending.exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return ending;
}

} // namespace comregtest
