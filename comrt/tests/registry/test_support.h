// Shared pieces of the registry tests: a private registry file per test, child processes, and
// small registry helpers.
#pragma once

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

// A temporary folder whose registry.sqlite is the user's registry for the test's duration, and
// whose system.sqlite is the machine's (so that a suite run as root never writes the real one).
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        gchar* dir = g_dir_make_tmp("comrt-registry-XXXXXX", nullptr);
        ASSERT_NE(dir, nullptr);
        dir_ = dir;
        g_free(dir);
        registry_ = dir_ + "/registry.sqlite";
        system_ = dir_ + "/system.sqlite";
        setenv("COMRT_REGISTRY", registry_.c_str(), 1);
        setenv("COMRT_SYSTEM_REGISTRY", system_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("COMRT_REGISTRY");
        unsetenv("COMRT_SYSTEM_REGISTRY");
        RemoveTree(dir_);
    }

    static void RemoveTree(const std::string& path) {
        GDir* d = g_dir_open(path.c_str(), 0, nullptr);
        if (d != nullptr) {
            while (const gchar* name = g_dir_read_name(d)) {
                const std::string child = path + "/" + name;
                if (g_file_test(child.c_str(), G_FILE_TEST_IS_DIR) &&
                    !g_file_test(child.c_str(), G_FILE_TEST_IS_SYMLINK)) {
                    RemoveTree(child);
                } else {
                    g_remove(child.c_str());
                }
            }
            g_dir_close(d);
        }
        g_rmdir(path.c_str());
    }

    std::string dir_;
    std::string registry_;
    std::string system_;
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

struct ProcessResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program with the test's environment and waits for it; `childSetup` runs in the child
// before the program starts (to give up rights, say).
inline ProcessResult Run(const std::vector<std::string>& args,
                         GSpawnChildSetupFunc childSetup = nullptr) {
    std::vector<gchar*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<gchar*>(a.c_str()));
    }
    argv.push_back(nullptr);
    ProcessResult result;
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    GError* error = nullptr;
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, childSetup, nullptr, &out,
                      &err, &status, &error)) {
        result.err = error->message;
        g_error_free(error);
        return result;
    }
    result.out = out != nullptr ? out : "";
    result.err = err != nullptr ? err : "";
    g_free(out);
    g_free(err);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

inline LSTATUS SetString(HKEY root, const std::u16string& subKey, const char16_t* name,
                         const std::u16string& value) {
    HKEY key = nullptr;
    LSTATUS st =
        RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
    if (st != ERROR_SUCCESS) {
        return st;
    }
    st = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(key);
    return st;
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
