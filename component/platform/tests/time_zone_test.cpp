/*
 * Tests how the zone in TZ becomes a TIME_ZONE_INFORMATION, and how UTC times are shifted to local
 * time. GetTimeZoneInformation is checked for bias, names, transition dates and return code, and
 * SystemTimeToTzSpecificLocalTime for the shift itself, through ExpectLocal. TZ is set by a
 * ScopedEnv that must stay alive during the calls that read it.
 */
#include "platform/kernel32.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace wex::platform::testing {
namespace {

// Makes a string of the zone name, so that EXPECT_EQ compares characters and not addresses.
std::u16string Name(const char16_t* text) {
    return std::u16string(text);
}

TEST(TimeZoneTest, ZoneWithoutDaylightSavingIsUnknownWithItsBias) {
    struct Case {
        const char* tz;
        LONG bias;
    };
    // POSIX zone strings count hours west: "UTC-1" is one hour east of UTC.
    const Case cases[] = {{"UTC-1", -60}, {"UTC0", 0}, {"EST5", 300}, {"IST-5:30", -330}};
    for (const Case& c : cases) {
        ScopedEnv tz("TZ", c.tz);
        TIME_ZONE_INFORMATION tzi{};
        EXPECT_EQ(GetTimeZoneInformation(&tzi), static_cast<DWORD>(TIME_ZONE_ID_UNKNOWN)) << c.tz;
        EXPECT_EQ(tzi.Bias, c.bias) << c.tz;
        EXPECT_EQ(tzi.StandardBias, 0) << c.tz;
        EXPECT_EQ(tzi.DaylightBias, 0) << c.tz;
        // Month 0 marks a zone that has no daylight transition.
        EXPECT_EQ(tzi.DaylightDate.wMonth, 0) << c.tz;
    }
}

TEST(TimeZoneTest, DaylightRulesBecomeWindowsTransitionDates) {
    ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
    TIME_ZONE_INFORMATION tzi{};
    const DWORD id = GetTimeZoneInformation(&tzi);
    // Which of the two is returned depends on the day the test runs, so both are accepted.
    EXPECT_TRUE(id == TIME_ZONE_ID_STANDARD || id == TIME_ZONE_ID_DAYLIGHT);
    EXPECT_EQ(tzi.Bias, -60);
    EXPECT_EQ(tzi.StandardBias, 0);
    // This is added to Bias and does not replace it: -60 + -60 = -120, two hours east of UTC in
    // summer.
    EXPECT_EQ(tzi.DaylightBias, -60);
    EXPECT_EQ(Name(tzi.StandardName), u"CET");
    EXPECT_EQ(Name(tzi.DaylightName), u"CEST");
    // Daylight from the last Sunday of March at 02:00 standard time, to the last Sunday of
    // October at 03:00 daylight time.
    EXPECT_EQ(tzi.DaylightDate.wMonth, 3);
    EXPECT_EQ(tzi.DaylightDate.wDayOfWeek, 0);
    // In a transition date wDay counts the occurrence of the weekday within the month, and 5 means
    // the last one. It is not the fifth day of the month.
    EXPECT_EQ(tzi.DaylightDate.wDay, 5);
    EXPECT_EQ(tzi.DaylightDate.wHour, 2);
    EXPECT_EQ(tzi.StandardDate.wMonth, 10);
    EXPECT_EQ(tzi.StandardDate.wDayOfWeek, 0);
    EXPECT_EQ(tzi.StandardDate.wDay, 5);
    EXPECT_EQ(tzi.StandardDate.wHour, 3);
}

TEST(TimeZoneTest, ReturnCodeFollowsTheCurrentDaylightState) {
    // Two zones with mirrored rules: at any moment away from the changes, exactly one of them
    // keeps daylight time.
    TIME_ZONE_INFORMATION tzi{};
    DWORD north = 0;
    DWORD south = 0;
    {
        // The block ends the first zone's ScopedEnv before the second begins. In July, for
        // example, this zone keeps daylight time while the other is on standard time.
        ScopedEnv tz("TZ", "NST-1NDT,M4.1.0/12,M10.1.0/12");
        north = GetTimeZoneInformation(&tzi);
    }
    {
        ScopedEnv tz("TZ", "SST-1SDT,M10.1.0/12,M4.1.0/12");
        south = GetTimeZoneInformation(&tzi);
    }
    EXPECT_TRUE(north == TIME_ZONE_ID_STANDARD || north == TIME_ZONE_ID_DAYLIGHT);
    EXPECT_TRUE(south == TIME_ZONE_ID_STANDARD || south == TIME_ZONE_ID_DAYLIGHT);
    EXPECT_NE(north, south);
}

// The weekday is left 0 whatever the date, and the 250 milliseconds let ExpectLocal check that the
// shift carries them over.
SYSTEMTIME Utc(WORD year, WORD month, WORD day, WORD hour, WORD minute) {
    return SYSTEMTIME{year, month, 0, day, hour, minute, 0, 250};
}

// One UTC moment and the local day, hour and minute expected for it. The day is there to catch a
// shift past midnight: 31 January 23:30 UTC is 00:30 on day 1 one hour further east.
struct LocalCase {
    SYSTEMTIME utc;
    WORD day;
    WORD hour;
    WORD minute;
};

void ExpectLocal(const TIME_ZONE_INFORMATION* zone, const LocalCase& c, const char* tz) {
    SYSTEMTIME local{};
    ASSERT_TRUE(SystemTimeToTzSpecificLocalTime(zone, &c.utc, &local)) << tz;
    EXPECT_EQ(local.wDay, c.day) << tz << " " << c.utc.wMonth << "/" << c.utc.wDay;
    EXPECT_EQ(local.wHour, c.hour) << tz << " " << c.utc.wMonth << "/" << c.utc.wDay;
    EXPECT_EQ(local.wMinute, c.minute) << tz;
    EXPECT_EQ(local.wMilliseconds, 250) << tz;
}

TEST(TimeZoneTest, EachTimeIsShiftedByTheRuleInForceAtItsOwnDate) {
    struct ZoneCases {
        const char* tz;
        std::vector<LocalCase> cases;
    };
    const ZoneCases zones[] = {
        {"UTC-1", {{Utc(2021, 6, 1, 10, 30), 1, 11, 30}, {Utc(2021, 1, 31, 23, 30), 1, 0, 30}}},
        {"CET-1CEST,M3.5.0,M10.5.0/3",
         {{Utc(2021, 7, 1, 10, 30), 1, 12, 30},
          {Utc(2021, 1, 15, 10, 30), 15, 11, 30},
          // 2021-03-28 01:00 UTC is 03:00 daylight time, one minute before it still 01:59.
          {Utc(2021, 3, 28, 0, 59), 28, 1, 59},
          {Utc(2021, 3, 28, 1, 0), 28, 3, 0}}},
        {"EST5EDT,M3.2.0,M11.1.0", {{Utc(2021, 7, 1, 10, 30), 1, 6, 30}}},
    };
    for (const ZoneCases& z : zones) {
        ScopedEnv tz("TZ", z.tz);
        TIME_ZONE_INFORMATION tzi{};
        // Read while the zone is in force, so that each case runs twice: with the null zone, which
        // follows TZ, and with the rules passed explicitly.
        GetTimeZoneInformation(&tzi);
        for (const LocalCase& c : z.cases) {
            ExpectLocal(nullptr, c, z.tz);
            // The zone as Windows describes it gives the same local times.
            ExpectLocal(&tzi, c, z.tz);
        }
    }
}

TEST(TimeZoneTest, NamedZoneFromTheZoneDatabase) {
    struct stat st {};
    // Without the database the name could not be resolved to Berlin's rules, so the test is
    // skipped.
    if (stat("/usr/share/zoneinfo/Europe/Berlin", &st) != 0)
        GTEST_SKIP() << "the zone database is not installed";
    ScopedEnv tz("TZ", "Europe/Berlin");
    TIME_ZONE_INFORMATION tzi{};
    const DWORD id = GetTimeZoneInformation(&tzi);
    EXPECT_TRUE(id == TIME_ZONE_ID_STANDARD || id == TIME_ZONE_ID_DAYLIGHT);
    EXPECT_EQ(tzi.Bias, -60);
    EXPECT_EQ(tzi.DaylightBias, -60);
    ExpectLocal(nullptr, {Utc(2021, 7, 1, 10, 30), 1, 12, 30}, "Europe/Berlin");
    // Berlin kept no daylight time in 1975: a rule of that year, not of today.
    ExpectLocal(nullptr, {Utc(1975, 7, 1, 10, 30), 1, 11, 30}, "Europe/Berlin");
}

TEST(TimeZoneTest, InvalidTimesAreRefused) {
    SYSTEMTIME local{};
    // 30 February does not exist in any year.
    const SYSTEMTIME bad{2021, 2, 0, 30, 0, 0, 0, 0};
    EXPECT_FALSE(SystemTimeToTzSpecificLocalTime(nullptr, &bad, &local));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetTimeZoneInformation(nullptr), TIME_ZONE_ID_INVALID);
}

} // namespace
} // namespace wex::platform::testing
