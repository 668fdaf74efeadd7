/*
 * Tests GetDateFormatA and GetTimeFormatA: the default forms each locale gives, the buffer size
 * rules, refused arguments and picture strings. DateText and TimeText format one moment with the
 * default form, and the tests choose the locale by changing LC_ALL, LC_TIME and LANG through
 * ScopedEnv, which restores them at the end of its scope. The environment belongs to the whole
 * process, so a test that depends on a form sets its locale before the first formatting call.
 */
#include "platform/kernel32.h"
#include "scoped_env.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <locale.h>
#include <string>

namespace wex::platform::testing {
namespace {

// Tuesday, 1 June 2021, 09:05:07. The third field is the weekday, counted from Sunday as 0, and
// the fourth is the day of the month. The single-digit values show whether leading zeros are
// written.
const SYSTEMTIME kMorning{2021, 6, 2, 1, 9, 5, 7, 0};

std::string DateText(const SYSTEMTIME& st) {
    char buffer[255];
    const int n =
        GetDateFormatA(LOCALE_SYSTEM_DEFAULT, LOCALE_NOUSEROVERRIDE, &st, nullptr, buffer, 254);
    // The returned count includes the terminating null, which is dropped here: "2021-06-01" gives
    // n = 11 and a string of 10 characters. A count of 0 means failure and becomes a text that no
    // expected value matches.
    return n > 0 ? std::string(buffer, static_cast<size_t>(n - 1)) : "<failed>";
}

std::string TimeText(const SYSTEMTIME& st) {
    char buffer[255];
    const int n =
        GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, LOCALE_NOUSEROVERRIDE, &st, nullptr, buffer, 254);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n - 1)) : "<failed>";
}

TEST(TimeFormatTest, CAndPosixLocalesGiveIsoForms) {
    // The last name stands for a locale that is not installed; it must fall back to the same ISO
    // forms as "C".
    for (const char* name : {"C", "POSIX", "C.UTF-8", "xx_NOWHERE.UTF-8"}) {
        ScopedEnv all("LC_ALL", name);
        EXPECT_EQ(DateText(kMorning), "2021-06-01") << name;
        EXPECT_EQ(TimeText(kMorning), "09:05:07") << name;
    }
}

bool LocaleExists(const char* name) {
    // newlocale builds a separate locale object, so the check leaves the locale of the process
    // unchanged. The object has to be freed once it is known to exist.
    locale_t loc = newlocale(LC_TIME_MASK, name, nullptr);
    if (loc != nullptr)
        freelocale(loc);
    return loc != nullptr;
}

// The de_DE and en_US locales: the system's, or compiled from the system's locale sources into
// `into`, which then becomes LOCPATH. All are compiled before the first lookup in `into`, since
// the C library remembers a locale it once did not find there. False when neither is possible.
bool ProvideLocales(const TempFolder& into) {
    const char* const names[][2] = {{"de_DE", "de_DE.UTF-8"}, {"en_US", "en_US.UTF-8"}};
    if (LocaleExists(names[0][1]) && LocaleExists(names[1][1]))
        return true;
    for (const auto& n : names) {
        const std::string command =
            "localedef -i " + std::string(n[0]) + " -f UTF-8 " + (into / n[1]) + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0)
            return false;
    }
    // This plain setenv is undone by the caller, whose ScopedEnv for LOCPATH must already exist.
    setenv("LOCPATH", into.Path().c_str(), 1);
    return LocaleExists(names[0][1]) && LocaleExists(names[1][1]);
}

TEST(TimeFormatTest, LcTimeOfTheEnvironmentDecides) {
    TempFolder locales;
    // Declared after the folder, so it is destroyed first: LOCPATH stops naming the folder before
    // the folder object goes away. Clearing it also makes the first lookup use the system's own
    // locales.
    ScopedEnv path("LOCPATH", nullptr);
    if (!ProvideLocales(locales))
        GTEST_SKIP() << "no de_DE and en_US locales, and no locale sources to build them from";
    struct Case {
        const char* variable;
        const char* value;
        const char* date;
        const char* time;
    };
    const Case cases[] = {
        {"LC_ALL", "de_DE.UTF-8", "01.06.2021", "09:05:07"},
        {"LC_TIME", "en_US.UTF-8", "06/01/2021", "09:05:07 AM"},
        {"LANG", "de_DE.UTF-8", "01.06.2021", "09:05:07"},
    };
    for (const Case& c : cases) {
        // All three variables are cleared first, so that a value from the machine's environment
        // cannot outrank the one under test. The setenv below then sets one of them, and the
        // ScopedEnv objects put back the old values after each case.
        ScopedEnv all("LC_ALL", nullptr);
        ScopedEnv time("LC_TIME", nullptr);
        ScopedEnv lang("LANG", nullptr);
        setenv(c.variable, c.value, 1);
        EXPECT_EQ(DateText(kMorning), c.date) << c.variable << "=" << c.value;
        EXPECT_EQ(TimeText(kMorning), c.time) << c.variable << "=" << c.value;
    }
    // LC_ALL outranks LC_TIME.
    ScopedEnv time("LC_TIME", "en_US.UTF-8");
    ScopedEnv all("LC_ALL", "de_DE.UTF-8");
    EXPECT_EQ(DateText(kMorning), "01.06.2021");
}

