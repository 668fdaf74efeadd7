// UTF-8 <-> UTF-16 for the boundary between the interface (UTF-16) and the operating system
// (UTF-8). Utf8ToUtf16 and Utf16ToUtf8 turn invalid input (bad UTF-8 bytes, unpaired surrogates)
// into U+FFFD. Embedded NULs are kept; nothing is read past the given length; nothing throws (an
// allocation failure gives an empty result).
#pragma once

#include <comrt/ole.h>

#include <string>
#include <string_view>

#ifdef _WIN32
#include <climits>
#endif

namespace comrt {

#ifdef _WIN32

// MultiByteToWideChar and WideCharToMultiByte already substitute U+FFFD for invalid input.
inline std::basic_string<OLECHAR> Utf8ToUtf16(std::string_view utf8) noexcept try {
    if (utf8.empty() || utf8.size() > INT_MAX) {
        return {};
    }
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::basic_string<OLECHAR> out(static_cast<size_t>(n), OLECHAR{});
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
} catch (...) {
    return {};
}

inline std::string Utf16ToUtf8(std::basic_string_view<OLECHAR> utf16) noexcept try {
    if (utf16.empty() || utf16.size() > INT_MAX) {
        return {};
    }
    const OLECHAR* in = utf16.data();
    const int size = static_cast<int>(utf16.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, in, size, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, in, size, out.data(), n, nullptr, nullptr);
    return out;
} catch (...) {
    return {};
}

#else

// Defined in libcomrt over GLib.
__attribute__((visibility("default"))) std::u16string Utf8ToUtf16(std::string_view utf8) noexcept;
__attribute__((visibility("default"))) std::string Utf16ToUtf8(std::u16string_view utf16) noexcept;

// The system's own text (names, paths, arguments): UTF-8 by convention, but any bytes. Each byte
// that is not part of valid UTF-8 becomes the lone surrogate U+DC00 + byte (U+DC80-U+DCFF), and
// such a surrogate becomes its byte again, so that every name comes back as the same bytes. Other
// unpaired surrogates become U+FFFD, as in Utf16ToUtf8. Escapes that happen to spell valid UTF-8
// become that text: U+DCC3 U+DCA9 names the same file as U+00E9.
__attribute__((visibility("default"))) std::u16string SystemToUtf16(std::string_view text) noexcept;
__attribute__((visibility("default"))) std::string
Utf16ToSystem(std::u16string_view utf16) noexcept;

#endif

} // namespace comrt
