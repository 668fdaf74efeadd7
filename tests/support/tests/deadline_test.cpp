/*
 * Tries a deadline at its two extremes, no time and a full hour, so that no result hangs on how
 * fast the machine runs, and then the wait loop that hands a deadline to each step.
 */
#include "support/deadline.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using wex::support::Deadline;

TEST(Deadline, PassedAtOnceWhenNothingIsLeftAndNotBeforeOtherwise) {
    const Deadline now(0s);
    EXPECT_TRUE(now.Passed());
    EXPECT_EQ(now.Left(), 0ms);
    const Deadline later(1h);
    EXPECT_FALSE(later.Passed());
    EXPECT_GT(later.Left(), 59min);
    EXPECT_LE(later.Left(), 1h);
}

TEST(WaitUntil, StepsUntilTheConditionHoldsOrTheDeadlinePasses) {
    int steps = 0;
    EXPECT_TRUE(
        wex::support::WaitUntil([&] { return steps == 3; }, 1h, [&](const Deadline&) { ++steps; }));
    EXPECT_EQ(steps, 3);
    steps = 0;
    // With no time left the condition is still tested but no step runs.
    EXPECT_FALSE(
        wex::support::WaitUntil([] { return false; }, 0s, [&](const Deadline&) { ++steps; }));
    EXPECT_EQ(steps, 0);
    EXPECT_TRUE(
        wex::support::WaitUntil([] { return true; }, 0s, [&](const Deadline&) { ++steps; }));
    EXPECT_EQ(steps, 0);
}

} // namespace
