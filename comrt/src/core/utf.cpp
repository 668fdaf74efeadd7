// UTF-8 <-> UTF-16 over GLib. GLib's converters stop at a NUL and reject invalid input, so the
// text is converted in valid, NUL-free pieces and what lies between them is handled here.
#include <comrt/cpp/utf.h>

#include <glib.h>

namespace comrt {

namespace {

constexpr char16_t kReplacement = u'\uFFFD';
// A stray byte b travels as the lone surrogate kEscapeBase + b (U+DC80-U+DCFF).
constexpr char16_t kEscapeBase = 0xDC00;
constexpr char16_t kFirstEscape = kEscapeBase + 0x80;
constexpr char16_t kLastEscape = kEscapeBase + 0xFF;

enum class Stray { Replace, Escape };

// piece is valid UTF-8 without a NUL.
void AppendValidUtf8Piece(std::u16string& out, const char* piece, size_t length) {
    glong written = 0;
    gunichar2* utf16 =
        g_utf8_to_utf16(piece, static_cast<glong>(length), nullptr, &written, nullptr);
    if (utf16 != nullptr) {
        out.append(reinterpret_cast<const char16_t*>(utf16), static_cast<size_t>(written));
    }
    g_free(utf16);
}

// piece holds no NUL and only paired surrogates.
void AppendValidUtf16Piece(std::string& out, const char16_t* piece, size_t length) {
    glong written = 0;
    gchar* utf8 = g_utf16_to_utf8(reinterpret_cast<const gunichar2*>(piece),
                                  static_cast<glong>(length), nullptr, &written, nullptr);
    if (utf8 != nullptr) {
        out.append(utf8, static_cast<size_t>(written));
    }
    g_free(utf8);
}

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Every byte that is not part of a valid sequence is one stray byte: a truncated or overlong
// sequence, an encoded surrogate, a byte that no sequence starts with.
std::u16string Decode(std::string_view utf8, Stray stray) {
    std::u16string out;
    out.reserve(utf8.size());
    const char* p = utf8.data();
    const char* const end = p + utf8.size();
    while (p < end) {
        const gchar* validEnd = p;
        // Stops at a NUL as well as at a stray byte.
        g_utf8_validate(p, end - p, &validEnd);
        if (validEnd > p) {
            AppendValidUtf8Piece(out, p, static_cast<size_t>(validEnd - p));
        }
        p = validEnd;
        if (p == end) {
            break;
        }
        const auto byte = static_cast<unsigned char>(*p++);
        if (byte == 0) {
            out.push_back(u'\0');
        } else if (stray == Stray::Escape) {
            out.push_back(static_cast<char16_t>(kEscapeBase + byte));
        } else {
            out.push_back(kReplacement);
        }
    }
    return out;
}

std::string Encode(std::u16string_view utf16, Stray stray) {
    std::string out;
    out.reserve(utf16.size());
    std::u16string piece;
    auto flush = [&] {
        if (!piece.empty()) {
            AppendValidUtf16Piece(out, piece.data(), piece.size());
            piece.clear();
        }
    };
    for (size_t i = 0; i < utf16.size(); ++i) {
        const char16_t c = utf16[i];
        if (c == u'\0') {
            flush();
            out.push_back('\0');
        } else if (IsHighSurrogate(c) && i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) {
            piece.push_back(c);
            piece.push_back(utf16[++i]);
        } else if (stray == Stray::Escape && c >= kFirstEscape && c <= kLastEscape) {
            flush();
            out.push_back(static_cast<char>(c - kEscapeBase));
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            piece.push_back(kReplacement);
        } else {
            piece.push_back(c);
        }
    }
    flush();
    return out;
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) noexcept try {
    return Decode(utf8, Stray::Replace);
} catch (...) {
    return {};
}

std::string Utf16ToUtf8(std::u16string_view utf16) noexcept try {
    return Encode(utf16, Stray::Replace);
} catch (...) {
    return {};
}

std::u16string SystemToUtf16(std::string_view text) noexcept try {
    return Decode(text, Stray::Escape);
} catch (...) {
    return {};
}

std::string Utf16ToSystem(std::u16string_view utf16) noexcept try {
    return Encode(utf16, Stray::Escape);
} catch (...) {
    return {};
}

} // namespace comrt
