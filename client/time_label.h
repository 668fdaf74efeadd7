// How the result window shows one of a record's three times.
#pragma once

#include <comrt/ole.h>

#include <QString>

namespace client {

// A time text unchanged; a null time (no time could be formed) as the empty text, so that the
// window still opens and shows the rest of the change.
QString TimeLabelText(const VARIANT& time);

} // namespace client
