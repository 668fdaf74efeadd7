// The program's version data as the platform's version functions read it from the built file.
#include "qstring_printer.h"

#include "ole_text.h"

#include <comrt/ole.h>

#include <QString>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class ProgramVersionTest : public testing::Test {
protected:
    void SetUp() override {
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &handle);
        ASSERT_GT(size, 0u) << "no version data in " << TEST_PROGRAM;
        block.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, block.data()));
    }

    QString String(const char16_t* key) const {
        const std::u16string path = std::u16string(u"\\StringFileInfo\\040904B0\\") + key;
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(block.data(), reinterpret_cast<LPCWSTR>(path.c_str()), &value,
                            &length)) {
            return QStringLiteral("<missing>");
        }
        // The length counts the terminating NUL where there is one.
        const auto* text = static_cast<const OLECHAR*>(value);
        while (length > 0 && text[length - 1] == 0) {
            --length;
        }
        return client::FromOle(text, length);
    }

    const std::u16string program = u"" TEST_PROGRAM;
    std::vector<unsigned char> block;
};

TEST_F(ProgramVersionTest, FixedPartIsVersion1ApplicationFor32BitWindows) {
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), reinterpret_cast<LPCWSTR>(u"\\"), &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, static_cast<DWORD>(VS_FFI_SIGNATURE));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
}

TEST_F(ProgramVersionTest, StringTableNamesTheProgram) {
    EXPECT_EQ(String(u"FileVersion"), QStringLiteral("1.00"));
    EXPECT_EQ(String(u"ProductVersion"), QStringLiteral("1.00"));
    EXPECT_EQ(String(u"ProductName"), QStringLiteral("Test"));
    EXPECT_EQ(String(u"InternalName"), QStringLiteral("Test"));
    EXPECT_EQ(String(u"OriginalFilename"), QStringLiteral("Test"));
}

} // namespace
