// The version block written at build time by comrt_version_resource, read back through the
// version functions.
#include "test_support.h"

namespace {

// Each test gets its own freshly read copy of the server's version block. A fatal failure in SetUp
// keeps the test body from running, so the bodies can rely on a filled block_.
class VersionInfo : public ::testing::Test {
protected:
    void SetUp() override {
        const std::u16string path = comrt::Utf8ToUtf16(COMRT_TEST_SERVER);
        // Starts non-zero so that the check below proves the call wrote a zero, rather than
        // leaving the variable alone.
        DWORD handle = 7;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
        EXPECT_EQ(handle, 0u);
        ASSERT_GT(size, 0u);
        block_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block_.data()));
    }

    // Looks a string up by its full path. A failed lookup gives the marker text instead of an
    // empty string, which lets a case tell an absent entry from one that is present but empty.
    std::u16string Text(const char16_t* path) {
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(block_.data(), path, &value, &length)) {
            return u"<missing>";
        }
        std::u16string text(static_cast<const char16_t*>(value));
        // A non-empty value's length counts UTF-16 units with the closing NUL: "Wexmoor" has 7
        // units and must report 8. For an empty value both 0 and 1 are accepted.
        EXPECT_EQ(length, text.size() + (length == 0 ? 0 : 1)) << comrt::Utf16ToUtf8(path);
        return text;
    }

    std::vector<BYTE> block_;
};

TEST_F(VersionInfo, FixedPartCarriesVersionsTypeAndSystem) {
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block_.data(), u"\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    ASSERT_EQ(reinterpret_cast<uintptr_t>(value) % 4, 0u) << "32-bit aligned";
    VS_FIXEDFILEINFO info{};
    std::memcpy(&info, value, sizeof info);
    EXPECT_EQ(info.dwSignature, static_cast<DWORD>(VS_FFI_SIGNATURE));
    EXPECT_EQ(info.dwStrucVersion, 0x00010000u);
    // Each DWORD packs two 16-bit parts, high word first: 0x00010002 is 1.2 and 0x00000004 is 0.4,
    // together 1.2.0.4. The string table spells the same version as 1.02.0004.
    EXPECT_EQ(info.dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(info.dwFileVersionLS, 0x00000004u);
    EXPECT_EQ(info.dwProductVersionMS, 0x00010002u);
    EXPECT_EQ(info.dwProductVersionLS, 0x00000004u);
    EXPECT_EQ(info.dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(info.dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
}

TEST_F(VersionInfo, StringTableReadsBackWithoutRegardToCase) {
    // The second row repeats the first in lower case, in both the table key and the name.
    // OLESelfRegister exists with an empty value, LegalCopyright is absent from an existing table,
    // and the last row names a table that does not exist.
    const struct {
        const char16_t* path;
        const char16_t* expected;
    } cases[] = {
        {u"\\StringFileInfo\\040904B0\\ProductName", u"Wexmoor"},
        {u"\\StringFileInfo\\040904b0\\productname", u"Wexmoor"},
        {u"\\StringFileInfo\\040904B0\\FileVersion", u"1.02.0004"},
        {u"\\StringFileInfo\\040904B0\\ProductVersion", u"1.02.0004"},
        {u"\\StringFileInfo\\040904B0\\InternalName", u"Wexmoor"},
        {u"\\StringFileInfo\\040904B0\\OriginalFilename", u"Wexmoor.dll"},
        {u"\\StringFileInfo\\040904B0\\FileDescription",
         u"Notifies clients when changes are made to a folder or a file."},
        {u"\\StringFileInfo\\040904B0\\Comments",
         u"File Change Notification Component. Notifies clients when changes are made to a "
         u"folder or a file."},
        {u"\\StringFileInfo\\040904B0\\OLESelfRegister", u""},
        {u"\\StringFileInfo\\040904B0\\LegalCopyright", u"<missing>"},
        {u"\\StringFileInfo\\04070000\\ProductName", u"<missing>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text(c.path), c.expected) << comrt::Utf16ToUtf8(c.path);
    }
}

TEST_F(VersionInfo, TranslationIsUsEnglishUnicode) {
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block_.data(), u"\\VarFileInfo\\Translation", &value, &length));
    // Four bytes are exactly one language and code page pair. In hexadecimal the pair is 0409 and
    // 04B0 (1200), which joined form the string table key 040904B0 used by the other tests.
    ASSERT_EQ(length, 4u);
    WORD pair[2];
    std::memcpy(pair, value, 4);
    EXPECT_EQ(pair[0], 0x0409);
    EXPECT_EQ(pair[1], 1200);
}

TEST_F(VersionInfo, LayoutIsTheStandardOne) {
    // A block starts with three WORDs: total length, value length and type. The key text follows
    // directly at byte 6.
    WORD header[3];
    std::memcpy(header, block_.data(), sizeof header);
    EXPECT_EQ(header[0], block_.size()) << "wLength covers the whole block";
    EXPECT_EQ(header[1], sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(header[2], 0) << "binary";
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(block_.data() + 6)),
              u"VS_VERSION_INFO");
    // Key (6 + 32 bytes) padded to 40, then the fixed part.
    DWORD signature = 0;
    std::memcpy(&signature, block_.data() + 40, 4);
    EXPECT_EQ(signature, static_cast<DWORD>(VS_FFI_SIGNATURE));
}

TEST_F(VersionInfo, ABufferTooSmallOrABrokenBlockIsRefused) {
    const std::u16string path = comrt::Utf8ToUtf16(COMRT_TEST_SERVER);
    // One byte less than the reported size is the tightest case that must still be refused.
    std::vector<BYTE> small(block_.size() - 1);
    EXPECT_FALSE(
        GetFileVersionInfoW(path.c_str(), 0, static_cast<DWORD>(small.size()), small.data()));
    // A root length beyond what its nodes need makes no node readable past the real data.
    std::vector<BYTE> broken = block_;
    // The root key occupies bytes 6 to 38, so a length of 20 ends the root inside its own key and
    // leaves no room for children.
    const WORD tiny = 20;
    std::memcpy(broken.data(), &tiny, 2);
    void* value = nullptr;
    UINT length = 0;
    EXPECT_FALSE(
        VerQueryValueW(broken.data(), u"\\StringFileInfo\\040904B0\\ProductName", &value, &length));
    EXPECT_FALSE(GetFileVersionInfoSizeW(u"/nonexistent/file.so", nullptr));
}

} // namespace
