/*
 * Reads string values from the per-user and machine class registrations and formats class
 * identifiers for use in their key paths. ReadString builds the full path and hands each root to
 * ReadFrom, which opens the key, reads the raw bytes and turns them into a UTF-16 string.
 */
#include "registry/class_keys.h"

#include <vector>

namespace comrt::classes {

namespace {

LSTATUS ReadFrom(HKEY root, const std::u16string& subKey, const std::u16string& value,
                 std::u16string& out) {
    HKEY key = nullptr;
    LSTATUS st = RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ, &key);
    if (st != ERROR_SUCCESS) {
        return st;
    }
    DWORD type = 0;
    DWORD size = 0;
    st = RegQueryValueExW(key, value.c_str(), nullptr, &type, nullptr, &size);
    std::vector<BYTE> data;
    // The value may grow between the two reads when another process rewrites it.
    while (st == ERROR_SUCCESS || st == ERROR_MORE_DATA) {
        // size holds what the previous query reported, so a pass after ERROR_MORE_DATA retries
        // with the larger buffer.
        data.resize(size);
        st = RegQueryValueExW(key, value.c_str(), nullptr, &type, data.data(), &size);
        if (st == ERROR_SUCCESS) {
            data.resize(size);
            break;
        }
    }
    RegCloseKey(key);
    if (st != ERROR_SUCCESS) {
        return st;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) {
        return ERROR_INVALID_DATA;
    }
    // A stray odd byte is dropped: 7 bytes give 3 units.
    out.assign(data.size() / sizeof(char16_t), u'\0');
    if (!out.empty()) {
        std::copy(data.begin(), data.begin() + static_cast<ptrdiff_t>(out.size() * 2),
                  reinterpret_cast<BYTE*>(out.data()));
    }
    // Registry strings may be stored with or without terminators, so trailing ones are cut.
    while (!out.empty() && out.back() == u'\0') {
        out.pop_back();
    }
    return ERROR_SUCCESS;
}

} // namespace

LSTATUS ReadString(const std::u16string& subKey, const std::u16string& value, std::u16string& out) {
    LSTATUS st = ReadFrom(HKEY_CURRENT_USER, u"Software\\Classes\\" + subKey, value, out);
    // Only a missing key or value falls through to the machine. A user value of the wrong type
    // gives ERROR_INVALID_DATA and still hides the machine's.
    if (st != ERROR_FILE_NOT_FOUND) {
        return st;
    }
    return ReadFrom(HKEY_LOCAL_MACHINE, u"Software\\Classes\\" + subKey, value, out);
}

std::u16string GuidText(REFGUID guid) {
    OLECHAR text[40] = {};
    const int n = StringFromGUID2(guid, text, 40);
    // The returned length counts the terminator: 39 becomes 38 characters.
    return n > 0 ? std::u16string(text, static_cast<size_t>(n - 1)) : std::u16string();
}

} // namespace comrt::classes
