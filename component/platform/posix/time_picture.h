// Win32 format pictures for dates ("dd.MM.yyyy") and times ("HH:mm:ss").
#pragma once

#include "platform/kernel32.h"

#include <locale.h>
#include <string>

namespace wex::platform::posix {

enum class PicturePart { Date, Time };

// Expands the elements of one part; letters of the other part, and text in single quotes, stand
// as they are. Day and month names and the AM/PM marks come from `loc` (null: the C locale).
std::string ExpandPicture(PicturePart part, const char* picture, const SYSTEMTIME& st,
                          locale_t loc);

} // namespace wex::platform::posix
