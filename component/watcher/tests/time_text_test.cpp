#include "watcher_test_support.h"

#include "watcher/calendar.h"
#include "watcher/time_text.h"
#include "watcher/zone_bias.h"

#include <comrt/cpp/variant.h>

namespace wex {
namespace {

using namespace testing_support;

std::string TextOf(LocalTime t) {
    comrt::Variant v;
    LocalTimeToVariant(t, v.get());
    if (v.get()->vt == VT_NULL) {
        return "<null>";
    }
    EXPECT_EQ(v.get()->vt, VT_BSTR);
    return U8({v.get()->bstrVal, SysStringLen(v.get()->bstrVal)});
}

TEST(Calendar, RoundTripsAcrossLeapDaysAndCenturies) {
    const SYSTEMTIME cases[] = {
        {1601, 1, 1, 1, 0, 0, 0, 0},      {1900, 2, 3, 28, 23, 59, 59, 0},
        {2000, 2, 2, 29, 12, 0, 0, 0},    {2024, 12, 2, 31, 0, 0, 1, 0},
        {9999, 12, 5, 31, 23, 59, 59, 0},
    };
    for (const SYSTEMTIME& t : cases) {
        const std::optional<int64_t> s = SecondsFromSystemTime(t);
        ASSERT_TRUE(s.has_value()) << t.wYear;
        const SYSTEMTIME back = SystemTimeFromSeconds(*s);
        EXPECT_EQ(back.wYear, t.wYear);
        EXPECT_EQ(back.wMonth, t.wMonth);
        EXPECT_EQ(back.wDay, t.wDay);
        EXPECT_EQ(back.wDayOfWeek, t.wDayOfWeek) << t.wYear;
        EXPECT_EQ(back.wHour, t.wHour);
        EXPECT_EQ(back.wMinute, t.wMinute);
        EXPECT_EQ(back.wSecond, t.wSecond);
    }
}

TEST(Calendar, RefusesFieldsThatNameNoDate) {
    const SYSTEMTIME bad[] = {{0, 0, 0, 0, 0, 0, 0, 0},
                              {2023, 2, 0, 29, 0, 0, 0, 0},
                              {2024, 13, 0, 1, 0, 0, 0, 0},
                              {2024, 1, 0, 1, 24, 0, 0, 0},
                              {1600, 12, 0, 31, 0, 0, 0, 0}};
    for (const SYSTEMTIME& t : bad) {
        EXPECT_FALSE(SecondsFromSystemTime(t).has_value()) << t.wYear << "-" << t.wMonth;
    }
}

TEST(ZoneBias, UnknownZoneKeepsItsBiasAndOnlyAFailureGivesZero) {
    TIME_ZONE_INFORMATION zone{};
    zone.Bias = -60;
    zone.StandardBias = 0;
    zone.DaylightBias = -60;
    EXPECT_EQ(ZoneBiasFromInformation(TIME_ZONE_ID_UNKNOWN, zone), -60);
    EXPECT_EQ(ZoneBiasFromInformation(TIME_ZONE_ID_STANDARD, zone), -60);
    EXPECT_EQ(ZoneBiasFromInformation(TIME_ZONE_ID_DAYLIGHT, zone), -120);
    EXPECT_EQ(ZoneBiasFromInformation(TIME_ZONE_ID_INVALID, zone), 0);
}

TEST(ZoneBias, FollowsTheRuleInForceAtTheGivenDate) {
    const FixedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    EXPECT_EQ(GetZoneBias({2024, 1, 1, 15, 10, 30, 0, 0}), -60);
    EXPECT_EQ(GetZoneBias({2024, 7, 1, 15, 10, 30, 0, 0}), -120);
}

class FileTimes : public ::testing::Test {
protected:
    TempTree tree;

    // The last-write text of one file listed by a real watcher.
    std::string WrittenText(const std::string& name) {
        comrt::ComPtr<FileChangeNotification> w = MakeFileChangeNotification();
        EXPECT_EQ(Add(w.get(), tree.Path()), S_OK);
        for (const FileEntry& f : w->WatchList().at(0).Files) {
            if (f.Name == name) {
                return TextOf(f.TimeLastWritten);
            }
        }
        return "<missing>";
    }
};

TEST_F(FileTimes, ZoneWithoutDaylightSavingShiftsByItsBias) {
    const FixedZone zone("<+01>-1");
    SetUtcTimes(tree.File("a"), 2024, 1, 15, 10, 30, 0);
    EXPECT_EQ(WrittenText("a"), "2024-01-15 11:30:00");
}

TEST_F(FileTimes, LocalMidnightGivesTheDateAlone) {
    const FixedZone zone("<+01>-1");
    SetUtcTimes(tree.File("a"), 2024, 1, 14, 23, 0, 0);
    EXPECT_EQ(WrittenText("a"), "2024-01-15");
}

TEST_F(FileTimes, EachFileTakesTheDaylightRuleOfItsOwnDate) {
    const FixedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    SetUtcTimes(tree.File("winter"), 2024, 1, 15, 10, 30, 0);
    SetUtcTimes(tree.File("summer"), 2024, 7, 15, 10, 30, 0);
    EXPECT_EQ(WrittenText("winter"), "2024-01-15 11:30:00");
    EXPECT_EQ(WrittenText("summer"), "2024-07-15 12:30:00");
}

TEST(LocalTimeText, NullAndUnconvertibleTimesAreNull) {
    EXPECT_EQ(TextOf(LocalTime{}), "<null>");
    EXPECT_TRUE(LocalTimeFromFileTime(FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu}).IsNull());
}

} // namespace
} // namespace wex
