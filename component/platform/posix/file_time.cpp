/*
 * Converts between FILETIME, a count of 100 ns ticks since 1601, and calendar fields, going
 * through seconds relative to 1970. Both directions refuse bad input before writing the output,
 * and both set the last error on success too.
 */
#include "calendar.h"
#include "last_error.h"

#include <cstdint>

using namespace wex::platform::posix;

namespace {

constexpr uint64_t kTicksPerMillisecond = kTicksPerSecond / 1000;

} // namespace

extern "C" {

BOOL WINAPI FileTimeToSystemTime(const FILETIME* lpFileTime, LPSYSTEMTIME lpSystemTime) {
    if (lpFileTime == nullptr || lpSystemTime == nullptr)
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    const uint64_t ticks =
        (static_cast<uint64_t>(lpFileTime->dwHighDateTime) << 32) | lpFileTime->dwLowDateTime;
    // Windows refuses file times that do not fit a signed 64-bit count.
    if (ticks > static_cast<uint64_t>(INT64_MAX))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    // 15,000,000 ticks give 1 second after the 1601 epoch and, below, 1500 % 1000 = 500
    // milliseconds. Ticks short of a full millisecond are dropped, so a round trip can lose them.
    const auto seconds = static_cast<int64_t>(ticks / kTicksPerSecond) - kSecondsFrom1601To1970;
    const auto milliseconds = static_cast<WORD>(ticks / kTicksPerMillisecond % 1000);
    SystemTimeFromSeconds(seconds, milliseconds, lpSystemTime);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

BOOL WINAPI SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, LPFILETIME lpFileTime) {
    // The null tests must stay ahead of the validity checks, which are handed the dereferenced
    // pointer.
    if (lpSystemTime == nullptr || lpFileTime == nullptr || !ValidDate(*lpSystemTime) ||
        !ValidTime(*lpSystemTime))
        return Fail(ERROR_INVALID_PARAMETER, FALSE);
    const auto seconds =
        static_cast<uint64_t>(SecondsFromSystemTime(*lpSystemTime) + kSecondsFrom1601To1970);
    const uint64_t ticks =
        seconds * kTicksPerSecond + uint64_t{lpSystemTime->wMilliseconds} * kTicksPerMillisecond;
    lpFileTime->dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    lpFileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

} // extern "C"
