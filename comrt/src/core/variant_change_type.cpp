// VariantChangeType(Ex) for the automation types. Text is read and written in the invariant
// form ("." as the decimal separator, no thousands separators) whatever the LCID; what this file
// does not convert (VT_DATE to or from text, VT_CY, VT_DATE and VT_DECIMAL targets) gives
// DISP_E_TYPEMISMATCH.
#include "core/variant_types.h"

#include <comrt/api.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>

using comrt::core::DereferenceVariant;
using comrt::core::IsManagedVariantType;
using comrt::core::IsValidVariantType;

namespace {

// Converts a VARIANT to another type in two stages: ToNumber brings a numeric, boolean or text
// source into a Number, and a writer for the target checks the range and stores it. The 128-bit
// integer holds every signed and unsigned 64-bit value, so one range check serves all integer
// targets. Convert picks the route and sets the type tag last; objects detour through their
// default member and come back into Convert once. VariantChangeTypeEx wraps this with validation,
// dereferencing and the final swap into the destination.
__extension__ typedef __int128 Wide;

// A numeric value on its way between two types.
struct Number {
    // Tells which member counts: r when true, i when false. Integers stay out of the double
    // because it is exact only up to 2^53.
    bool real = false;
    double r = 0;
    Wide i = 0;
    bool fromBool = false; // VARIANT_TRUE becomes all ones in an unsigned target
    bool single = false;   // a VT_R4 source prints with 7 digits
};

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t';
}

