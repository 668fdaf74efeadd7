#include "platform/name_case.h"

#include <glib.h>

namespace wex::platform {

namespace {

constexpr uint64_t kFnvOffset = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;
// Marks a byte that is no UTF-8 in the folded sequence: it stands for itself.
constexpr uint32_t kRawByte = 0x80000000u;

uint32_t FoldLetter(uint32_t c) {
    if (c < 0x80) {
        return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
    }
    // Lower case of upper case: the simple folding of every letter, final sigma, long s and the
    // Kelvin sign meeting their plain letters.
    return g_unichar_tolower(g_unichar_toupper(static_cast<gunichar>(c)));
}

// Reads one folded character of a UTF-8 name.
class Utf8Folds {
public:
    explicit Utf8Folds(std::string_view text) : text_(text) {}
    bool Next(uint32_t& out) {
        if (at_ >= text_.size()) {
            return false;
        }
        const auto first = static_cast<unsigned char>(text_[at_]);
        if (first < 0x80) {
            ++at_;
            out = FoldLetter(first);
            return true;
        }
        const gunichar c =
            g_utf8_get_char_validated(text_.data() + at_, static_cast<gssize>(text_.size() - at_));
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2)) {
            ++at_;
            out = kRawByte | first;
            return true;
        }
        at_ += static_cast<size_t>(g_utf8_skip[first]);
        out = FoldLetter(c);
        return true;
    }

private:
    std::string_view text_;
    size_t at_ = 0;
};

// Reads one folded character of a UTF-16 text; a lone surrogate stands for itself.
class Utf16Folds {
public:
    explicit Utf16Folds(std::basic_string_view<TextUnit> text) : text_(text) {}
    bool Next(uint32_t& out) {
        if (at_ >= text_.size()) {
            return false;
        }
        uint32_t c = text_[at_++];
        if (c >= 0xD800 && c < 0xDC00 && at_ < text_.size() && text_[at_] >= 0xDC00 &&
            text_[at_] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text_[at_++] - 0xDC00u);
        } else if (c >= 0xD800 && c < 0xE000) {
            out = kRawByte | c;
            return true;
        }
        out = FoldLetter(c);
        return true;
    }

private:
    std::basic_string_view<TextUnit> text_;
    size_t at_ = 0;
};

template <class Folds, class Text>
bool EqualFolded(Text a, Text b) {
    Folds fa(a);
    Folds fb(b);
    uint32_t ca = 0;
    uint32_t cb = 0;
    for (;;) {
        const bool moreA = fa.Next(ca);
        const bool moreB = fb.Next(cb);
        if (!moreA || !moreB) {
            return moreA == moreB;
        }
        if (ca != cb) {
            return false;
        }
    }
}

bool IsAscii(std::string_view text) {
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

char AsciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool NamesEqualIgnoringCase(std::string_view a, std::string_view b) {
    // Most names are ASCII: compared without decoding.
    if (IsAscii(a) && IsAscii(b)) {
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
    return EqualFolded<Utf8Folds>(a, b);
}

uint32_t FoldedNameHash(std::string_view name) {
    uint64_t h = kFnvOffset;
    Utf8Folds folds(name);
    for (uint32_t c = 0; folds.Next(c);) {
        h = (h ^ c) * kFnvPrime;
    }
    return static_cast<uint32_t>(h ^ (h >> 32));
}

bool TextsEqualIgnoringCase(std::basic_string_view<TextUnit> a,
                            std::basic_string_view<TextUnit> b) {
    return EqualFolded<Utf16Folds>(a, b);
}

} // namespace wex::platform
