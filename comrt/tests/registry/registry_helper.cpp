// A second process for the registry tests: writes or reads keys in the registry named by
// COMRT_REGISTRY.
//
//   registry_helper write PREFIX COUNT   creates HKCU\PREFIX\<i> with value n = i, for i < COUNT
//   registry_helper read KEY NAME        prints the REG_SZ value NAME of HKCU\KEY
#include <comrt/cpp/utf.h>
#include <comrt/ole.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Stops at the first failure and leaves the keys already written in place. A count of zero or less
// writes nothing and succeeds.
int Write(const std::string& prefix, int count) {
    for (int i = 0; i < count; ++i) {
        const std::u16string path = comrt::Utf8ToUtf16(prefix + "\\" + std::to_string(i));
        HKEY key = nullptr;
        LSTATUS st = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_WRITE,
                                     nullptr, &key, nullptr);
        if (st == ERROR_SUCCESS) {
            const auto value = static_cast<DWORD>(i);
            st = RegSetValueExW(key, u"n", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                sizeof value);
            // The handle is closed whether or not the value was set, and st still carries the
            // result of the set to the check below.
            RegCloseKey(key);
        }
        if (st != ERROR_SUCCESS) {
            std::fprintf(stderr, "registry_helper: write %d failed with %d\n", i, st);
            return 1;
        }
    }
    return 0;
}

int Read(const std::string& keyPath, const std::string& name) {
    HKEY key = nullptr;
    LSTATUS st =
        RegOpenKeyExW(HKEY_CURRENT_USER, comrt::Utf8ToUtf16(keyPath).c_str(), 0, KEY_READ, &key);
    if (st != ERROR_SUCCESS) {
        std::fprintf(stderr, "registry_helper: open failed with %d\n", st);
        return 1;
    }
    char16_t buffer[512] = {};
    // Holds back one character of the zeroed buffer: 1024 - 2 = 1022 bytes. Even a value stored
    // without a NUL therefore ends in one when it is printed. A longer value fails the query.
    DWORD size = sizeof buffer - sizeof(char16_t);
    st = RegQueryValueExW(key, comrt::Utf8ToUtf16(name).c_str(), nullptr, nullptr,
                          reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (st != ERROR_SUCCESS) {
        std::fprintf(stderr, "registry_helper: query failed with %d\n", st);
        return 1;
    }
    // No newline is added, because the caller compares the whole output with the value.
    std::printf("%s", comrt::Utf16ToUtf8(buffer).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "write" && argc == 4) {
        return Write(argv[2], std::atoi(argv[3]));
    }
    if (command == "read" && argc == 4) {
        return Read(argv[2], argv[3]);
    }
    std::fprintf(stderr, "usage: registry_helper write PREFIX COUNT | read KEY NAME\n");
    // Exit code 2 marks a wrong command line, apart from the 1 that a failed registry call gives.
    return 2;
}
