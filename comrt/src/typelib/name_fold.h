// Member and type names match without regard to letter case, as automation clients expect.
#pragma once

#include <string>
#include <string_view>

namespace comrt::typelib {

// Writes the case-folded form of name into out, reusing out's storage.
void FoldName(std::u16string_view name, std::u16string& out);

bool NamesEqual(std::u16string_view a, std::u16string_view b);

} // namespace comrt::typelib
