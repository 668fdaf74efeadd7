// A full text listing of a type library through ITypeLib/ITypeInfo: one line per attribute of the
// library, of each type description and of each member, so that two libraries can be compared
// line by line.
#pragma once

#include <comrt/ole.h>

#include <string>
#include <vector>

namespace wex::test {

// What the system's type-library reader adds to the stored flags or leaves out of them (as
// measured with Wine's oleaut32); comrt reports the flags as stored.
#ifdef _WIN32
inline constexpr WORD kLibFlagsAddedOnLoad = LIBFLAG_FHASDISKIMAGE;
// The dispatch view of a dual interface, where the automation flag has no meaning.
inline constexpr WORD kFlagsLeftOutOfDualDispatchView = TYPEFLAG_FOLEAUTOMATION;
#else
inline constexpr WORD kLibFlagsAddedOnLoad = 0;
inline constexpr WORD kFlagsLeftOutOfDualDispatchView = 0;
#endif

std::string Utf8(const OLECHAR* text);
std::string GuidString(REFGUID guid);

// "BSTR", "VARIANT_BOOL*", "wxmNOTIFY_FLAGS*", "_ChangedFileInfo**", ...
std::string TypeDescText(ITypeInfo* info, const TYPEDESC& desc);

// Type descriptions are listed by name, so that a reordering shows only in the "order" line.
std::vector<std::string> ListTypeLib(ITypeLib* library);

} // namespace wex::test
