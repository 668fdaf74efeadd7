/*
 * Fetches the system's narrow message for an error code into a stack buffer and converts only the
 * characters returned to OLECHAR.
 */
#include "watcher/system_error_text.h"

#include "platform/system_text.h"

namespace wex {

std::basic_string<OLECHAR> GetSystemErrorText(DWORD code) {
    constexpr DWORD kBuffer = 1024;
    char buffer[kBuffer] = {};
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, buffer, kBuffer, nullptr);
    if (n == 0) {
        return {};
    }
    return platform::SystemToOle({buffer, n < kBuffer ? n : kBuffer});
}

} // namespace wex
