/*
 * Checks how a file time becomes the text a client reads, from the choice of the zone bias,
 * through the conversion to local time, to a variant that holds a string or null. The file tests
 * set a known UTC time on a temporary file, fix the time zone, let a real watcher list the folder
 * and compare the text. The zone has to be in place before the folder is added. The tmpfs test
 * takes the limits of the date range through the listing and also through the record of a reported
 * file, for which it needs a running watch.
 */
#include "watcher_test_support.h"

#include "platform/tests/temp_folder.h"

#include "contract/time_text.h"
#include "contract/zone_bias.h"

#include <comrt/cpp/variant.h>

namespace wex {
namespace {

using namespace testing_support;

// Shows null as a marker, so that a case can state its expected result as a plain string.
std::string TextOf(LocalTime t) {
    comrt::Variant v;
    LocalTimeToVariant(t, v.get());
    if (v.get()->vt == VT_NULL) {
        return "<null>";
    }
    EXPECT_EQ(v.get()->vt, VT_BSTR);
    // The length is taken from the BSTR itself and not from a terminating zero.
    return U8({v.get()->bstrVal, SysStringLen(v.get()->bstrVal)});
}

TEST(ZoneBias, UnknownZoneKeepsItsBiasAndOnlyAFailureGivesZero) {
    // A bias is in minutes and is subtracted from UTC, so zones ahead of UTC have negative ones.
    // The general bias and that of the rule in force add up: -60 + 0 = -60 in standard time, -60 +
    // -60 = -120 in daylight time. TIME_ZONE_ID_UNKNOWN means that no daylight rule applies, which
    // is not a failure, so the -60 stays.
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
    // One hour ahead of UTC in standard time and two in daylight time, changing on the last
    // Sundays of March and October.
    const FixedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // The third field is the day of the week: both dates are a Monday the 15th, in January and in
    // July.
    EXPECT_EQ(GetZoneBias({2024, 1, 1, 15, 10, 30, 0, 0}), -60);
    EXPECT_EQ(GetZoneBias({2024, 7, 1, 15, 10, 30, 0, 0}), -120);
}

class FileTimes : public ::testing::Test {
protected:
    TempTree tree;

