// Registry names of type-library registration: TypeLib\{libid}\{major.minor}\{lcid}\{platform}
// and Interface\{iid}. Versions and locales are hexadecimal, as on Windows.
#pragma once

#include <comrt/ole.h>

#include <string>
#include <string_view>

namespace comrt::typelib {

std::u16string GuidText(REFGUID guid);
std::u16string HexText(ULONG value);
std::u16string VersionText(WORD major, WORD minor);
// "win32" for SYS_WIN32 and so on; empty for an unknown kind.
std::u16string PlatformKey(SYSKIND syskind);
std::u16string TypeLibKey(REFGUID libid);
std::u16string InterfaceKey(REFIID iid);

LSTATUS SetString(HKEY key, const char16_t* name, std::u16string_view value);
bool QueryString(HKEY key, const char16_t* name, std::u16string& value);
// The default value of HKEY_CLASSES_ROOT\path.
bool QueryDefault(const std::u16string& path, std::u16string& value);
bool HasSubkeys(const std::u16string& path);

// The registered path of a library: the exact version, else the highest minor version of the
// same major version that is not older; the given locale, else the neutral one.
HRESULT FindRegisteredPath(REFGUID libid, WORD major, WORD minor, LCID lcid, std::u16string& path);

} // namespace comrt::typelib
