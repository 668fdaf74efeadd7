// wexwatch: the component's watch for scripts and terminals.
#include "options.h"
#include "session.h"

#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    const wexwatch::ParseResult parsed = wexwatch::ParseCommandLine(argc, argv);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "wexwatch: %s (try --help)\n", parsed.error.c_str());
        return wexwatch::kExitUsage;
    }
    if (parsed.options.help) {
        std::fputs(wexwatch::HelpText().c_str(), stdout);
        return wexwatch::kExitOk;
    }
    if (parsed.options.version) {
        std::puts("wexwatch " WEXWATCH_VERSION);
        return wexwatch::kExitOk;
    }
    // A closed pipe is seen as a failed write, which ends the watch cleanly.
    std::signal(SIGPIPE, SIG_IGN);
    // Blocked before the component starts any thread, so that every thread leaves them to the
    // signalfd, which the watch and each write wait on.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    int signals = -1;
    if (sigprocmask(SIG_BLOCK, &ending, nullptr) == 0)
        signals = signalfd(-1, &ending, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signals < 0) {
        std::perror("wexwatch: signalfd");
        return wexwatch::kExitError;
    }
    int code = wexwatch::kExitError;
    {
        wexwatch::Session session(parsed.options, STDOUT_FILENO, stderr, signals);
        code = session.Run();
    }
    close(signals);
    return code;
}
