#include "watcher/system_error_text.h"

#include <comrt/cpp/utf.h>

namespace wex {

std::basic_string<OLECHAR> GetSystemErrorText(DWORD code) {
    constexpr DWORD kBuffer = 1024;
    char buffer[kBuffer] = {};
    const DWORD n =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, buffer, kBuffer, nullptr);
    if (n == 0) {
        return {};
    }
    return comrt::Utf8ToUtf16({buffer, n < kBuffer ? n : kBuffer});
}

} // namespace wex
