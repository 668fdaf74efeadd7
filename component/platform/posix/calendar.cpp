/*
 * Converts between SYSTEMTIME fields, seconds since 1970 and struct tm, keeping no state of its
 * own. ValidDate and ValidTime are the gate: the conversions out of a SYSTEMTIME check nothing
 * themselves, so its fields must have passed both first. The weekday is worked out from the date,
 * and the incoming wDayOfWeek is never read.
 */
#include "calendar.h"

namespace wex::platform::posix {

using std::chrono::sys_days;
using std::chrono::sys_seconds;
using std::chrono::year_month_day;

namespace {

constexpr WORD kFirstYear = 1601;
constexpr WORD kLastYear = 30827;
constexpr WORD kLongestMonth = 31;

} // namespace

year_month_day DateOf(const SYSTEMTIME& st) {
    return {std::chrono::year{st.wYear}, std::chrono::month{st.wMonth}, std::chrono::day{st.wDay}};
}

unsigned DayOfWeek(sys_days date) {
    return std::chrono::weekday{date}.c_encoding();
}

unsigned DaysInMonth(int64_t year, unsigned month) {
    const std::chrono::year_month_day_last last{
        std::chrono::year{static_cast<int>(year)},
        std::chrono::month_day_last{std::chrono::month{month}}};
    return static_cast<unsigned>(last.day());
}

int64_t SecondsSince1970(sys_days date) {
    return sys_seconds{date}.time_since_epoch().count();
}

// The last test catches days the plain ranges let through: 30 February passes wDay <= 31, but ok()
// refuses it.
bool ValidDate(const SYSTEMTIME& st) {
    // The chrono types hold only small values: out-of-range fields are refused before they are
    // built.
    return st.wYear >= kFirstYear && st.wYear <= kLastYear && st.wMonth >= 1 && st.wMonth <= 12 &&
           st.wDay >= 1 && st.wDay <= kLongestMonth && DateOf(st).ok();
}

bool ValidTime(const SYSTEMTIME& st) {
    return st.wHour < 24 && st.wMinute < 60 && st.wSecond < 60 && st.wMilliseconds < 1000;
}

// 1970-01-02 01:00:00 gives 86400 + 3600 = 90000.
int64_t SecondsFromSystemTime(const SYSTEMTIME& st) {
    return SecondsSince1970(DateOf(st)) + st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
}

void SystemTimeFromSeconds(int64_t seconds, WORD milliseconds, SYSTEMTIME* st) {
    const sys_seconds t{std::chrono::seconds{seconds}};
    // Rounds down, not toward zero, so times before 1970 keep a time of day that is not negative:
    // -1 becomes 1969-12-31 23:59:59.
    const sys_days date = std::chrono::floor<std::chrono::days>(t);
    const year_month_day ymd{date};
    const std::chrono::hh_mm_ss clock{t - date};
    st->wYear = static_cast<WORD>(static_cast<int>(ymd.year()));
    st->wMonth = static_cast<WORD>(static_cast<unsigned>(ymd.month()));
    st->wDay = static_cast<WORD>(static_cast<unsigned>(ymd.day()));
    st->wDayOfWeek = static_cast<WORD>(DayOfWeek(date));
    st->wHour = static_cast<WORD>(clock.hours().count());
    st->wMinute = static_cast<WORD>(clock.minutes().count());
    st->wSecond = static_cast<WORD>(clock.seconds().count());
    st->wMilliseconds = milliseconds;
}

struct tm TmFromSystemTime(const SYSTEMTIME& st) {
    struct tm t {};
    const year_month_day ymd = DateOf(st);
    const sys_days date{ymd};
    t.tm_year = st.wYear - 1900;
    t.tm_mon = st.wMonth - 1;
    t.tm_mday = st.wDay;
    t.tm_hour = st.wHour;
    t.tm_min = st.wMinute;
    t.tm_sec = st.wSecond;
    t.tm_wday = static_cast<int>(DayOfWeek(date));
    // Counted from 0: 1 January gives 0 and 1 February gives 31.
    t.tm_yday = static_cast<int>((date - sys_days{ymd.year() / 1 / 1}).count());
    // Negative means it is not known whether daylight time is in force.
    t.tm_isdst = -1;
    return t;
}

} // namespace wex::platform::posix
