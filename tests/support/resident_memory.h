// The process's resident set, from /proc/self/statm.
#pragma once

namespace wex::support {

// In KiB; -1 when it cannot be read.
long ResidentKiB();

} // namespace wex::support
