// A full text listing of a type library through ITypeLib/ITypeInfo: one line per attribute of the
// library, of each type description and of each member, so that two libraries can be compared
// line by line.
#pragma once

#include <comrt/ole.h>

#include <string>
#include <vector>

namespace wex::test {

std::string Utf8(const OLECHAR* text);
std::string GuidString(REFGUID guid);

// "BSTR", "VARIANT_BOOL*", "wxmNOTIFY_FLAGS*", "_ChangedFileInfo**", ...
std::string TypeDescText(ITypeInfo* info, const TYPEDESC& desc);

// Type descriptions are listed by name, so that a reordering shows only in the "order" line.
std::vector<std::string> ListTypeLib(ITypeLib* library);

} // namespace wex::test
