/*
 * Turns a moment into a timeout that poll can take, and repeats a caller's step until its
 * condition holds.
 */
#include "deadline.h"

namespace wex::support {

std::chrono::milliseconds Deadline::Left() const {
    const Clock::duration left = end_ - Clock::now();
    if (left <= Clock::duration::zero()) {
        return std::chrono::milliseconds::zero();
    }
    // With 0.2 ms left this gives 1; truncating to 0 would make callers spin.
    return std::chrono::ceil<std::chrono::milliseconds>(left);
}

bool WaitUntil(const std::function<bool()>& done, Clock::duration limit,
               const std::function<void(const Deadline&)>& step) {
    const Deadline deadline(limit);
    // The condition is checked before the deadline, so one that already holds succeeds even with a
    // zero limit.
    while (!done()) {
        if (deadline.Passed()) {
            return false;
        }
        step(deadline);
    }
    return true;
}

} // namespace wex::support
