#include "test_support.h"

#include <climits>
#include <cstdlib>

namespace {

std::u16string Wide(const std::string& s) {
    return comrt::Utf8ToUtf16(s);
}

std::string RealPath(const char* path) {
    char real[PATH_MAX];
    return realpath(path, real) != nullptr ? real : path;
}

TEST(Modules, LoadFindItselfNameAndFree) {
    HMODULE module = LoadLibraryExW(Wide(COMRT_TEST_SERVER).c_str(), nullptr, 0);
    ASSERT_NE(module, nullptr);
    const FARPROC entry = GetProcAddress(module, "DllGetClassObject");
    ASSERT_NE(entry, nullptr);
    // The version script hides everything else.
    EXPECT_EQ(GetProcAddress(module, "_ZN5comrt12module_detail7objectsE"), nullptr);
    // ELF has no exports by ordinal.
    EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(1)), nullptr);

    // A module finds its own handle from one of its addresses.
    EXPECT_EQ(ComRtModuleOfAddress(reinterpret_cast<const void*>(entry)), module);
    OLECHAR name[PATH_MAX];
    const DWORD length = GetModuleFileNameW(module, name, PATH_MAX);
    ASSERT_GT(length, 0u);
    EXPECT_EQ(RealPath(comrt::Utf16ToUtf8(std::u16string(name, length)).c_str()),
              RealPath(COMRT_TEST_SERVER));

    // A second load is counted: one FreeLibrary leaves it loaded.
    HMODULE again = LoadLibraryExW(Wide(COMRT_TEST_SERVER).c_str(), nullptr, 0);
    EXPECT_EQ(again, module);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_NE(GetModuleFileNameW(module, name, PATH_MAX), 0u);
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(FreeLibrary(module));
}

TEST(Modules, TheExecutableAndCutNames) {
    OLECHAR name[PATH_MAX];
    const DWORD length = GetModuleFileNameW(nullptr, name, PATH_MAX);
    ASSERT_GT(length, 0u);
    const std::string self = comrt::Utf16ToUtf8(std::u16string(name, length));
    EXPECT_EQ(self, RealPath("/proc/self/exe"));
    // An address in the executable gives a handle naming the executable too.
    static int here = 0;
    HMODULE exe = ComRtModuleOfAddress(&here);
    ASSERT_NE(exe, nullptr);
    EXPECT_EQ(GetModuleFileNameW(exe, name, PATH_MAX), length);

    // Too small a buffer: cut, NUL-terminated, and the buffer size returned.
    OLECHAR small[5];
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
    EXPECT_EQ(std::u16string(small), comrt::Utf8ToUtf16(self.substr(0, 4)));
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&here), name, PATH_MAX), 0u);
}

TEST(Modules, OnlyAbsolutePathsLoad) {
    for (const char16_t* path : {u"comrt_test_server.so", u"./comrt_test_server.so", u""}) {
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(LoadLibraryExW(path, nullptr, 0), nullptr);
        EXPECT_NE(regtest::TakeErrorDescription().find("absolute"), std::string::npos);
    }
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(LoadLibraryExW(u"/nonexistent/module.so", nullptr, 0), nullptr);
    EXPECT_NE(regtest::TakeErrorDescription().find("/nonexistent/module.so"), std::string::npos);
}

} // namespace
