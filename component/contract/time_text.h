// File times as the snapshot keeps them, and their text form as it leaves the watcher.
#pragma once

#include "platform/kernel32.h"

#include <comrt/ole.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace wex {

inline constexpr int64_t kTicksPerSecond = 10'000'000;

inline uint64_t TicksOf(const FILETIME& time) {
    return (uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

// A file time as local wall-clock time, kept at the precision of a file time: two saves within one
// second differ here although their texts, which show no fraction of a second, are equal. The text
// is made only when a time leaves the watcher.
struct LocalTime {
    static constexpr int64_t kNull = std::numeric_limits<int64_t>::min();
    // 100-nanosecond ticks since 1601-01-01 00:00:00 local time, or kNull when the time could not
    // be converted.
    int64_t ticks = kNull;

    bool IsNull() const { return ticks == kNull; }
    friend bool operator==(LocalTime, LocalTime) = default;
};

// Three-valued comparison: no answer when either time is null.
inline std::optional<bool> TimesEqual(LocalTime a, LocalTime b) {
    if (a.IsNull() || b.IsNull())
        return std::nullopt;
    return a.ticks == b.ticks;
}

// Remembers recent conversions, so that the many files of one listing written within the same
// second cost one zone lookup. Keyed by the exact UTC second, so a hit is always right; kept only
// for one listing, so a change of the environment's zone between listings is seen.
class ZoneCache {
public:
    std::optional<int64_t> Find(int64_t utcSeconds) const {
        const Slot& s = slots_[Index(utcSeconds)];
        if (s.utc == utcSeconds && s.local != LocalTime::kNull)
            return s.local;
        return std::nullopt;
    }
    void Store(int64_t utcSeconds, int64_t localSeconds) {
        slots_[Index(utcSeconds)] = {utcSeconds, localSeconds};
    }

private:
    struct Slot {
        int64_t utc = 0;
        int64_t local = LocalTime::kNull;
    };
    static size_t Index(int64_t s) { return static_cast<size_t>(s) % kSlots; }
    static constexpr size_t kSlots = 64;
    Slot slots_[kSlots];
};

// Converts a UTC file time with the zone rule in force at that time; null when it cannot, and
// when the local time falls before 1601 or after 30827.
LocalTime LocalTimeFromFileTime(const FILETIME& utc);
LocalTime LocalTimeFromFileTime(const FILETIME& utc, ZoneCache& cache);

// The time's text: the short date, and unless the time of day is exactly midnight, a space and
// the long time. VT_BSTR, or VT_NULL for a null time or when formatting fails. `out` is
// overwritten without being cleared.
void LocalTimeToVariant(LocalTime time, VARIANT* out);

} // namespace wex
