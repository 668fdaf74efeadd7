// Texts between Qt and the interface: both are UTF-16, whichever character type OLECHAR is.
#pragma once

#include <comrt/cpp/bstr.h>
#include <comrt/ole.h>

#include <QString>

namespace client {

static_assert(sizeof(OLECHAR) == sizeof(char16_t), "interface texts are UTF-16");

inline QString FromOle(const OLECHAR* text, UINT length) {
    return text ? QString::fromUtf16(reinterpret_cast<const char16_t*>(text),
                                     static_cast<qsizetype>(length))
                : QString();
}

inline QString FromBstr(BSTR text) {
    return FromOle(text, SysStringLen(text));
}

inline comrt::Bstr ToBstr(const QString& text) {
    return comrt::Bstr(reinterpret_cast<const OLECHAR*>(text.utf16()),
                       static_cast<UINT>(text.size()));
}

} // namespace client
