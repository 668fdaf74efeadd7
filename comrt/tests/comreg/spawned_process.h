// A program run as a child process that may be killed with SIGKILL at a chosen moment.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace comregtest {

using Clock = std::chrono::steady_clock;

struct Ending {
    bool killed = false;
    bool exitedCleanly = false;
    Clock::duration took{};
};

// Starts the program (output to /dev/null, the test's environment) and waits for it to end, but
// kills it when it is still running `after` from its start.
Ending RunKilledAfter(const std::vector<std::string>& args, Clock::duration after);

} // namespace comregtest
