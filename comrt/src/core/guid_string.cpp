// GUID text in the registry form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
#include <comrt/api.h>

#include <cstring>

namespace {

// Converts GUIDs to and from their 38-character braced text. Parsing goes through ParseGuid, which
// checks length and punctuation before it reads any hex digit and writes its result only when the
// whole text fits. The two string-to-id entry points differ in what they do with text that fails:
// CLSIDFromString may still try it as a ProgID, IIDFromString gives up. Formatting is done in
// StringFromGUID2, and StringFromCLSID only adds the allocation.
constexpr int kGuidChars = 38; // without the NUL

int HexValue(OLECHAR c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

// Reads exactly the given number of digits, most significant first, and leaves value alone on a
// bad one. Eight digits is the most that fits; more would shift the leading ones out.
bool ReadHex(const OLECHAR* text, int digits, uint32_t* value) {
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = HexValue(text[i]);
        if (d < 0) {
            return false;
        }
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    *value = v;
    return true;
}

// Exactly the braced form; reads no character past the first that does not fit it.
bool ParseGuid(LPCOLESTR text, GUID* out) {
    if (text == nullptr) {
        return false;
    }
    // Looks for an early NUL first, so that the fixed positions tested below, up to the terminator
    // at index 38, all lie inside the string.
    for (int i = 0; i < kGuidChars; ++i) {
        if (text[i] == 0) {
            return false;
        }
    }
    if (text[kGuidChars] != 0 || text[0] != u'{' || text[9] != u'-' || text[14] != u'-' ||
        text[19] != u'-' || text[24] != u'-' || text[37] != u'}') {
        return false;
    }
    uint32_t data1 = 0, data2 = 0, data3 = 0, byte = 0;
    if (!ReadHex(text + 1, 8, &data1) || !ReadHex(text + 10, 4, &data2) ||
        !ReadHex(text + 15, 4, &data3)) {
        return false;
    }
    GUID g{data1, static_cast<uint16_t>(data2), static_cast<uint16_t>(data3), {}};
    // Where each Data4 byte starts in the text. The step from 22 to 25 skips the dash at 24; the
    // others are two digits apart.
    static constexpr int kByteOffsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text + kByteOffsets[i], 2, &byte)) {
            return false;
        }
        g.Data4[i] = static_cast<uint8_t>(byte);
    }
    *out = g;
    return true;
}

// Fills from the right, so short values get leading zeros: 0x1F with 4 digits gives "001F". It
// writes no NUL; the caller moves its own pointer on.
void WriteHex(OLECHAR* out, uint32_t value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int i = digits - 1; i >= 0; --i) {
        out[i] = static_cast<OLECHAR>(kDigits[value & 0xF]);
        value >>= 4;
    }
}

} // namespace

// CLSIDFromProgID belongs to the registry; a weak reference keeps this file usable without it.
extern "C" HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) __attribute__((weak));

STDAPI CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (pclsid == nullptr) {
        return E_INVALIDARG;
    }
    if (lpsz == nullptr) {
        *pclsid = CLSID_NULL;
        return NOERROR;
    }
    if (ParseGuid(lpsz, pclsid)) {
        return NOERROR;
    }
    *pclsid = CLSID_NULL;
    // Text that opens with a brace is a malformed GUID and not a name, so it is not looked up. The
    // weak symbol is null when nothing defines it, hence the test before the call.
    if (lpsz[0] != u'{' && lpsz[0] != 0 && CLSIDFromProgID != nullptr) {
        const HRESULT hr = CLSIDFromProgID(lpsz, pclsid);
        return SUCCEEDED(hr) ? hr : CO_E_CLASSSTRING;
    }
    return CO_E_CLASSSTRING;
}

STDAPI IIDFromString(LPCOLESTR lpsz, LPIID lpiid) {
    if (lpiid == nullptr) {
        return E_INVALIDARG;
    }
    if (lpsz == nullptr) {
        *lpiid = IID_NULL;
        return S_OK;
    }
    if (ParseGuid(lpsz, lpiid)) {
        return S_OK;
    }
    *lpiid = IID_NULL;
    return E_INVALIDARG;
}

STDAPI_(int) StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
    // The buffer needs 39 characters, NUL included. A smaller one is left untouched and the result
    // is 0; otherwise the returned count includes the NUL.
    if (lpsz == nullptr || cchMax < kGuidChars + 1) {
        return 0;
    }
    OLECHAR* p = lpsz;
    *p++ = u'{';
    WriteHex(p, rguid.Data1, 8);
    p += 8;
    *p++ = u'-';
    WriteHex(p, rguid.Data2, 4);
    p += 4;
    *p++ = u'-';
    WriteHex(p, rguid.Data3, 4);
    p += 4;
    *p++ = u'-';
    for (int i = 0; i < 8; ++i) {
        // The dash falls after the second Data4 byte, which splits the eight bytes into groups of
        // 4 and 12 digits.
        if (i == 2) {
            *p++ = u'-';
        }
        WriteHex(p, rguid.Data4[i], 2);
        p += 2;
    }
    *p++ = u'}';
    *p = 0;
    return kGuidChars + 1;
}

// The text comes from the task allocator, so the caller releases it with CoTaskMemFree. On failure
// the out pointer is null.
STDAPI StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
    if (lplpsz == nullptr) {
        return E_INVALIDARG;
    }
    *lplpsz = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidChars + 1) * sizeof(OLECHAR)));
    if (*lplpsz == nullptr) {
        return E_OUTOFMEMORY;
    }
    StringFromGUID2(rclsid, *lplpsz, kGuidChars + 1);
    return S_OK;
}
