#include "watcher/name_case.h"

#include <comrt/cpp/utf.h>

#include <limits>
#include <locale>
#include <optional>
#include <stdexcept>
#include <string>

namespace wex {

namespace {

bool IsAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool IsAscii(std::basic_string_view<OLECHAR> text) {
    for (const OLECHAR c : text) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

template <class Char>
Char AsciiLower(Char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}

template <class Char>
bool EqualIgnoringAsciiCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

// Letters fold through the C++ library's wide-character case tables of a UTF-8 locale: lower case
// of upper case, so that variants such as final sigma, long s or the Kelvin sign meet their plain
// letters. Without such a locale only ASCII letters fold.
const std::ctype<wchar_t>* WideCase() {
    static const std::optional<std::locale> locale = []() -> std::optional<std::locale> {
        for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8", ""}) {
            try {
                return std::locale(name);
            } catch (const std::runtime_error&) {
            }
        }
        return std::nullopt;
    }();
    static const std::ctype<wchar_t>* const facet =
        locale ? &std::use_facet<std::ctype<wchar_t>>(*locale) : nullptr;
    return facet;
}

char32_t FoldLetter(char32_t c) {
    const std::ctype<wchar_t>* wide = WideCase();
    if (c < 0x80 || wide == nullptr ||
        c > static_cast<char32_t>(std::numeric_limits<wchar_t>::max())) {
        return AsciiLower(c);
    }
    const wchar_t w = static_cast<wchar_t>(c);
    return static_cast<char32_t>(wide->tolower(wide->toupper(w)));
}

void AppendUtf16(std::basic_string<OLECHAR>& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<OLECHAR>(c));
    } else {
        c -= 0x10000;
        out.push_back(static_cast<OLECHAR>(0xD800 + (c >> 10)));
        out.push_back(static_cast<OLECHAR>(0xDC00 + (c & 0x3FF)));
    }
}

std::basic_string<OLECHAR> CaseFold(std::basic_string_view<OLECHAR> text) {
    std::basic_string<OLECHAR> out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        AppendUtf16(out, FoldLetter(c));
    }
    return out;
}

// The fold of a UTF-8 name, in UTF-8; ASCII letters fold to lower case, so a folded name can be
// compared with an ASCII one under EqualIgnoringAsciiCase. A name that is not valid UTF-8 has no
// fold and stands for itself: its undecodable bytes are not letters.
std::optional<std::string> CaseFold(std::string_view utf8) {
    const std::basic_string<OLECHAR> wide = comrt::Utf8ToUtf16(utf8);
    if (comrt::Utf16ToUtf8(wide) != utf8) {
        return std::nullopt;
    }
    return comrt::Utf16ToUtf8(CaseFold(std::basic_string_view<OLECHAR>(wide)));
}

// 64-bit FNV-1a over ASCII-lowered bytes, so that it agrees with EqualIgnoringAsciiCase.
uint32_t HashFolded(std::string_view text) {
    uint64_t h = 14695981039346656037ull;
    for (const char c : text) {
        h = (h ^ static_cast<unsigned char>(AsciiLower(c))) * 1099511628211ull;
    }
    return static_cast<uint32_t>(h ^ (h >> 32));
}

} // namespace

bool TextsEqualIgnoringCase(std::basic_string_view<OLECHAR> a, std::basic_string_view<OLECHAR> b) {
    if (IsAscii(a) && IsAscii(b)) {
        return EqualIgnoringAsciiCase(a, b);
    }
    return CaseFold(a) == CaseFold(b);
}

bool NamesEqualIgnoringCase(std::string_view a, std::string_view b) {
    if (IsAscii(a) && IsAscii(b)) {
        return EqualIgnoringAsciiCase(a, b);
    }
    const std::optional<std::string> fa = CaseFold(a);
    const std::optional<std::string> fb = CaseFold(b);
    return EqualIgnoringAsciiCase(fa ? std::string_view(*fa) : a, fb ? std::string_view(*fb) : b);
}

uint32_t FoldedNameHash(std::string_view name) {
    if (IsAscii(name)) {
        return HashFolded(name);
    }
    const std::optional<std::string> fold = CaseFold(name);
    return HashFolded(fold ? std::string_view(*fold) : name);
}

} // namespace wex
