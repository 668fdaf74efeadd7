#include "contract/zone_bias.h"

#include "contract/calendar.h"

namespace wex {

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
        const std::optional<int64_t> u = SecondsFromSystemTime(utc);
        const std::optional<int64_t> l = SecondsFromSystemTime(local);
        if (u && l) {
            return static_cast<int32_t>((*u - *l) / 60);
        }
    }
    TIME_ZONE_INFORMATION zone{};
    const DWORD result = GetTimeZoneInformation(&zone);
    return ZoneBiasFromInformation(result, zone);
}

} // namespace wex
