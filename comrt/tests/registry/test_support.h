// Shared pieces of the registry tests: a private registry file per test and small registry
// helpers.
#pragma once

#include "registry_values.h"
#include "support/child_process.h"
#include "support/scoped_registry.h"

#include <comrt/cpp/com_ptr.h>
#include <comrt/cpp/utf.h>
#include <comrt/ole.h>

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace regtest {

// A registry of the test's own: registry.sqlite in its folder is the user's registry for the
// test's duration, and system.sqlite the machine's (so that a suite run as root never writes the
// real one).
class RegistryTest : public ::testing::Test {
protected:
    const wex::support::ScopedRegistry scoped_;
    std::string dir_ = scoped_.Folder().Path();
    std::string registry_ = scoped_.UserFile();
    std::string system_ = scoped_.MachineFile();
};

// A test name from a case's "what" text: letters and digits only.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
    std::string name;
    for (const char* p = info.param.what; *p != '\0'; ++p) {
        if (g_ascii_isalnum(*p)) {
            name += *p;
        } else if (*p == ' ') {
            name += '_';
        }
    }
    return name;
}

// The REG_SZ value without its NUL; the status when it cannot be read.
inline LSTATUS GetString(HKEY root, const std::u16string& subKey, const char16_t* name,
                         std::u16string& value) {
    HKEY key = nullptr;
    LSTATUS st = RegOpenKeyExW(root, subKey.c_str(), 0, KEY_READ, &key);
    if (st != ERROR_SUCCESS) {
        return st;
    }
    char16_t buffer[1024] = {};
    DWORD size = sizeof buffer;
    DWORD type = 0;
    st = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (st == ERROR_SUCCESS) {
        value.assign(buffer, size / 2);
        while (!value.empty() && value.back() == u'\0') {
            value.pop_back();
        }
    }
    return st;
}

// The description of the thread's error info, taking it.
inline std::string TakeErrorDescription() {
    comrt::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK) {
        return {};
    }
    BSTR text = nullptr;
    info->GetDescription(&text);
    std::string out = text != nullptr ? comrt::Utf16ToUtf8(text) : std::string();
    SysFreeString(text);
    return out;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace regtest