    // The last-write text of one file listed by a real watcher.
    std::string WrittenText(const std::string& name) {
        // A new watcher lists the folder on each call, so the zone and the times of the file must
        // be set beforehand.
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
    // POSIX zone strings count hours westward, so the -1 puts this zone one hour ahead of UTC and
    // 10:30 becomes 11:30.
    const FixedZone zone("<+01>-1");
    SetUtcTimes(tree.File("a"), 2024, 1, 15, 10, 30, 0);
    EXPECT_EQ(WrittenText("a"), "2024-01-15 11:30:00");
}

TEST_F(FileTimes, LocalMidnightGivesTheDateAlone) {
    const FixedZone zone("<+01>-1");
    // 23:00 UTC on the 14th is 00:00 on the 15th in this zone, so midnight is judged on the local
    // time, after the shift.
    SetUtcTimes(tree.File("a"), 2024, 1, 14, 23, 0, 0);
    EXPECT_EQ(WrittenText("a"), "2024-01-15");
}

TEST_F(FileTimes, EachFileTakesTheDaylightRuleOfItsOwnDate) {
    const FixedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    // Both files have the same UTC time of day, yet January adds one hour and July two. An offset
    // taken from the current date would get one of them wrong.
    SetUtcTimes(tree.File("winter"), 2024, 1, 15, 10, 30, 0);
    SetUtcTimes(tree.File("summer"), 2024, 7, 15, 10, 30, 0);
    EXPECT_EQ(WrittenText("winter"), "2024-01-15 11:30:00");
    EXPECT_EQ(WrittenText("summer"), "2024-07-15 12:30:00");
}

// Takes the getter as a member pointer, so that one helper reads both the written and the accessed
// time. A failed call and a wrong type have markers of their own, which keeps them from passing as
// an expected null.
std::string RecordTimeText(_ChangedFileInfo* record,
                           HRESULT (STDMETHODCALLTYPE _ChangedFileInfo::*get)(VARIANT*)) {
    comrt::Variant v;
    if (FAILED((record->*get)(v.put()))) {
        return "<failed>";
    }
    if (v.vt() == VT_NULL) {
        return "<null>";
    }
    EXPECT_EQ(v.vt(), VT_BSTR);
    return v.vt() == VT_BSTR ? U8({v->bstrVal, SysStringLen(v->bstrVal)}) : "<not a text>";
}

// Only a local time from 1601 to 30827 has a text; any other is null, in the listing and in the
// record of a reported file alike. tmpfs keeps any 64-bit second, where disk file systems clamp.
TEST(FileTimesOnTmpfs, TimesOutsideWhatASystemTimeHoldsAreNull) {
    const std::optional<std::string> tmpfs = platform::testing::TmpfsFolder();
    if (!tmpfs) {
        GTEST_SKIP() << "no writable tmpfs: disk file systems clamp file times to a few centuries";
    }
    const char* const kUtc = "UTC0";
    const char* const kEast = "<+01>-1";
    const char* const kWest = "<-01>1";
    // The rows east and west of UTC show that the range applies to the local time. The first
    // moment of 1601 in UTC is still valid an hour to the east but falls in 1600 an hour to the
    // west; at the end of 30827 it is the other way round.
    struct Case {
        const char* what;
        timespec time;
        const char* tz;
        const char* text;
    };
    const Case cases[] = {
        {"last moment of 1600", {UtcSeconds(1600, 12, 31, 23, 59, 59), 999999999}, kUtc, "<null>"},
        {"first moment of 1601", {UtcSeconds(1601, 1, 1, 0, 0, 0), 0}, kUtc, "1601-01-01"},
        {"first moment of 1601 east of UTC",
         {UtcSeconds(1601, 1, 1, 0, 0, 0), 0},
         kEast,
         "1601-01-01 01:00:00"},
        {"first moment of 1601 west of UTC", {UtcSeconds(1601, 1, 1, 0, 0, 0), 0}, kWest, "<null>"},
        {"1970", {0, 0}, kUtc, "1970-01-01"},
        {"year 10000", {UtcSeconds(10000, 1, 1, 12, 0, 0), 0}, kUtc, "10000-01-01 12:00:00"},
        {"last second of 30827",
         {UtcSeconds(30827, 12, 31, 23, 59, 59), 999999999},
         kUtc,
         "30827-12-31 23:59:59"},
        {"last second of 30827 east of UTC",
         {UtcSeconds(30827, 12, 31, 23, 59, 59), 0},
         kEast,
         "<null>"},
        {"last second of 30827 west of UTC",
         {UtcSeconds(30827, 12, 31, 23, 59, 59), 0},
         kWest,
         "30827-12-31 22:59:59"},
        {"first moment of 30828", {UtcSeconds(30828, 1, 1, 0, 0, 0), 0}, kUtc, "<null>"},
        {"last tick a file time holds",
         {UtcSeconds(30828, 9, 14, 2, 48, 5), 477580700},
         kUtc,
         "<null>"},
        {"year 60482", {UtcSeconds(60482, 6, 1, 12, 0, 0), 0}, kUtc, "<null>"},
        {"largest second", {INT64_MAX, 999999999}, kUtc, "<null>"},
        {"smallest second", {INT64_MIN, 0}, kUtc, "<null>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FixedZone zone(c.tz);
        const TempTree tree(*tmpfs);
        // utimensat takes the access time first and the write time second; both get the time of
        // the case.
        const timespec times[2] = {c.time, c.time};
        ASSERT_EQ(utimensat(AT_FDCWD, tree.File("listed").c_str(), times, 0), 0);

        comrt::ComPtr<FileChangeNotification> w = MakeFileChangeNotification();
        ASSERT_EQ(Add(w.get(), tree.Path()), S_OK);
        const FileList& files = w->WatchList().at(0).Files;
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(TextOf(files[0].TimeLastWritten), c.text);
        EXPECT_EQ(TextOf(files[0].TimeLastAccessed), c.text);

        // A file that arrives during the watch, its times already set: reported as new.
        comrt::ComPtr<EventSink> sink = comrt::MakeObject<EventSink>();
        const Connection connection(w.get(), sink.get());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        bool placed = false;
        // StartWatch does not return until EndWatch is called, so the file is placed by a timer
        // that runs inside it. The first run places the file, and later runs wait for the report.
        // The deadline of ten seconds keeps a lost report from hanging the test.
        const Timeout step(5, [&] {
            if (!placed) {
                // The file gets its times under a dot name and is then renamed, so the watcher
                // meets "reported" with its times complete. Made under that name directly, it
                // could be reported with the current time.
                const std::string hidden = tree.File(".placing");
                EXPECT_EQ(utimensat(AT_FDCWD, hidden.c_str(), times, 0), 0);
                EXPECT_EQ(rename(hidden.c_str(), tree.Path("reported").c_str()), 0);
                placed = true;
            } else if (!sink->changes.empty() || std::chrono::steady_clock::now() > deadline) {
                w->EndWatch();
                return false;
            }
            return true;
        });
        ASSERT_EQ(w->StartWatch(), S_OK);
        // Neither the dot name nor the file listed at the start may add a report of its own.
        ASSERT_EQ(sink->changes.size(), 1u);
        _ChangedFileInfo* record = sink->changes[0].get();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(NameOf(record), "reported");
        EXPECT_EQ(RecordTimeText(record, &_ChangedFileInfo::get_TimeLastWritten), c.text);
        EXPECT_EQ(RecordTimeText(record, &_ChangedFileInfo::get_TimeLastAccessed), c.text);
    }
}

TEST(LocalTimeText, NullAndUnconvertibleTimesAreNull) {
    EXPECT_EQ(TextOf(LocalTime{}), "<null>");
    // With all 64 bits set the value lies past the convertible range, and the result is null and
    // not a wrapped date.
    EXPECT_TRUE(LocalTimeFromFileTime(FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu}).IsNull());
}

} // namespace
} // namespace wex
