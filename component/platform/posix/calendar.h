// Calendar arithmetic on SYSTEMTIME, proleptic Gregorian, as Windows counts.
#pragma once

#include "platform/kernel32.h"

#include <cstdint>
#include <ctime>

namespace wex::platform::posix {

// Days since 1970-01-01 of a civil date, and back.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day);

unsigned DaysInMonth(int64_t year, unsigned month);
// 0 = Sunday.
unsigned DayOfWeek(int64_t daysSince1970);

// The checks Windows applies: the date part (1601-30827, month, day of month), the time part.
bool ValidDate(const SYSTEMTIME& st);
bool ValidTime(const SYSTEMTIME& st);

// Seconds since 1970 of a SYSTEMTIME read as UTC (milliseconds dropped), and back.
int64_t SecondsFromSystemTime(const SYSTEMTIME& st);
void SystemTimeFromSeconds(int64_t seconds, WORD milliseconds, SYSTEMTIME* st);

// A struct tm with every field filled, for strftime.
struct tm TmFromSystemTime(const SYSTEMTIME& st);

} // namespace wex::platform::posix
