// Whole seconds since 1601-01-01 00:00:00, the epoch of file times, and back to calendar fields.
#pragma once

#include "platform/kernel32.h"

#include <cstdint>
#include <optional>

namespace wex {

inline constexpr int64_t kSecondsPerDay = 86400;

// None when the fields name no valid date and time (month 13, day 0, hour 24, ...).
std::optional<int64_t> SecondsFromSystemTime(const SYSTEMTIME& time);

// Milliseconds and day of week are filled as well; seconds must not be negative.
SYSTEMTIME SystemTimeFromSeconds(int64_t seconds);

} // namespace wex
