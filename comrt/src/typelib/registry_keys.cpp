/*
 * Builds the key names of type-library registration and reads and writes the string values under
 * them. The text helpers are combined into paths, so writers and readers agree on braces,
 * hexadecimal digits and platform names. FindRegisteredPath ties them together: it lists the
 * version keys of a library, picks one through FindVersion, then tries locales and platforms below
 * it with QueryDefault. Handles opened here are closed before the function that opened them
 * returns.
 */
#include "typelib/registry_keys.h"

#include <cstdio>

namespace comrt::typelib {

std::u16string GuidText(REFGUID guid) {
    OLECHAR text[40];
    // The returned length counts the NUL: the text has 38 characters, so the result is 39, and one
    // is taken off.
    const int length = StringFromGUID2(guid, text, 40);
    return length > 0 ? std::u16string(text, static_cast<size_t>(length - 1)) : std::u16string();
}

// Lowercase and unpadded: 1033 becomes 409 and 0 stays a single 0. A 32-bit value needs at most
// eight digits, well within the buffer.
std::u16string HexText(ULONG value) {
    char narrow[16];
    const int n = std::snprintf(narrow, sizeof(narrow), "%x", static_cast<unsigned>(value));
    return std::u16string(narrow, narrow + n);
}

std::u16string VersionText(WORD major, WORD minor) {
    return HexText(major) + u"." + HexText(minor);
}

std::u16string PlatformKey(SYSKIND syskind) {
    switch (syskind) {
    case SYS_WIN16:
        return u"win16";
    case SYS_WIN32:
        return u"win32";
    case SYS_WIN64:
        return u"win64";
    case SYS_MAC:
        return u"mac";
    }
    // Reached for a value outside the four kinds; Register relies on the empty text to refuse such
    // a library.
    return {};
}

std::u16string TypeLibKey(REFGUID libid) {
    return u"TypeLib\\" + GuidText(libid);
}

std::u16string InterfaceKey(REFIID iid) {
    return u"Interface\\" + GuidText(iid);
}

LSTATUS SetString(HKEY key, const char16_t* name, std::u16string_view value) {
    // The copy supplies the terminating NUL that a string_view may lack. REG_SZ sizes are in bytes
    // with the NUL included, so abc is written as 8 bytes.
    std::u16string text(value);
    const auto bytes = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes);
}

// Asks for the type and size first, then for the data. A value that is not a string counts as
// missing, REG_EXPAND_SZ text is returned unexpanded, and value changes only on success.
bool QueryString(HKEY key, const char16_t* name, std::u16string& value) {
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ)) {
        return false;
    }
    std::u16string buffer(bytes / sizeof(char16_t) + 1, u'\0');
    DWORD size = static_cast<DWORD>(buffer.size() * sizeof(char16_t));
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                         &size) != ERROR_SUCCESS) {
        return false;
    }
    buffer.resize(size / sizeof(char16_t));
    // A stored string may or may not include its terminator, so the text is trimmed rather than
    // shortened by a fixed one.
    while (!buffer.empty() && buffer.back() == u'\0') {
        buffer.pop_back();
    }
    value = std::move(buffer);
    return true;
}

bool QueryDefault(const std::u16string& path, std::u16string& value) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    const bool found = QueryString(key, nullptr, value);
    RegCloseKey(key);
    return found;
}

bool HasSubkeys(const std::u16string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    WCHAR name[256];
    DWORD length = 256;
    // Asking for the first subkey is enough. A key that cannot be opened also gives false.
    const bool any =
        RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return any;
}

namespace {

// Reads major.minor in hexadecimal: 1.a gives 1 and 10. Both parts need a digit, and 1.2.3 fails
// because the second dot is not one.
bool ParseVersion(std::u16string_view text, WORD& major, WORD& minor) {
    const size_t dot = text.find(u'.');
    if (dot == std::u16string_view::npos || dot == 0 || dot + 1 == text.size()) {
        return false;
    }
    auto hex = [](std::u16string_view part, WORD& out) {
        unsigned long value = 0;
        for (char16_t c : part) {
            int digit;
            if (c >= u'0' && c <= u'9') {
                digit = c - u'0';
            } else if (c >= u'a' && c <= u'f') {
                digit = c - u'a' + 10;
            } else if (c >= u'A' && c <= u'F') {
                digit = c - u'A' + 10;
            } else {
                return false;
            }
            value = value * 16 + static_cast<unsigned long>(digit);
            // Checked after each digit, so value never grows far enough to overflow before a part
            // too large for a WORD is refused.
            if (value > 0xFFFF) {
                return false;
            }
        }
        out = static_cast<WORD>(value);
        return true;
    };
    return hex(text.substr(0, dot), major) && hex(text.substr(dot + 1), minor);
}

bool FindVersion(const std::u16string& libKey, WORD major, WORD minor, std::u16string& version) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, libKey.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    bool found = false;
    WORD bestMinor = 0;
    for (DWORD i = 0;; ++i) {
        WCHAR name[256];
        DWORD length = 256;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        WORD keyMajor = 0;
        WORD keyMinor = 0;
        // Other subkeys may sit beside the versions; a name that does not parse is passed over.
        if (!ParseVersion(std::u16string_view(name, length), keyMajor, keyMinor) ||
            keyMajor != major || keyMinor < minor) {
            continue;
        }
        // Minors compare as numbers: a request for 1.2 with 1.1, 1.9 and 1.a present selects 1.a.
        // The found flag lets a minor of 0 win as the first candidate.
        if (!found || keyMinor > bestMinor) {
            found = true;
            bestMinor = keyMinor;
            // The stored spelling is kept, because it becomes part of the path opened next.
            version.assign(name, length);
        }
    }
    RegCloseKey(key);
    return found;
}

} // namespace

HRESULT FindRegisteredPath(REFGUID libid, WORD major, WORD minor, LCID lcid, std::u16string& path) {
    const std::u16string libKey = TypeLibKey(libid);
    std::u16string version;
    if (!FindVersion(libKey, major, minor, version)) {
        return TYPE_E_LIBNOTREGISTERED;
    }
    const std::u16string versionKey = libKey + u"\\" + version + u"\\";
    // Locale outranks platform: both platforms are tried for the requested locale before the
    // neutral one. Only the version already chosen is searched, and path stays unchanged when
    // nothing is found.
    for (LCID candidate : {lcid, LCID{0}}) {
        for (SYSKIND syskind : {SYS_WIN32, SYS_WIN64}) {
            if (QueryDefault(versionKey + HexText(candidate) + u"\\" + PlatformKey(syskind),
                             path)) {
                return S_OK;
            }
        }
    }
    return TYPE_E_LIBNOTREGISTERED;
}

} // namespace comrt::typelib
