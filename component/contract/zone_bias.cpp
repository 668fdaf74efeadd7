/*
 * Computes the minutes to add to local time to reach UTC. GetZoneBias converts the given time by
 * the system's zone rules and measures how far the two clocks differ. Only when the conversion or
 * the reading of either time fails does it take the current zone information, which
 * ZoneBiasFromInformation turns into a bias.
 */
#include "contract/zone_bias.h"

#include "contract/time_text.h"

#include <optional>

namespace wex {

namespace {

constexpr int64_t kTicksPerMinute = 60 * kTicksPerSecond;

// None when the fields name no time that a file time holds.
std::optional<int64_t> TicksFromSystemTime(const SYSTEMTIME& time) {
    FILETIME converted{};
    if (SystemTimeToFileTime(&time, &converted) == FALSE) {
        return std::nullopt;
    }
    return static_cast<int64_t>(TicksOf(converted));
}

} // namespace

int32_t ZoneBiasFromInformation(DWORD result, const TIME_ZONE_INFORMATION& zone) {
    switch (result) {
    case TIME_ZONE_ID_STANDARD:
        return zone.Bias + zone.StandardBias;
    case TIME_ZONE_ID_DAYLIGHT:
        return zone.Bias + zone.DaylightBias;
    case TIME_ZONE_ID_UNKNOWN:
        return zone.Bias;
    default:
        return 0;
    }
}

int32_t GetZoneBias(const SYSTEMTIME& utc) {
    SYSTEMTIME local{};
    if (SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) != FALSE) {
        const std::optional<int64_t> u = TicksFromSystemTime(utc);
        const std::optional<int64_t> l = TicksFromSystemTime(local);
        if (u && l) {
            // Where local clocks run two hours ahead, 12:00 UTC becomes 14:00 and the result is
            // -120.
            return static_cast<int32_t>((*u - *l) / kTicksPerMinute);
        }
    }
    TIME_ZONE_INFORMATION zone{};
    const DWORD result = GetTimeZoneInformation(&zone);
    return ZoneBiasFromInformation(result, zone);
}

} // namespace wex
