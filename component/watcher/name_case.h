// Names and texts compared without regard to letter case, and a hash that agrees with that
// comparison, for the indexes over file lists.
#pragma once

#include <comrt/ole.h>

#include <cstdint>
#include <string_view>

namespace wex {

// Whether two UTF-8 names differ at most in letter case. A name that is not valid UTF-8 has no
// fold: its undecodable bytes are not letters and must match exactly.
bool NamesEqualIgnoringCase(std::string_view a, std::string_view b);

// Equal for any two names that NamesEqualIgnoringCase finds equal.
uint32_t FoldedNameHash(std::string_view name);

bool TextsEqualIgnoringCase(std::basic_string_view<OLECHAR> a, std::basic_string_view<OLECHAR> b);

} // namespace wex