// The result points into the BSTR and is usable only while that string lives. A null BSTR gives an
// empty view, in line with its length of 0.
std::u16string_view Trimmed(BSTR b) {
    std::u16string_view s(b ? b : u"", SysStringLen(b));
    while (!s.empty() && IsSpace(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsSpace(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Only s is folded to lower case, so ascii must be passed in lower case already.
bool EqualsIgnoringCase(std::u16string_view s, std::string_view ascii) {
    if (s.size() != ascii.size()) {
        return false;
    }
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t c = s[i];
        if (c >= u'A' && c <= u'Z') {
            c = static_cast<char16_t>(c - u'A' + u'a');
        }
        if (c != static_cast<unsigned char>(ascii[i])) {
            return false;
        }
    }
    return true;
}

// "&H1F" and "&O17": the radix prefixes of automation number text.
HRESULT ParseRadix(std::u16string_view digits, unsigned radix, Number* out) {
    // 22 digits is the length of the largest 64-bit value in octal; longer text is refused even
    // when the extra digits are leading zeros.
    if (digits.empty() || digits.size() > 22) {
        return DISP_E_TYPEMISMATCH;
    }
    uint64_t value = 0;
    for (char16_t c : digits) {
        unsigned d = 0;
        if (c >= u'0' && c <= u'9') {
            d = static_cast<unsigned>(c - u'0');
        } else if (c >= u'a' && c <= u'f') {
            d = static_cast<unsigned>(c - u'a' + 10);
        } else if (c >= u'A' && c <= u'F') {
            d = static_cast<unsigned>(c - u'A' + 10);
        } else {
            return DISP_E_TYPEMISMATCH;
        }
        if (d >= radix) {
            return DISP_E_TYPEMISMATCH;
        }
        // Tests before multiplying, since the product would wrap unnoticed. In radix 16 with d =
        // 15 the limit is 2^60 - 1, the largest value that still has room for one more digit.
        if (value > (UINT64_MAX - d) / radix) {
            return DISP_E_OVERFLOW;
        }
        value = value * radix + d;
    }
    out->i = value;
    return S_OK;
}

HRESULT ParseNumber(BSTR text, Number* out) {
    std::u16string_view s = Trimmed(text);
    if (s.size() > 2 && s[0] == u'&' && (s[1] == u'H' || s[1] == u'h')) {
        return ParseRadix(s.substr(2), 16, out);
    }
    if (s.size() > 2 && s[0] == u'&' && (s[1] == u'O' || s[1] == u'o')) {
        return ParseRadix(s.substr(2), 8, out);
    }
    char buffer[128];
    // After this test the text has at most 127 characters, so the copy loop below cannot run past
    // the buffer.
    if (s.empty() || s.size() >= sizeof buffer) {
        return DISP_E_TYPEMISMATCH;
    }
    bool negative = false;
    // The sign is taken off here because from_chars accepts no leading plus, and no minus for an
    // unsigned value. It is put back on the result.
    if (s.front() == u'-' || s.front() == u'+') {
        negative = s.front() == u'-';
        s.remove_prefix(1);
    }
    // The grammar: digits [. digits] [e [sign] digits], with a digit in the mantissa.
    size_t n = 0;
    size_t mantissaDigits = 0;
    size_t exponentDigits = 0;
    bool point = false;
    bool exponent = false;
    bool integral = true;
    for (size_t k = 0; k < s.size(); ++k) {
        const char16_t c = s[k];
        if (c >= u'0' && c <= u'9') {
            // Digits are counted separately on each side of the exponent mark, so that "." and
            // "1e" can be refused after the loop while ".5" and "1." pass.
            ++(exponent ? exponentDigits : mantissaDigits);
        } else if (c == u'.' && !point && !exponent) {
            point = true;
            integral = false;
        } else if ((c == u'e' || c == u'E') && !exponent && mantissaDigits > 0) {
            exponent = true;
            integral = false;
        } else if ((c == u'+' || c == u'-') && exponent && k > 0 &&
                   (s[k - 1] == u'e' || s[k - 1] == u'E')) {
        } else {
            return DISP_E_TYPEMISMATCH;
        }
        buffer[n++] = static_cast<char>(c);
    }
    if (mantissaDigits == 0 || (exponent && exponentDigits == 0)) {
        return DISP_E_TYPEMISMATCH;
    }
    // Whole numbers are read as integers to stay exact: "9007199254740993" would lose its last
    // digit as a double. One that does not fit 64 bits falls through to the floating-point read.
    if (integral) {
        uint64_t value = 0;
        const auto [end, ec] = std::from_chars(buffer, buffer + n, value);
        if (ec == std::errc() && end == buffer + n) {
            out->i = negative ? -Wide{value} : Wide{value};
            return S_OK;
        }
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(buffer, buffer + n, value);
    if (ec == std::errc::result_out_of_range) {
        return DISP_E_OVERFLOW;
    }
    if (ec != std::errc() || end != buffer + n) {
        return DISP_E_TYPEMISMATCH;
    }
    out->real = true;
    out->r = negative ? -value : value;
    return S_OK;
}

double DecimalValue(const DECIMAL& d) {
    // The 96-bit integer is Hi32 * 2^64 + Lo64, and scale says how many of its decimal digits
    // follow the point: Lo64 = 12345 with scale 2 gives 123.45. The result is rounded to double
    // precision.
    double v = static_cast<double>(d.Hi32) * 18446744073709551616.0 + static_cast<double>(d.Lo64);
    v /= std::pow(10.0, d.scale);
    return (d.sign & 0x80) != 0 ? -v : v;
}

// The numeric value of a by-value source, for a numeric or boolean target.
HRESULT ToNumber(const VARIANT& v, Number* out) {
    switch (v.vt) {
    case VT_EMPTY:
        out->i = 0;
        return S_OK;
    case VT_I1:
        out->i = v.cVal;
        return S_OK;
    case VT_UI1:
        out->i = v.bVal;
        return S_OK;
    case VT_I2:
        out->i = v.iVal;
        return S_OK;
    case VT_UI2:
        out->i = v.uiVal;
        return S_OK;
    case VT_I4:
        out->i = v.lVal;
        return S_OK;
    case VT_UI4:
        out->i = v.ulVal;
        return S_OK;
    case VT_INT:
        out->i = v.intVal;
        return S_OK;
    case VT_UINT:
        out->i = v.uintVal;
        return S_OK;
    case VT_I8:
        out->i = v.llVal;
        return S_OK;
    case VT_UI8:
        out->i = v.ullVal;
        return S_OK;
    case VT_BOOL:
        out->i = v.boolVal;
        out->fromBool = true;
        return S_OK;
    case VT_R4:
        out->real = true;
        out->single = true;
        out->r = v.fltVal;
        return S_OK;
    case VT_R8:
    case VT_DATE:
        out->real = true;
        out->r = v.vt == VT_R8 ? v.dblVal : v.date;
        return S_OK;
    case VT_CY:
        out->real = true;
        // Currency is stored as a count of ten-thousandths, so 12500 becomes 1.25.
        out->r = static_cast<double>(v.cyVal.int64) / 10000.0;
        return S_OK;
    case VT_DECIMAL:
        out->real = true;
        out->r = DecimalValue(v.decVal);
        return S_OK;
    case VT_BSTR:
        return ParseNumber(v.bstrVal, out);
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// Round half to even, as automation rounds a real into an integer.
double RoundHalfEven(double x) {
    double f = std::floor(x);
    const double fraction = x - f;
    // floor makes the fraction non-negative for negative input too, so one rule serves both signs:
    // 2.5 stays at 2, 3.5 goes to 4, and -2.5 has floor -3, which is odd, and goes to -2.
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(f, 2.0) != 0.0)) {
        f += 1.0;
    }
    return f;
}

// Rounds a real first and checks the range afterwards, so 255.4 fits VT_UI1 and 255.5 overflows,
// as it rounds to 256.
HRESULT ToIntegral(const Number& n, Wide min, Wide max, Wide* out) {
    Wide value = n.i;
    if (n.real) {
        const double r = RoundHalfEven(n.r);
        // Within this range the double converts exactly; NaN fails the comparison.
        if (!(r >= -1.0e30 && r <= 1.0e30)) {
            return DISP_E_OVERFLOW;
        }
        value = static_cast<Wide>(r);
    } else if (n.fromBool && min == 0 && value == -1) {
        // min == 0 marks an unsigned target. VARIANT_TRUE is -1 and would otherwise overflow
        // there; it becomes 255 in VT_UI1. The text "-1" does not set fromBool and does overflow.
        value = max;
    }
    if (value < min || value > max) {
        return DISP_E_OVERFLOW;
    }
    *out = value;
    return S_OK;
}

double RealOf(const Number& n) {
    return n.real ? n.r : static_cast<double>(n.i);
}

HRESULT ToBool(const VARIANT& v, VARIANT_BOOL* out) {
    // The words are tried first. Other text falls through to the number parser, so "0.0" is false,
    // "2" is true and "yes" is a type mismatch.
    if (v.vt == VT_BSTR) {
        const std::u16string_view s = Trimmed(v.bstrVal);
        if (EqualsIgnoringCase(s, "true") || EqualsIgnoringCase(s, "#true#")) {
            *out = VARIANT_TRUE;
            return S_OK;
        }
        if (EqualsIgnoringCase(s, "false") || EqualsIgnoringCase(s, "#false#")) {
            *out = VARIANT_FALSE;
            return S_OK;
        }
    }
    Number n;
    const HRESULT hr = ToNumber(v, &n);
    if (hr == DISP_E_OVERFLOW) {
        // Text for a number too large for any type is still not zero.
        *out = VARIANT_TRUE;
        return S_OK;
    }
    if (FAILED(hr)) {
        return hr;
    }
    *out = (n.real ? n.r != 0.0 : n.i != 0) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

BSTR AsciiBstr(std::string_view text) {
    // With a null source the string is allocated but not filled, so the loop must write each
    // character. A failed allocation is passed on as null for the caller to report.
    BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(text.size()));
    if (b != nullptr) {
        for (size_t k = 0; k < text.size(); ++k) {
            b[k] = static_cast<OLECHAR>(static_cast<unsigned char>(text[k]));
        }
    }
    return b;
}

HRESULT RealText(double value, int digits, BSTR* out) {
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, digits);
    if (ec != std::errc()) {
        return E_UNEXPECTED;
    }
    // to_chars writes a lower-case exponent mark, while the text form here uses a capital: 1e20
    // comes out as "1E+20".
    for (char* p = buffer; p != end; ++p) {
        if (*p == 'e') {
            *p = 'E';
        }
    }
    *out = AsciiBstr({buffer, static_cast<size_t>(end - buffer)});
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT ToText(const VARIANT& v, USHORT flags, BSTR* out) {
    switch (v.vt) {
    case VT_EMPTY:
        *out = SysAllocStringLen(u"", 0);
        return *out ? S_OK : E_OUTOFMEMORY;
    case VT_BOOL:
        if ((flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) != 0) {
            *out = AsciiBstr(v.boolVal ? "True" : "False");
        } else {
            *out = AsciiBstr(v.boolVal ? "-1" : "0");
        }
        return *out ? S_OK : E_OUTOFMEMORY;
    // ToNumber would accept a date as its day count, so without this case a date would turn into a
    // plain number in text.
    case VT_DATE:
    case VT_BSTR:
        return DISP_E_TYPEMISMATCH;
    default:
        break;
    }
    Number n;
    const HRESULT hr = ToNumber(v, &n);
    if (FAILED(hr)) {
        return hr;
    }
    if (n.real) {
        // A VT_R4 widened to double shows digits it never had: 0.1 would print as
        // 0.100000001490116 with 15 digits, but prints as 0.1 with 7.
        return RealText(n.r, n.single ? 7 : 15, out);
    }
    char buffer[48];
    std::to_chars_result r{};
    // The value is split by sign because neither 64-bit type covers both ends:
    // 18446744073709551615 passed as int64_t would print as -1.
    if (n.i < 0) {
        r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<int64_t>(n.i));
    } else {
        r = std::to_chars(buffer, buffer + sizeof buffer, static_cast<uint64_t>(n.i));
    }
    *out = AsciiBstr({buffer, static_cast<size_t>(r.ptr - buffer)});
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT ToObject(const VARIANT& v, VARTYPE vt, IUnknown** out) {
    *out = nullptr;
    switch (v.vt) {
    case VT_EMPTY:
        return S_OK;
    case VT_DISPATCH:
    case VT_UNKNOWN:
        if (v.punkVal == nullptr) {
            return S_OK;
        }
        // A successful QueryInterface adds a reference, which the result VARIANT then owns. Even
        // VT_DISPATCH to VT_UNKNOWN asks the object, so the caller gets its own IUnknown pointer.
        return v.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown,
                                         reinterpret_cast<void**>(out));
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// Also serves as Convert's test for an integer target: false means vt is not one, and min and max
// are left as they were.
bool IntegralRange(VARTYPE vt, Wide* min, Wide* max) {
    switch (vt) {
    case VT_I1:
        *min = INT8_MIN, *max = INT8_MAX;
        return true;
    case VT_UI1:
        *min = 0, *max = UINT8_MAX;
        return true;
    case VT_I2:
        *min = INT16_MIN, *max = INT16_MAX;
        return true;
    case VT_UI2:
        *min = 0, *max = UINT16_MAX;
        return true;
    case VT_I4:
    case VT_INT:
        *min = INT32_MIN, *max = INT32_MAX;
        return true;
    case VT_UI4:
    case VT_UINT:
        *min = 0, *max = UINT32_MAX;
        return true;
    case VT_I8:
        *min = INT64_MIN, *max = INT64_MAX;
        return true;
    case VT_UI8:
        *min = 0, *max = UINT64_MAX;
        return true;
    default:
        return false;
    }
}

// The casts would cut off high bits silently, so value must have passed ToIntegral with the range
// of the same vt. The type tag is left to Convert.
void StoreIntegral(VARTYPE vt, Wide value, VARIANT* out) {
    switch (vt) {
    case VT_I1:
        out->cVal = static_cast<CHAR>(value);
        break;
    case VT_UI1:
        out->bVal = static_cast<BYTE>(value);
        break;
    case VT_I2:
        out->iVal = static_cast<SHORT>(value);
        break;
    case VT_UI2:
        out->uiVal = static_cast<USHORT>(value);
        break;
    case VT_I4:
    case VT_INT:
        out->lVal = static_cast<LONG>(value);
        break;
    case VT_UI4:
    case VT_UINT:
        out->ulVal = static_cast<ULONG>(value);
        break;
    case VT_I8:
        out->llVal = static_cast<LONGLONG>(value);
        break;
    default:
        out->ullVal = static_cast<ULONGLONG>(value);
        break;
    }
}

// Declared ahead because Convert and ConvertDefaultValue call each other.
HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out);

// An object converted to a value type goes through its default member (DISPID_VALUE).
HRESULT ConvertDefaultValue(IDispatch* object, USHORT flags, VARTYPE vt, VARIANT* out) {
    if (object == nullptr || (flags & VARIANT_NOVALUEPROP) != 0) {
        return DISP_E_TYPEMISMATCH;
    }
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT value;
    VariantInit(&value);
    EXCEPINFO exception{};
    UINT argError = 0;
    HRESULT hr = object->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                &none, &value, &exception, &argError);
    // The three strings belong to the caller of Invoke, whatever it returned. The structure starts
    // zeroed, and freeing a null string does nothing.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
    if (SUCCEEDED(hr)) {
        // The added flag limits the detour to one level: if the default member yields another
        // object, its conversion to a value type is a mismatch and not a further call, so objects
        // that refer to each other cannot loop.
        hr = Convert(value, static_cast<USHORT>(flags | VARIANT_NOVALUEPROP), vt, out);
    }
    // Convert gave out its own copy or reference, so the fetched value is released on success and
    // failure alike.
    VariantClear(&value);
    return hr;
}

// src is by value; out is VT_EMPTY and receives an owned value.
HRESULT Convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out) {
    // Must come before the other tests: it lets types such as VT_DATE, VT_CY and VT_DECIMAL be
    // copied to themselves although no conversion to them exists below, and keeps VT_DISPATCH to
    // VT_DISPATCH from calling the default member.
    if (src.vt == vt) {
        return VariantCopy(out, &src);
    }
    if (vt == VT_EMPTY) {
        return S_OK;
    }
    if (vt == VT_NULL) {
        if (src.vt != VT_EMPTY) {
            return DISP_E_TYPEMISMATCH;
        }
        out->vt = VT_NULL;
        return S_OK;
    }
    // VT_UNKNOWN is left out because it wants the object itself, which ToObject supplies further
    // down.
    if (src.vt == VT_DISPATCH && vt != VT_UNKNOWN) {
        return ConvertDefaultValue(src.pdispVal, flags, vt, out);
    }
    if (src.vt == VT_ERROR || vt == VT_ERROR) {
        // An error code moves only to and from the 32-bit integers, bit for bit.
        const bool toInteger = src.vt == VT_ERROR && (vt == VT_I4 || vt == VT_UI4);
        const bool fromInteger = vt == VT_ERROR && (src.vt == VT_I4 || src.vt == VT_UI4);
        if (!toInteger && !fromInteger) {
            return DISP_E_TYPEMISMATCH;
        }
        out->scode = src.scode;
        out->vt = vt;
        return S_OK;
    }
    HRESULT hr = S_OK;
    Wide min = 0, max = 0;
    if (IntegralRange(vt, &min, &max)) {
        Number n;
        Wide value = 0;
        hr = ToNumber(src, &n);
        if (SUCCEEDED(hr)) {
            hr = ToIntegral(n, min, max, &value);
        }
        if (SUCCEEDED(hr)) {
            StoreIntegral(vt, value, out);
        }
    } else {
        switch (vt) {
        case VT_R4:
        case VT_R8: {
            Number n;
            hr = ToNumber(src, &n);
            if (SUCCEEDED(hr)) {
                const double r = RealOf(n);
                // Only a finite value can overflow here, such as 1e39. Infinity and NaN have a
                // VT_R4 form and pass through.
                if (vt == VT_R4 && std::isfinite(r) && std::fabs(r) > FLT_MAX) {
                    hr = DISP_E_OVERFLOW;
                } else if (vt == VT_R4) {
                    out->fltVal = static_cast<FLOAT>(r);
                } else {
                    out->dblVal = r;
                }
            }
            break;
        }
        case VT_BOOL:
            hr = ToBool(src, &out->boolVal);
            break;
        case VT_BSTR:
            hr = ToText(src, flags, &out->bstrVal);
            break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            hr = ToObject(src, vt, &out->punkVal);
            break;
        default:
            hr = DISP_E_TYPEMISMATCH;
            break;
        }
    }
    // The tag goes on only after the value is in place. On failure out stays VT_EMPTY, so the
    // caller's VariantClear does not treat a half-written member as a string or an object to
    // release.
    if (SUCCEEDED(hr)) {
        out->vt = vt;
    }
    return hr;
}

} // namespace

STDAPI VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID, USHORT wFlags,
                           VARTYPE vt) {
    if (pvargDest == nullptr || pvarSrc == nullptr) {
        return E_INVALIDARG;
    }
    // The destination's type is checked up front because VariantClear refuses an unmanaged one;
    // otherwise that would show only after the conversion, and perhaps a call into an object, had
    // been done.
    if (!IsManagedVariantType(pvarSrc->vt) || !IsManagedVariantType(pvargDest->vt) ||
        !IsValidVariantType(vt) || (vt & (VT_BYREF | VT_ARRAY)) != 0 || vt == VT_RECORD) {
        return DISP_E_BADVARTYPE;
    }
    // A plain bitwise view that owns nothing: it shares strings and objects with the source, so it
    // must not be cleared.
    VARIANT view = *pvarSrc;
    if ((pvarSrc->vt & VT_BYREF) != 0) {
        const HRESULT hr = DereferenceVariant(*pvarSrc, &view);
        if (FAILED(hr)) {
            return hr;
        }
        if (!IsManagedVariantType(view.vt)) {
            return DISP_E_BADVARTYPE;
        }
    }
    // Built aside, so that the destination may be the source: it is cleared only on success.
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = Convert(view, wFlags, vt, &result);
    if (FAILED(hr)) {
        VariantClear(&result);
        return hr;
    }
    // From here on the source may be gone, if it is the destination or is owned by it. The result
    // holds its own string or reference and does not depend on it.
    const HRESULT cleared = VariantClear(pvargDest);
    if (FAILED(cleared)) {
        VariantClear(&result);
        return cleared;
    }
    *pvargDest = result;
    return S_OK;
}

STDAPI VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags,
                         VARTYPE vt) {
    // The locale passed here has no effect on the result, since the Ex form leaves its LCID
    // unnamed and unused.
    return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}
