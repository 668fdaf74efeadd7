// Member and type names match without regard to letter case, as automation clients expect.
#pragma once

#include <string>
#include <string_view>

namespace comrt::typelib {

// Writes the case-folded form of name into out, reusing out's storage.
void FoldName(std::u16string_view name, std::u16string& out);

// Folds an ASCII name into buffer (capacity characters) and returns the view of it; returns an
// empty view when the name is not ASCII or does not fit, and the caller folds it the long way.
std::u16string_view FoldAsciiInto(std::u16string_view name, char16_t* buffer, size_t capacity);

bool NamesEqual(std::u16string_view a, std::u16string_view b);

} // namespace comrt::typelib
