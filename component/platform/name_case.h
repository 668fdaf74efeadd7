// Names and texts compared without regard to letter case, by one rule on each system, and a
// hash that agrees with that comparison for the engine's indexes over file lists. On POSIX the
// rule is Unicode's simple case folding, letter by letter; on Windows it is the system's own
// ordinal comparison that ignores case, as its file systems use.
#pragma once

#include <cstdint>
#include <string_view>

namespace wex::platform {

// The code unit of the interface's UTF-16 texts (OLECHAR) on each system.
#ifdef _WIN32
using TextUnit = wchar_t;
#else
using TextUnit = char16_t;
#endif

// Whether two names in the system's narrow text differ at most in letter case. Bytes that are not
// text in that encoding are no letters and must match exactly.
bool NamesEqualIgnoringCase(std::string_view a, std::string_view b);

// Equal for any two names that NamesEqualIgnoringCase finds equal.
uint32_t FoldedNameHash(std::string_view name);

bool TextsEqualIgnoringCase(std::basic_string_view<TextUnit> a, std::basic_string_view<TextUnit> b);

} // namespace wex::platform
