// The shift between UTC and local time, in minutes (UTC = local time + bias).
#pragma once

#include "platform/kernel32.h"

#include <cstdint>

namespace wex {

// The bias that GetTimeZoneInformation describes for its result. A zone reported as unknown is a
// zone without daylight saving, so its Bias applies; only a failed query gives 0.
int32_t ZoneBiasFromInformation(DWORD result, const TIME_ZONE_INFORMATION& zone);

// The bias in force at the given UTC time, by the zone's daylight rule at that date rather than
// today's: a July file viewed in December must not show an hour off. Falls back to the zone
// information when the system cannot convert that time.
int32_t GetZoneBias(const SYSTEMTIME& utc);

} // namespace wex
