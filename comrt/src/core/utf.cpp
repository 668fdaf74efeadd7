// UTF-8 <-> UTF-16 over GLib. GLib's converters stop at a NUL and reject invalid input, so the
// text is converted in NUL-free pieces after invalid input has been replaced by U+FFFD.
#include <comrt/cpp/utf.h>

#include <glib.h>

#include <cstring>

namespace comrt {

namespace {

void AppendValidUtf8Piece(std::u16string& out, const char* piece, size_t length) {
    gchar* valid = g_utf8_make_valid(piece, static_cast<gssize>(length));
    glong written = 0;
    gunichar2* utf16 = g_utf8_to_utf16(valid, -1, nullptr, &written, nullptr);
    if (utf16 != nullptr) {
        out.append(reinterpret_cast<const char16_t*>(utf16), static_cast<size_t>(written));
    }
    g_free(utf16);
    g_free(valid);
}

bool IsHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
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

} // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) noexcept try {
    std::u16string out;
    if (utf8.empty()) {
        return out;
    }
    out.reserve(utf8.size());
    size_t start = 0;
    while (start <= utf8.size()) {
        const void* nul = std::memchr(utf8.data() + start, '\0', utf8.size() - start);
        const size_t end = nul == nullptr
                               ? utf8.size()
                               : static_cast<size_t>(static_cast<const char*>(nul) - utf8.data());
        if (end > start) {
            AppendValidUtf8Piece(out, utf8.data() + start, end - start);
        }
        if (nul == nullptr) {
            break;
        }
        out.push_back(u'\0');
        start = end + 1;
    }
    return out;
} catch (...) {
    return {};
}

std::string Utf16ToUtf8(std::u16string_view utf16) noexcept try {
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
        } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
            piece.push_back(u'\uFFFD');
        } else {
            piece.push_back(c);
        }
    }
    flush();
    return out;
} catch (...) {
    return {};
}

} // namespace comrt
