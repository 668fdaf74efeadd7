// wexwatch: the component's watch for scripts and terminals.
#include "options.h"
#include "session.h"

#include <csignal>
#include <cstdio>

int main(int argc, char** argv) {
    const wexwatch::ParseResult parsed = wexwatch::ParseCommandLine(argc, argv);
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "wexwatch: %s (try --help)\n", parsed.error.c_str());
        return wexwatch::kExitUsage;
    }
    if (parsed.options.help) {
        std::fputs(wexwatch::kUsage, stdout);
        return wexwatch::kExitOk;
    }
    if (parsed.options.version) {
        std::puts("wexwatch " WEXWATCH_VERSION);
        return wexwatch::kExitOk;
    }
    // A closed pipe is seen as a failed write, which ends the watch cleanly.
    std::signal(SIGPIPE, SIG_IGN);
    wexwatch::Session session(parsed.options, stdout, stderr);
    return session.Run();
}
