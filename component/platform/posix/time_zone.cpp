#include "calendar.h"
#include "last_error.h"

#include <cstdlib>
#include <ctime>
#include <string>

using namespace wex::platform::posix;

namespace {

struct Probe {
    bool daylight;
    long offset; // seconds east of UTC
};

Probe ProbeAt(int64_t seconds) {
    const auto t = static_cast<time_t>(seconds);
    struct tm local {};
    if (localtime_r(&t, &local) == nullptr)
        return Probe{false, 0};
    return Probe{local.tm_isdst > 0, local.tm_gmtoff};
}

// The first second after `from` whose daylight state is that of `to`; the state changes once in
// between.
int64_t FindTransition(int64_t from, int64_t to) {
    const bool target = ProbeAt(to).daylight;
    while (to - from > 1) {
        const int64_t mid = from + (to - from) / 2;
        if (ProbeAt(mid).daylight == target)
            to = mid;
        else
            from = mid;
    }
    return to;
}

// A transition as Windows states it: month, weekday and its week in the month (5 = the last), at
// a local time of the clock that was in force before the change.
SYSTEMTIME RuleFor(int64_t instant, long offsetBefore) {
    SYSTEMTIME at{};
    SystemTimeFromSeconds(instant + offsetBefore, 0, &at);
    const int64_t year = at.wYear;
    at.wYear = 0;
    const WORD week = static_cast<WORD>((at.wDay - 1) / 7 + 1);
    at.wDay = at.wDay + 7u > DaysInMonth(year, at.wMonth) ? WORD{5} : week;
    return at;
}

void CopyName(const char* from, char16_t (&to)[32]) {
    size_t i = 0;
    for (; from != nullptr && from[i] != '\0' && i < 31; ++i)
        to[i] = static_cast<char16_t>(static_cast<unsigned char>(from[i]));
    to[i] = u'\0';
}

struct ZoneYear {
    TIME_ZONE_INFORMATION info{};
    bool hasDaylight = false;
};

// The zone's rules for one year, from monthly probes of the C library's zone and a search for each
// change between them. Probing costs some fifty conversions, so the result is kept until TZ or the
// year changes.
ZoneYear ComputeZoneYear(int64_t year, long offsetNow) {
    ZoneYear z;
    Probe probes[13];
    int64_t at[13];
    for (unsigned m = 0; m < 13; ++m) {
        at[m] = SecondsSince1970(std::chrono::year{static_cast<int>(year + m / 12)} /
                                 std::chrono::month{m % 12 + 1} / 1);
        probes[m] = ProbeAt(at[m]);
    }
    long standard = offsetNow;
    long daylight = offsetNow;
    for (const Probe& p : probes) {
        if (p.daylight) {
            daylight = p.offset;
            z.hasDaylight = true;
        } else {
            standard = p.offset;
        }
    }
    z.info.Bias = static_cast<LONG>(-(z.hasDaylight ? standard : offsetNow) / 60);
    CopyName(tzname[0], z.info.StandardName);
    if (!z.hasDaylight)
        return z;
    z.info.DaylightBias = static_cast<LONG>(-(daylight - standard) / 60);
    CopyName(tzname[1], z.info.DaylightName);
    for (unsigned m = 0; m < 12; ++m) {
        if (probes[m].daylight == probes[m + 1].daylight)
            continue;
        const int64_t change = FindTransition(at[m], at[m + 1]);
        if (probes[m + 1].daylight)
            z.info.DaylightDate = RuleFor(change, standard);
        else
            z.info.StandardDate = RuleFor(change, daylight);
    }
    return z;
}

struct ZoneCache {
    std::string tz;
    bool tzSet = false;
    int64_t year = -1;
    ZoneYear zone;
};

thread_local ZoneCache t_zoneCache;

int64_t TransitionSeconds(const SYSTEMTIME& rule, int64_t year) {
    unsigned day = rule.wDay;
    if (rule.wYear == 0) {
        const unsigned first = DayOfWeek(std::chrono::sys_days{
            std::chrono::year{static_cast<int>(year)} / std::chrono::month{rule.wMonth} / 1});
        day = 1 + (rule.wDayOfWeek + 7 - first) % 7 + 7 * (rule.wDay - 1u);
        // Back by whole weeks into the month at once: a week of 0 wraps to about four billion.
        const unsigned last = DaysInMonth(year, rule.wMonth);
        if (day > last)
            day -= 7 * ((day - last + 6) / 7);
    }
    return SecondsSince1970(std::chrono::year{static_cast<int>(year)} /
                            std::chrono::month{rule.wMonth} / std::chrono::day{day}) +
           rule.wHour * 3600 + rule.wMinute * 60 + rule.wSecond;
}

// Windows's own rule for a given zone: the daylight period of the UTC time's year.
LONG BiasAt(const TIME_ZONE_INFORMATION& zone, int64_t utc, int64_t year) {
    if (zone.DaylightDate.wMonth == 0 || zone.StandardDate.wMonth == 0)
        return zone.Bias;
    const int64_t start =
        TransitionSeconds(zone.DaylightDate, year) + (zone.Bias + zone.StandardBias) * 60;
    const int64_t end =
        TransitionSeconds(zone.StandardDate, year) + (zone.Bias + zone.DaylightBias) * 60;
    const bool daylight = start < end ? (utc >= start && utc < end) : (utc >= start || utc < end);
    return zone.Bias + (daylight ? zone.DaylightBias : zone.StandardBias);
}

} // namespace

