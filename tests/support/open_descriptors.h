// The process's open descriptors, counted in /proc/self/fd.
#pragma once

namespace wex::support {

// Equal before and after a call when the call leaked no descriptor; -1 when it cannot be read.
int OpenDescriptors();

} // namespace wex::support
