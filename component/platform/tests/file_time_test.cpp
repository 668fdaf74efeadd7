/*
 * Checks the conversions between FILETIME, a count of 100-nanosecond ticks since 1601 split into
 * two halves, and the calendar fields of SYSTEMTIME. Fixed examples cover the ends of the range
 * and the leap-year rules, and refused input must set ERROR_INVALID_PARAMETER and leave the output
 * unchanged. The C library's calendar serves as an independent reference, first for chosen times
 * and then for each day of a full 400-year cycle. All times are UTC, so the machine's time zone
 * has no influence.
 */
#include "platform/kernel32.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace wex::platform::testing {
namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
// This is 134774 days of 86400 seconds: 369 years of 365 days plus 89 leap days.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600;

// Low half first, as FILETIME stores it. TicksOf below is the inverse, so 0x100000002 ticks become
// low 2 and high 1.
FILETIME FromTicks(uint64_t ticks) {
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

TEST(FileTimeToSystemTimeTest, ConvertsEveryValueWindowsAccepts) {
    struct Case {
        uint64_t ticks;
        SYSTEMTIME expected; // year, month, weekday, day, h, m, s, ms
    };
    // The weekday stands between month and day and counts from Sunday as 0, so {2021, 6, 2, 1,
    // ...} is Tuesday, June 1. Parts of a millisecond are cut off: 1234567 ticks are 123.4567 ms
    // and give 123. The last row is the largest tick count accepted.
    const Case cases[] = {
        {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
        {116444736000000000ull, {1970, 1, 4, 1, 0, 0, 0, 0}},
        // 2021-06-01 10:30:05.123 UTC, a Tuesday
        {(1622543405ull + 11644473600ull) * 10000000ull + 1234567, {2021, 6, 2, 1, 10, 30, 5, 123}},
        {(951782400ull + 11644473600ull) * 10000000ull, {2000, 2, 2, 29, 0, 0, 0, 0}},
        {0x7FFFFFFFFFFFFFFFull, {30828, 9, 4, 14, 2, 48, 5, 477}},
    };
    for (const Case& c : cases) {
        const FILETIME ft = FromTicks(c.ticks);
        SYSTEMTIME st{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st)) << c.ticks;
        EXPECT_EQ(st.wYear, c.expected.wYear) << c.ticks;
        EXPECT_EQ(st.wMonth, c.expected.wMonth) << c.ticks;
        EXPECT_EQ(st.wDayOfWeek, c.expected.wDayOfWeek) << c.ticks;
        EXPECT_EQ(st.wDay, c.expected.wDay) << c.ticks;
        EXPECT_EQ(st.wHour, c.expected.wHour) << c.ticks;
        EXPECT_EQ(st.wMinute, c.expected.wMinute) << c.ticks;
        EXPECT_EQ(st.wSecond, c.expected.wSecond) << c.ticks;
        EXPECT_EQ(st.wMilliseconds, c.expected.wMilliseconds) << c.ticks;
    }
}

TEST(FileTimeToSystemTimeTest, RefusesTimesWithTheHighBitSet) {
    // The first value is one tick past the largest accepted one and the second is the largest of
    // all, so both ends of the refused range are tried.
    for (uint64_t ticks : {0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull}) {
        const FILETIME ft = FromTicks(ticks);
        SYSTEMTIME st{};
        SetLastError(0);
        EXPECT_FALSE(FileTimeToSystemTime(&ft, &st));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(st.wYear, 0) << "the output is left alone";
    }
}

uint64_t TicksOf(const FILETIME& ft) {
    // The high half is widened before the shift, because shifting a 32-bit value by 32 is
    // undefined.
    return (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}

// Putting all fields in one string lets a single comparison cover them and makes a failure show
// both complete times.
std::string Fields(const SYSTEMTIME& st) {
    return std::to_string(st.wYear) + "-" + std::to_string(st.wMonth) + "-" +
           std::to_string(st.wDay) + " " + std::to_string(st.wHour) + ":" +
           std::to_string(st.wMinute) + ":" + std::to_string(st.wSecond) + "." +
           std::to_string(st.wMilliseconds) + " weekday " + std::to_string(st.wDayOfWeek);
}

// The ticks of a UTC time by the C library's own calendar, which these tests hold the layer to.
uint64_t TicksByTheCLibrary(const SYSTEMTIME& st) {
    std::tm tm{};
    // The C library counts years from 1900 and months from 0. The weekday is not passed on because
    // timegm ignores it.
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    // Times before 1970 give negative seconds, so the offset is added while the value is still
    // signed; the first moment of 1601 becomes exactly 0. timegm would carry an impossible date
    // over into the next month, so this reference suits valid times only.
    const auto seconds = static_cast<uint64_t>(timegm(&tm) + kSecondsFrom1601To1970);
    return seconds * kTicksPerSecond + st.wMilliseconds * uint64_t{10000};
}

// Each accepted time converts to the ticks of the C library's calendar, and back to the same
// fields with the weekday filled in, whatever weekday it was given.
TEST(SystemTimeToFileTimeTest, ConvertsEveryValidTimeAndBack) {
    struct Case {
        const char* what;
        SYSTEMTIME time; // year, month, weekday, day, h, m, s, ms
        WORD weekday;
    };
    // The weekday inside each time is input that must be ignored; the separate last number is what
    // converting back must fill in.
    const Case cases[] = {
        {"first moment a file time holds", {1601, 1, 0, 1, 0, 0, 0, 0}, 1},
        {"last day of a century that is no leap year", {1900, 2, 0, 28, 23, 59, 59, 999}, 3},
        {"leap day of a year divisible by 400", {2000, 2, 0, 29, 12, 0, 0, 0}, 2},
        {"leap day of an ordinary leap year", {2024, 2, 0, 29, 6, 30, 15, 250}, 4},
        {"last day of a leap year", {2024, 12, 0, 31, 0, 0, 1, 0}, 2},
        {"the Unix epoch", {1970, 1, 0, 1, 0, 0, 0, 0}, 4},
        {"a wrong weekday is ignored", {1970, 1, 6, 1, 0, 0, 0, 0}, 4},
        {"last day of year 9999", {9999, 12, 0, 31, 23, 59, 59, 0}, 5},
        {"last moment a SYSTEMTIME holds", {30827, 12, 0, 31, 23, 59, 59, 999}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FILETIME ft{};
        // If the call failed without setting a code, the failure message would show this 1234.
        SetLastError(1234);
        ASSERT_TRUE(SystemTimeToFileTime(&c.time, &ft)) << GetLastError();
        EXPECT_EQ(TicksOf(ft), TicksByTheCLibrary(c.time));
        SYSTEMTIME back{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
        SYSTEMTIME expected = c.time;
        expected.wDayOfWeek = c.weekday;
        EXPECT_EQ(Fields(back), Fields(expected));
    }
    const FILETIME zero = FromTicks(0);
    SYSTEMTIME first{};
    ASSERT_TRUE(FileTimeToSystemTime(&zero, &first));
    // Both halves start nonzero, so reading 0 afterwards proves that the call wrote them.
    FILETIME again{1, 1};
    ASSERT_TRUE(SystemTimeToFileTime(&first, &again));
    EXPECT_EQ(TicksOf(again), 0u);
}

// Fields that name no time, or a time outside 1601 to 30827, are refused as FileTimeToSystemTime
// refuses what it cannot convert: FALSE, ERROR_INVALID_PARAMETER, the output left alone.
TEST(SystemTimeToFileTimeTest, RefusesFieldsThatNameNoTime) {
    struct Case {
        const char* what;
        SYSTEMTIME time;
    };
    // The two directions do not accept the same range: {30828, 9, 0, 14, ...} is what the largest
    // tick count converts to, yet it is refused here because fields are accepted only up to the
    // end of 30827. The other rows each break one limit, such as February 29 in 1900, which is
    // divisible by 100 but not by 400.
    const Case cases[] = {
        {"all fields zero", {0, 0, 0, 0, 0, 0, 0, 0}},
        {"last day before 1601", {1600, 12, 0, 31, 23, 59, 59, 999}},
        {"first day after what a SYSTEMTIME holds", {30828, 1, 0, 1, 0, 0, 0, 0}},
        {"the last year a file time reaches", {30828, 9, 0, 14, 2, 48, 5, 477}},
        {"largest year", {65535, 1, 0, 1, 0, 0, 0, 0}},
        {"month 0", {2024, 0, 0, 1, 0, 0, 0, 0}},
        {"month 13", {2024, 13, 0, 1, 0, 0, 0, 0}},
        {"day 0", {2024, 1, 0, 0, 0, 0, 0, 0}},
        {"day 32", {2024, 1, 0, 32, 0, 0, 0, 0}},
        {"April 31", {2024, 4, 0, 31, 0, 0, 0, 0}},
        {"leap day of an ordinary year", {2023, 2, 0, 29, 0, 0, 0, 0}},
        {"leap day of a century that is no leap year", {1900, 2, 0, 29, 0, 0, 0, 0}},
        {"February 30 of a leap year", {2024, 2, 0, 30, 0, 0, 0, 0}},
        {"hour 24", {2024, 1, 0, 1, 24, 0, 0, 0}},
        {"minute 60", {2024, 1, 0, 1, 0, 60, 0, 0}},
        {"second 60", {2024, 1, 0, 1, 0, 0, 60, 0}},
        {"millisecond 1000", {2024, 1, 0, 1, 0, 0, 0, 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Recognisable halves, so that a refused call that wrote either of them would be noticed
        // by the comparison below.
        FILETIME ft{0x12345678u, 0x9ABCDEFu};
        SetLastError(0);
        EXPECT_FALSE(SystemTimeToFileTime(&c.time, &ft));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
        EXPECT_EQ(TicksOf(ft), 0x09ABCDEF12345678u) << "the output is left alone";
    }
    // A valid time, so the null pointer is the only reason left for refusal.
    const SYSTEMTIME valid{2024, 1, 0, 1, 0, 0, 0, 0};
    FILETIME ft{};
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(nullptr, &ft));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&valid, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Every day of a whole 400-year cycle of leap rules, at noon, by both conversions against the C
// library's calendar.
TEST(SystemTimeToFileTimeTest, AgreesWithTheCLibraryOnEveryDayOfAFullLeapCycle) {
    // Noon on January 1, 1601, as Unix seconds: -11644473600 + 43200. Steps of 86400 then stay at
    // noon on each following day.
    const int64_t first = -kSecondsFrom1601To1970 + 12 * 3600;
    // 400 years of 365 days are 146000 days, and the cycle adds 97 leap days: 100 multiples of
    // four, less 4 centuries, plus 1 for the year divisible by 400. The last day tested is
    // therefore December 31, 2000.
    const int64_t cycle = int64_t{146097} * 86400;
    int mismatches = 0;
    // Stops after five mismatches, since one wrong leap rule could otherwise report many thousands
    // of days.
    for (int64_t seconds = first; seconds < first + cycle && mismatches < 5; seconds += 86400) {
        const auto t = static_cast<time_t>(seconds);
        std::tm tm{};
        ASSERT_NE(gmtime_r(&t, &tm), nullptr);
        const SYSTEMTIME st{static_cast<WORD>(tm.tm_year + 1900),
                            static_cast<WORD>(tm.tm_mon + 1),
                            0,
                            static_cast<WORD>(tm.tm_mday),
                            12,
                            0,
                            0,
                            0};
        FILETIME ft{};
        SYSTEMTIME back{};
        const uint64_t ticks =
            static_cast<uint64_t>(seconds + kSecondsFrom1601To1970) * kTicksPerSecond;
        // The order matters: converting back is tried only when the ticks are right, so a failure
        // before that reports the second time as all zeros. The weekday went in as 0 and must come
        // back as the C library's.
        if (!SystemTimeToFileTime(&st, &ft) || TicksOf(ft) != ticks ||
            !FileTimeToSystemTime(&ft, &back) || back.wYear != st.wYear ||
            back.wMonth != st.wMonth || back.wDay != st.wDay || back.wDayOfWeek != tm.tm_wday) {
            ADD_FAILURE() << "day " << Fields(st) << " gave ticks " << TicksOf(ft) << " and "
                          << Fields(back);
            ++mismatches;
        }
    }
}

} // namespace
} // namespace wex::platform::testing
