#include "file_info.h"

#include "calendar.h"

#include <cstdint>

namespace wex::platform::posix {
namespace {

bool IsDotOrDotDot(const char* name, size_t n) {
    return (n == 1 && name[0] == '.') || (n == 2 && name[0] == '.' && name[1] == '.');
}

} // namespace

DWORD AttributesFrom(const struct statx& st, const char* name, size_t nameLength) {
    DWORD bits = 0;
    const mode_t mode = st.stx_mode;
    if (S_ISDIR(mode))
        bits |= FILE_ATTRIBUTE_DIRECTORY;
    else if (S_ISREG(mode))
        bits |= FILE_ATTRIBUTE_ARCHIVE; // as a freshly written Windows file has
    else
        bits |= FILE_ATTRIBUTE_SYSTEM; // devices, fifos, sockets
    if ((mode & S_IWUSR) == 0)
        bits |= FILE_ATTRIBUTE_READONLY;
    // A folder's own entry and its parent's are no hidden entries on Windows either.
    if (nameLength > 0 && name[0] == '.' && !IsDotOrDotDot(name, nameLength))
        bits |= FILE_ATTRIBUTE_HIDDEN;
    return bits == 0 ? FILE_ATTRIBUTE_NORMAL : bits;
}

FILETIME FileTimeFrom(const struct statx_timestamp& t) {
    // Checked before any arithmetic: tmpfs keeps any 64-bit second, and the sum or the product
    // of such a second would overflow.
    constexpr int64_t kLastSecond = INT64_MAX / kTicksPerSecond - kSecondsFrom1601To1970;
    if (t.tv_sec < -kSecondsFrom1601To1970 || t.tv_sec > kLastSecond)
        return kNoFileTime;
    const auto seconds = static_cast<uint64_t>(t.tv_sec + kSecondsFrom1601To1970);
    const uint64_t ticks = seconds * kTicksPerSecond + t.tv_nsec / 100;
    if (ticks > static_cast<uint64_t>(INT64_MAX))
        return kNoFileTime;
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

void FillRecord(const struct statx& st, const char* name, size_t nameLength,
                WIN32_FIND_DATAA* record) {
    record->dwFileAttributes = AttributesFrom(st, name, nameLength);
    // Where the file system keeps no birth time, the status change is the nearest it has.
    const bool hasBirth = (st.stx_mask & STATX_BTIME) != 0;
    record->ftCreationTime = FileTimeFrom(hasBirth ? st.stx_btime : st.stx_ctime);
    record->ftLastAccessTime = FileTimeFrom(st.stx_atime);
    record->ftLastWriteTime = FileTimeFrom(st.stx_mtime);
    // Windows reports no size for a folder, and other kinds have none to report.
    const uint64_t size = S_ISREG(st.stx_mode) ? st.stx_size : 0;
    record->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    record->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    record->dwReserved0 = 0;
    record->dwReserved1 = 0;
    record->cAlternateFileName[0] = '\0';
}

} // namespace wex::platform::posix
