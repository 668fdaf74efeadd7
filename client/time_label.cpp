/*
 * Turns a time VARIANT into display text, giving an empty string for whatever cannot be converted.
 */
#include "time_label.h"

#include "ole_text.h"

#include <comrt/cpp/variant.h>

namespace client {

QString TimeLabelText(const VARIANT& time) {
    if (time.vt == VT_BSTR) {
        return FromBstr(time.bstrVal);
    }
    if (time.vt == VT_NULL || time.vt == VT_EMPTY) {
        return {};
    }
    comrt::Variant text;
    if (FAILED(VariantChangeType(text.get(), &time, 0, VT_BSTR)) || text->vt != VT_BSTR) {
        return {};
    }
    // The text is VT_BSTR here, so this recurses only once.
    return TimeLabelText(*text.get());
}

} // namespace client
