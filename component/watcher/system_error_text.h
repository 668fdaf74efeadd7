// The operating system's message for an error code.
#pragma once

#include "platform/kernel32.h"

#include <comrt/ole.h>

#include <string>

namespace wex {

// The system's text unchanged, with the line break it ends with; empty when the code has none.
std::basic_string<OLECHAR> GetSystemErrorText(DWORD code);

} // namespace wex
