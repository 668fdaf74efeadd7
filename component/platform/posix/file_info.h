// What the file system says about one entry, in the form of a directory record.
#pragma once

#include "platform/kernel32.h"

#include <cstddef>
#include <sys/stat.h>

namespace wex::platform::posix {

// The statx fields the layer reads: kind, mode, size and the four times.
constexpr unsigned kStatxMask =
    STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_ATIME | STATX_MTIME | STATX_CTIME | STATX_BTIME;

// Attribute bits of an entry of that name. The name decides only the hidden bit.
DWORD AttributesFrom(const struct statx& st, const char* name, size_t nameLength);

// Attributes, times and size of a record; the name is left alone.
void FillRecord(const struct statx& st, const char* name, size_t nameLength,
                WIN32_FIND_DATAA* record);

// A time that no FILETIME holds (before 1601, or beyond 63 bits of ticks): its high bit is set,
// so FileTimeToSystemTime refuses it as it refuses every such value.
inline constexpr FILETIME kNoFileTime{0xFFFFFFFFu, 0xFFFFFFFFu};

FILETIME FileTimeFrom(const struct statx_timestamp& t);

} // namespace wex::platform::posix
