// Calendar arithmetic on SYSTEMTIME and file times, proleptic Gregorian as Windows counts, through
// <chrono>.
#pragma once

#include "platform/kernel32.h"

#include <chrono>
#include <cstdint>
#include <ctime>

namespace wex::platform::posix {

inline constexpr int64_t kTicksPerSecond = 10'000'000;
inline constexpr int64_t kSecondsFrom1601To1970 =
    std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::sys_days{std::chrono::year{1970} / 1 / 1} -
        std::chrono::sys_days{std::chrono::year{1601} / 1 / 1})
        .count();

// The date fields as they stand; only meaningful once ValidDate holds.
std::chrono::year_month_day DateOf(const SYSTEMTIME& st);

// 0 = Sunday.
unsigned DayOfWeek(std::chrono::sys_days date);

unsigned DaysInMonth(int64_t year, unsigned month);

// Seconds since 1970 of the start of a UTC day.
int64_t SecondsSince1970(std::chrono::sys_days date);

// The checks Windows applies: the date part (1601-30827, month, day of month), the time part.
bool ValidDate(const SYSTEMTIME& st);
bool ValidTime(const SYSTEMTIME& st);

// Seconds since 1970 of a SYSTEMTIME read as UTC (milliseconds dropped), and back.
int64_t SecondsFromSystemTime(const SYSTEMTIME& st);
void SystemTimeFromSeconds(int64_t seconds, WORD milliseconds, SYSTEMTIME* st);

// A struct tm with every field filled, for strftime.
struct tm TmFromSystemTime(const SYSTEMTIME& st);

} // namespace wex::platform::posix
