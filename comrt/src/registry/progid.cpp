// Programmatic identifiers: ProgID\CLSID names the class, CLSID\{...}\ProgID names it back.
#include "registry/class_keys.h"

#include <cstring>

// Both an absent key and text that CLSIDFromString cannot parse come back as CO_E_CLASSSTRING.
// Other registry errors become REGDB_E_READREGDB, so a caller can tell a bad name from a store
// that could not be read.
STDAPI CLSIDFromProgID(LPCOLESTR lpszProgID, LPCLSID lpclsid) {
    if (lpszProgID == nullptr || lpclsid == nullptr) {
        return E_INVALIDARG;
    }
    *lpclsid = CLSID_NULL;
    std::u16string text;
    const LSTATUS st =
        comrt::classes::ReadString(std::u16string(lpszProgID) + u"\\CLSID", u"", text);
    if (st == ERROR_FILE_NOT_FOUND) {
        return CO_E_CLASSSTRING;
    }
    if (st != ERROR_SUCCESS) {
        return REGDB_E_READREGDB;
    }
    return SUCCEEDED(CLSIDFromString(text.c_str(), lpclsid)) ? S_OK : CO_E_CLASSSTRING;
}

// The output is nulled before the lookup, so the later failures leave the caller with nothing to
// free.
STDAPI ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* lplpszProgID) {
    if (lplpszProgID == nullptr) {
        return E_INVALIDARG;
    }
    *lplpszProgID = nullptr;
    std::u16string text;
    const LSTATUS st = comrt::classes::ReadString(
        u"CLSID\\" + comrt::classes::GuidText(clsid) + u"\\ProgID", u"", text);
    if (st == ERROR_FILE_NOT_FOUND) {
        return REGDB_E_CLASSNOTREG;
    }
    if (st != ERROR_SUCCESS) {
        return REGDB_E_READREGDB;
    }
    // The terminator is counted in: "Foo.Bar" has 7 characters and takes 8 * 2 = 16 bytes. The
    // caller owns the block and frees it with CoTaskMemFree.
    const size_t bytes = (text.size() + 1) * sizeof(OLECHAR);
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (out == nullptr) {
        return E_OUTOFMEMORY;
    }
    std::memcpy(out, text.c_str(), bytes);
    *lplpszProgID = out;
    return S_OK;
}
