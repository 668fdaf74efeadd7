#include "contract/time_text.h"

#include "contract/zone_bias.h"
#include "platform/system_text.h"

#include <string>

namespace wex {

namespace {

constexpr WORD kLastSystemTimeYear = 30827;

// Buffer of 255 characters, of which 254 are offered to the format calls.
constexpr int kTextBuffer = 255;

// The calendar fields of whole seconds since 1601; false beyond what a file time holds.
bool FieldsFromSeconds(int64_t seconds, SYSTEMTIME* fields) {
    const uint64_t ticks = static_cast<uint64_t>(seconds) * kTicksPerSecond;
    const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    return FileTimeToSystemTime(&time, fields) != FALSE;
}

// The formatted text without its NUL; false when the call wrote nothing.
bool AppendFormatted(int written, const char* buffer, std::string& out) {
    if (written <= 0) {
        return false;
    }
    out.append(buffer, static_cast<size_t>(written - 1));
    return true;
}

} // namespace

LocalTime LocalTimeFromFileTime(const FILETIME& utc, ZoneCache& cache) {
    const uint64_t ticks = TicksOf(utc);
    // The range that FileTimeToSystemTime accepts; anything beyond it is no date.
    if (ticks >= 0x8000000000000000ULL) {
        return {};
    }
    const auto utcSeconds = static_cast<int64_t>(ticks / kTicksPerSecond);
    const auto fraction = static_cast<int64_t>(ticks % kTicksPerSecond);
    if (const std::optional<int64_t> hit = cache.Find(utcSeconds)) {
        return {*hit * kTicksPerSecond + fraction};
    }
    SYSTEMTIME fields{};
    if (FileTimeToSystemTime(&utc, &fields) == FALSE) {
        return {};
    }
    const int64_t local = utcSeconds - int64_t{GetZoneBias(fields)} * 60;
    // The date texts show 1601 to 30827, as a SYSTEMTIME holds them; file times reach into 30828.
    SYSTEMTIME localFields{};
    if (local < 0 || !FieldsFromSeconds(local, &localFields) ||
        localFields.wYear > kLastSystemTimeYear) {
        return {};
    }
    cache.Store(utcSeconds, local);
    return {local * kTicksPerSecond + fraction};
}

LocalTime LocalTimeFromFileTime(const FILETIME& utc) {
    ZoneCache cache;
    return LocalTimeFromFileTime(utc, cache);
}

void LocalTimeToVariant(LocalTime time, VARIANT* out) {
    out->vt = VT_NULL;
    if (time.IsNull()) {
        return;
    }
    const int64_t seconds = time.ticks / kTicksPerSecond;
    SYSTEMTIME fields{};
    if (!FieldsFromSeconds(seconds, &fields)) {
        return;
    }
    char buffer[kTextBuffer];
    std::string text;
    const int date = GetDateFormatA(LOCALE_SYSTEM_DEFAULT, LOCALE_NOUSEROVERRIDE, &fields, nullptr,
                                    buffer, kTextBuffer - 1);
    if (!AppendFormatted(date, buffer, text)) {
        return;
    }
    if (fields.wHour != 0 || fields.wMinute != 0 || fields.wSecond != 0) {
        const int clock = GetTimeFormatA(LOCALE_SYSTEM_DEFAULT, LOCALE_NOUSEROVERRIDE, &fields,
                                         nullptr, buffer, kTextBuffer - 1);
        text += ' ';
        if (!AppendFormatted(clock, buffer, text)) {
            return;
        }
    }
    const std::basic_string<OLECHAR> wide = platform::SystemToOle(text);
    const BSTR b = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    if (b == nullptr) {
        return;
    }
    out->vt = VT_BSTR;
    out->bstrVal = b;
}

} // namespace wex
