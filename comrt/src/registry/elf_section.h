// Reading one named section out of an ELF file, checked against the file's size at every step so
// that a truncated or garbage file gives a failure and never a read past its end.
#pragma once

#include <comrt/ole.h>

#include <string>
#include <vector>

namespace comrt::resources {

enum class SectionRead { Found, Missing, NotElf, Unreadable };

SectionRead ReadElfSection(const std::string& path, const std::string& name,
                           std::vector<BYTE>& bytes);

} // namespace comrt::resources
