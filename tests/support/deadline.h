// The moment a bounded wait gives up, so that a test that goes wrong fails instead of hanging.
#pragma once

#include <chrono>
#include <functional>

namespace wex::support {

using Clock = std::chrono::steady_clock;

class Deadline {
public:
    explicit Deadline(Clock::duration limit) : end_(Clock::now() + limit) {}

    bool Passed() const { return Clock::now() >= end_; }
    // What is left, never below zero, rounded up to whole milliseconds so that a wait on it
    // does not end just before the moment.
    std::chrono::milliseconds Left() const;
    Clock::time_point End() const { return end_; }

private:
    Clock::time_point end_;
};

// Runs `step` until `done` holds (true) or the deadline passes (false). `step` waits on whatever
// makes `done` true: a read, an event loop's iteration; it is given the deadline to bound that
// wait.
bool WaitUntil(const std::function<bool()>& done, Clock::duration limit,
               const std::function<void(const Deadline&)>& step);

} // namespace wex::support
