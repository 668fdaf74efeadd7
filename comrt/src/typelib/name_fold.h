// Member and type names match without regard to letter case, as automation clients expect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace comrt::typelib {

// Writes the case-folded form of name into out, reusing out's storage.
void FoldName(std::u16string_view name, std::u16string& out);

// The hash of a folded name that the name indexes use.
inline size_t HashFoldedName(std::u16string_view folded) {
    uint64_t h = 14695981039346656037ull;
    for (const char16_t c : folded) {
        h = (h ^ c) * 1099511628211ull;
    }
    return static_cast<size_t>(h);
}

// A folded name with its hash, so that a lookup reads the caller's text once.
struct FoldedName {
    std::u16string_view text;
    size_t hash = 0;
};

// Folds an ASCII name, ended by a NUL, into buffer (capacity characters) and hashes it in the same
// pass; an empty text when the name is not ASCII or does not fit, and the caller folds it the
// long way.
FoldedName FoldAsciiInto(const char16_t* name, char16_t* buffer, size_t capacity);

bool NamesEqual(std::u16string_view a, std::u16string_view b);

} // namespace comrt::typelib
