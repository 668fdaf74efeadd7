/*
 * Makes names comparable regardless of letter case, with a direct path for ASCII and a slower one
 * through UTF-8 and GLib's case folding.
 */
#include "typelib/name_fold.h"

#include <comrt/cpp/utf.h>

#include <glib.h>

#include <algorithm>

namespace comrt::typelib {

namespace {

bool IsAscii(std::u16string_view text) {
    return std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; });
}

char16_t FoldAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

} // namespace

void FoldName(std::u16string_view name, std::u16string& out) {
    // Identifiers are nearly always ASCII; only the rest pays for the full Unicode fold.
    if (IsAscii(name)) {
        out.resize(name.size());
        std::transform(name.begin(), name.end(), out.begin(), FoldAscii);
        return;
    }
    const std::string utf8 = Utf16ToUtf8(name);
    gchar* folded = g_utf8_casefold(utf8.data(), static_cast<gssize>(utf8.size()));
    out = Utf8ToUtf16(folded ? folded : "");
    g_free(folded);
}

// The hash must stay the same computation as HashFoldedName, since callers mix the two for one
// index. An empty name also gives an empty text, so the caller has to tell it from a refusal.
FoldedName FoldAsciiInto(const char16_t* name, char16_t* buffer, size_t capacity) {
    uint64_t h = 14695981039346656037ull;
    size_t n = 0;
    for (; name[n] != u'\0'; ++n) {
        const char16_t c = name[n];
        // The NUL is tested first, so a name of exactly capacity characters still fits; the buffer
        // gets no terminator.
        if (n == capacity || c >= 0x80) {
            return {};
        }
        const char16_t folded = FoldAscii(c);
        buffer[n] = folded;
        h = (h ^ folded) * 1099511628211ull;
    }
    return {{buffer, n}, static_cast<size_t>(h)};
}

bool NamesEqual(std::u16string_view a, std::u16string_view b) {
    // Both must be ASCII for the short way: the Kelvin sign U+212A folds to a plain k, so a mixed
    // pair can still match.
    if (IsAscii(a) && IsAscii(b)) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(),
                          [](char16_t x, char16_t y) { return FoldAscii(x) == FoldAscii(y); });
    }
    std::u16string fa;
    std::u16string fb;
    FoldName(a, fa);
    FoldName(b, fb);
    return fa == fb;
}

} // namespace comrt::typelib