extern "C" {

DWORD WINAPI GetTimeZoneInformation(LPTIME_ZONE_INFORMATION lpTimeZoneInformation) {
    if (lpTimeZoneInformation == nullptr)
        return Fail(ERROR_INVALID_PARAMETER, TIME_ZONE_ID_INVALID);
    tzset();
    const time_t now = time(nullptr);
    struct tm local {};
    if (localtime_r(&now, &local) == nullptr)
        return Fail(ERROR_INVALID_PARAMETER, TIME_ZONE_ID_INVALID);
    const char* tz = std::getenv("TZ");
    const int64_t year = local.tm_year + 1900;
    ZoneCache& cache = t_zoneCache;
    if (cache.year != year || cache.tzSet != (tz != nullptr) || (tz != nullptr && cache.tz != tz)) {
        cache.zone = ComputeZoneYear(year, local.tm_gmtoff);
        cache.year = year;
        cache.tzSet = tz != nullptr;
        cache.tz = tz != nullptr ? tz : "";
    }
    *lpTimeZoneInformation = cache.zone.info;
    SetLastError(ERROR_SUCCESS);
    if (!cache.zone.hasDaylight)
        return TIME_ZONE_ID_UNKNOWN;
    return local.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

BOOL WINAPI SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZoneInformation,
                                            const SYSTEMTIME* lpUniversalTime,
                                            LPSYSTEMTIME lpLocalTime) {
    if (lpUniversalTime == nullptr || lpLocalTime == nullptr || !ValidDate(*lpUniversalTime) ||
        !ValidTime(*lpUniversalTime))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    const int64_t utc = SecondsFromSystemTime(*lpUniversalTime);
    int64_t offset = 0;
    if (lpTimeZoneInformation == nullptr) {
        tzset();
        const auto t = static_cast<time_t>(utc);
        struct tm local {};
        if (localtime_r(&t, &local) == nullptr)
            return Fail(ERROR_INVALID_PARAMETER, FALSE);
        offset = local.tm_gmtoff;
    } else {
        offset =
            -static_cast<int64_t>(BiasAt(*lpTimeZoneInformation, utc, lpUniversalTime->wYear)) * 60;
    }
    SYSTEMTIME result{};
    SystemTimeFromSeconds(utc + offset, lpUniversalTime->wMilliseconds, &result);
    if (!ValidDate(result))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    *lpLocalTime = result;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // extern "C"
