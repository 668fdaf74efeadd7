/*
 * Follows file times from the file system to what a user reads. The tests stamp a file with
 * utimensat, read the times back through FindFirstFileA or GetFileAttributesExA, and compare them
 * either as local text, built by LocalText, or as raw tick counts. The text depends on TZ and
 * LC_ALL, which must be set before the conversion.
 */
#include "platform/kernel32.h"
#include "scoped_env.h"
#include "temp_folder.h"

#include <cstdint>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>

namespace wex::platform::testing {
namespace {

// The road of a file time to its text: directory record, calendar fields, local time, date and
// time texts.
std::string LocalText(const FILETIME& utc) {
    SYSTEMTIME st{};
    SYSTEMTIME local{};
    // The null zone selects the current one, taken from TZ. Conversion comes before formatting,
    // because the local date can differ from the UTC date.
    if (!FileTimeToSystemTime(&utc, &st) || !SystemTimeToTzSpecificLocalTime(nullptr, &st, &local))
        return "<failed>";
    char date[255];
    char time[255];
    const int d =
        GetDateFormatA(LOCALE_SYSTEM_DEFAULT, LOCALE_NOUSEROVERRIDE, &local, nullptr, date, 254);
    const int t =
        GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, LOCALE_NOUSEROVERRIDE, &local, nullptr, time, 254);
    if (d == 0 || t == 0)
        return "<failed>";
    return std::string(date) + " " + time;
}

TEST(TimeTextTest, FileWrittenAtAKnownMomentShowsItsLocalTime) {
    TempFolder dir;
    const std::string path = dir / "f";
    WriteFile(path, "x");
    ScopedEnv all("LC_ALL", "C");
    struct Case {
        time_t written; // UTC
        const char* tz;
        const char* text;
    };
    // The two CET rows share a zone but not an offset: 10:30 UTC becomes 12:30 in June, two hours
    // ahead, and 11:30 in January, one hour ahead. In the last row 23:00 UTC plus one hour moves
    // the date to 2 June.
    const Case cases[] = {
        {1622543400, "UTC-1", "2021-06-01 11:30:00"}, // 10:30 UTC, bias -60
        {1622543400, "UTC0", "2021-06-01 10:30:00"},  // no daylight saving
        {1622543400, "CET-1CEST,M3.5.0,M10.5.0/3", "2021-06-01 12:30:00"},
        {1610706600, "CET-1CEST,M3.5.0,M10.5.0/3", "2021-01-15 11:30:00"}, // its own date's rule
        {1622588400, "UTC-1", "2021-06-02 00:00:00"},                      // local midnight
    };
    for (const Case& c : cases) {
        ScopedEnv tz("TZ", c.tz);
        // Access time and write time get the same moment, so both fields of the record must give
        // the same text.
        const timespec times[2] = {{c.written, 0}, {c.written, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        WIN32_FIND_DATAA record{};
        HANDLE h = FindFirstFileA(path.c_str(), &record);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        FindClose(h);
        EXPECT_EQ(LocalText(record.ftLastWriteTime), c.text) << c.tz;
        EXPECT_EQ(LocalText(record.ftLastAccessTime), c.text) << c.tz;
    }
}

// tmpfs keeps any 64-bit second. A time no FILETIME holds comes with the high bit set, the value
// that FileTimeToSystemTime refuses, never as a date it would accept.
TEST(TimeTextTest, TimesBeyondWhatAFileTimeHoldsComeAsNoTime) {
    const std::optional<std::string> tmpfs = TmpfsFolder();
    if (!tmpfs)
        GTEST_SKIP() << "no writable tmpfs: disk file systems clamp file times to a few centuries";
    TempFolder dir(*tmpfs);
    const std::string path = dir / "f";
    WriteFile(path, "x");
    constexpr uint64_t kNoTime = 0xFFFFFFFFFFFFFFFFull;
    struct Case {
        const char* what;
        timespec time;
        uint64_t ticks;
    };
    // A FILETIME counts ticks of 100 ns from 1601, which is 11644473600 seconds before 1970. So
    // 1970 is 11644473600 * 10000000 = 116444736000000000 ticks, and 100 ns after the start of
    // 1601 is tick 1. The largest accepted value, 0x7FFFFFFFFFFFFFFF, is 922337203685 seconds and
    // 4775807 ticks, which gives the second 910692730085 and 477580700 ns.
    const Case cases[] = {
        {"last moment of 1600", {-11644473601, 999999999}, kNoTime},
        {"first moment of 1601", {-11644473600, 0}, 0},
        {"first tick of 1601", {-11644473600, 100}, 1},
        {"1970", {0, 0}, 116444736000000000ull},
        {"last tick a FILETIME holds", {910692730085, 477580700}, 0x7FFFFFFFFFFFFFFFull},
        {"one tick later", {910692730085, 477580800}, kNoTime},
        {"year 60482", {1846460448000, 0}, kNoTime},
        {"largest second", {INT64_MAX, 999999999}, kNoTime},
        {"smallest second", {INT64_MIN, 0}, kNoTime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const timespec times[2] = {c.time, c.time};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        WIN32_FILE_ATTRIBUTE_DATA data{};
        ASSERT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
        for (const FILETIME& ft : {data.ftLastWriteTime, data.ftLastAccessTime}) {
            // The high half is widened to 64 bits before the shift, as shifting a 32-bit value by
            // 32 is undefined.
            EXPECT_EQ((uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime, c.ticks);
            SYSTEMTIME st{};
            // Tick 0 is a valid time, the first moment of 1601, and must convert; kNoTime must be
            // refused.
            EXPECT_EQ(FileTimeToSystemTime(&ft, &st) != FALSE, c.ticks != kNoTime);
        }
    }
}

} // namespace
} // namespace wex::platform::testing
