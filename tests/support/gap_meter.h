// The longest time a loop went between two of its steps: whether something starved it.
#pragma once

#include <algorithm>
#include <chrono>

namespace wex::support {

class GapMeter {
public:
    using Clock = std::chrono::steady_clock;

    void Tick() {
        const Clock::time_point now = Clock::now();
        worst_ = std::max(worst_, now - last_);
        last_ = now;
    }

    double WorstMs() const { return std::chrono::duration<double, std::milli>(worst_).count(); }

private:
    Clock::time_point last_ = Clock::now();
    Clock::duration worst_{};
};

} // namespace wex::support
