// Reading class registrations. A lookup tries the user's HKEY_CURRENT_USER\Software\Classes
// first and then the machine's HKEY_LOCAL_MACHINE\Software\Classes, value by value, as Windows'
// merged view does for reading.
#pragma once

#include <comrt/ole.h>

#include <string>

namespace comrt::classes {

// The string value `value` (empty: the default value) of the class key `subKey`. Returns
// ERROR_FILE_NOT_FOUND when neither view has it.
LSTATUS ReadString(const std::u16string& subKey, const std::u16string& value, std::u16string& out);

// "{xxxxxxxx-...}" for a class identifier.
std::u16string GuidText(REFGUID guid);

} // namespace comrt::classes
