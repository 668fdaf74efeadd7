// Texts between the interface (UTF-16) and the narrow calls of the system: those calls read and
// write the ANSI code page on Windows and UTF-8 on POSIX. On POSIX a name need not be valid
// UTF-8: each stray byte travels as a lone surrogate U+DC80-U+DCFF, so that a reported name
// names its file again when it comes back (comrt::SystemToUtf16).
#pragma once

#include <comrt/cpp/utf.h>
#include <comrt/ole.h>

#include <string>
#include <string_view>

#ifdef _WIN32
#include <climits>
#endif

namespace wex::platform {

#ifdef _WIN32

inline std::basic_string<OLECHAR> SystemToOle(std::string_view text) noexcept try {
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int n = MultiByteToWideChar(CP_ACP, 0, text.data(), size, nullptr, 0);
    std::basic_string<OLECHAR> out(static_cast<size_t>(n), OLECHAR{});
    MultiByteToWideChar(CP_ACP, 0, text.data(), size, out.data(), n);
    return out;
} catch (...) {
    return {};
}

// A character the code page cannot hold becomes its default character, so such a path names
// nothing and is reported as not found.
inline std::string OleToSystem(std::basic_string_view<OLECHAR> text) noexcept try {
    if (text.empty() || text.size() > INT_MAX) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_ACP, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text.data(), size, out.data(), n, nullptr, nullptr);
    return out;
} catch (...) {
    return {};
}

#else

inline std::basic_string<OLECHAR> SystemToOle(std::string_view text) noexcept {
    return comrt::SystemToUtf16(text);
}

inline std::string OleToSystem(std::basic_string_view<OLECHAR> text) noexcept {
    return comrt::Utf16ToSystem(text);
}

#endif

} // namespace wex::platform