TEST(TimeFormatTest, BufferRulesAreThoseOfWindows) {
    ScopedEnv all("LC_ALL", "C");
    // A size of 0 asks for the length needed, terminator included: 10 characters of "2021-06-01"
    // plus 1 is 11, and 8 of "09:05:07" plus 1 is 9.
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &kMorning, nullptr, nullptr, 0), 11);
    EXPECT_EQ(GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &kMorning, nullptr, nullptr, 0), 9);
    char buffer[11];
    SetLastError(0);
    // Ten bytes would hold the characters but not the terminator, so the call fails; with 11 it
    // just fits.
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &kMorning, nullptr, buffer, 10), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &kMorning, nullptr, buffer, 11), 11);
    EXPECT_STREQ(buffer, "2021-06-01");
    // A null buffer is accepted with size 0 alone; with any other size, as with a negative size,
    // the call reports an invalid parameter.
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &kMorning, nullptr, nullptr, 11), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetDateFormatA(LOCALE_USER_DEFAULT, 0, &kMorning, nullptr, buffer, -1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// Each function judges just its own half of the SYSTEMTIME: month 13 fails the date but not the
// time, and hour 24 does the reverse. The weekday is not checked against the date, since 29
// February 2000, a Tuesday, passes with weekday 0.
TEST(TimeFormatTest, InvalidArgumentsAreRefused) {
    ScopedEnv all("LC_ALL", "C");
    struct Case {
        const char* what;
        SYSTEMTIME st;
        bool dateValid;
        bool timeValid;
    };
    // 2100 is divisible by 100 but not by 400 and so is no leap year, while 2000 is one. Year 1600
    // lies just before 1601, the first year a SYSTEMTIME may hold. The all-zero row has no valid
    // month or day, yet its time is midnight.
    const Case cases[] = {
        {"month 13", {2021, 13, 0, 1, 9, 0, 0, 0}, false, true},
        {"31 June", {2021, 6, 0, 31, 9, 0, 0, 0}, false, true},
        {"29 February 2100", {2100, 2, 0, 29, 9, 0, 0, 0}, false, true},
        {"29 February 2000", {2000, 2, 0, 29, 9, 0, 0, 0}, true, true},
        {"year 1600", {1600, 1, 0, 1, 9, 0, 0, 0}, false, true},
        {"hour 24", {2021, 6, 0, 1, 24, 0, 0, 0}, true, false},
        {"second 60", {2021, 6, 0, 1, 9, 0, 60, 0}, true, false},
        {"millisecond 1000", {2021, 6, 0, 1, 9, 0, 0, 1000}, true, false},
        {"all zero", {0, 0, 0, 0, 0, 0, 0, 0}, false, true},
    };
    for (const Case& c : cases) {
        char buffer[64];
        SetLastError(0);
        const int date = GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, &c.st, nullptr, buffer, 64);
        EXPECT_EQ(date > 0, c.dateValid) << c.what;
        if (!c.dateValid) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << c.what;
        }
        const int time = GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, 0, &c.st, nullptr, buffer, 64);
        EXPECT_EQ(time > 0, c.timeValid) << c.what;
    }
    char buffer[64];
    // A refused locale and a refused flag are told apart by their error codes.
    EXPECT_EQ(GetDateFormatA(0x0409, 0, &kMorning, nullptr, buffer, 64), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0x2, &kMorning, nullptr, buffer, 64), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

TEST(TimeFormatTest, PicturesExpandTheirElements) {
    ScopedEnv all("LC_ALL", "C");
    const SYSTEMTIME evening{2021, 6, 2, 1, 21, 5, 7, 0};
    struct Case {
        const char* picture;
        bool date;
        const char* expected;
    };
    // Text in single quotes is copied as it stands, and a doubled quote inside it gives one quote.
    // Letters that belong to the other function are copied too: "hh" stays in a date picture and
    // "MM" in a time picture. Case matters, since "h" counts 12 hours and "H" 24, so 21:05 becomes
    // "9:05 PM" or "21:05".
    const Case cases[] = {
        {"dd.MM.yyyy", true, "01.06.2021"},
        {"d/M/yy", true, "1/6/21"},
        {"dddd, MMMM d", true, "Tuesday, June 1"},
        {"ddd MMM", true, "Tue Jun"},
        {"'day' d 'o''clock' hh", true, "day 1 o'clock hh"},
        {"HH:mm:ss", false, "21:05:07"},
        {"h:mm tt", false, "9:05 PM"},
        {"hh 't' t", false, "09 t P"},
        {"H 'dd' MM", false, "21 dd MM"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        const int n = c.date
                          ? GetDateFormatA(LOCALE_USER_DEFAULT, 0, &evening, c.picture, buffer, 64)
                          : GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &evening, c.picture, buffer, 64);
        ASSERT_GT(n, 0) << c.picture;
        EXPECT_STREQ(buffer, c.expected) << c.picture;
        // The count covers the terminator here too: "1/6/21" has 6 characters and returns 7.
        EXPECT_EQ(static_cast<size_t>(n), std::string(c.expected).size() + 1) << c.picture;
    }
}

// The text depends on the clock, so just its length is checked; the ISO forms of the "C" locale
// have a fixed width.
TEST(TimeFormatTest, NoTimeMeansTheCurrentLocalTime) {
    ScopedEnv all("LC_ALL", "C");
    char buffer[64];
    EXPECT_EQ(GetDateFormatA(LOCALE_SYSTEM_DEFAULT, 0, nullptr, nullptr, buffer, 64), 11);
    EXPECT_EQ(GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, 0, nullptr, nullptr, buffer, 64), 9);
}

} // namespace
} // namespace wex::platform::testing
