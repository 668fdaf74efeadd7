// The module's version resource as the system's version functions read it.
#include "client.h"

namespace {

using wex::wintest::RegisteredModulePath;

// Loads the version block afresh for each test. VerQueryValueW hands back pointers into block_, so
// the buffer must stay alive and unresized while a result is being read.
class VersionData : public ::testing::Test {
protected:
    void SetUp() override {
        const std::wstring path = RegisteredModulePath();
        ASSERT_FALSE(path.empty()) << "register Wexmoor.dll first";
        DWORD handle = 0;
        const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
        // A size of zero means the query failed, so the test stops here before reading into an
        // empty buffer.
        ASSERT_GT(size, 0u);
        block_.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block_.data()));
    }
    // Returns a copy of the text. A failed lookup yields the marker, so a comparison fails with a
    // readable value instead of dereferencing null.
    std::wstring String(const wchar_t* key) {
        // The table name is hex for language 0409 and code page 04B0, which is 1200 decimal, the
        // pair the translation test expects.
        const std::wstring sub = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
        void* value = nullptr;
        UINT length = 0;
        if (!VerQueryValueW(block_.data(), sub.c_str(), &value, &length) || value == nullptr) {
            return L"<missing>";
        }
        return static_cast<const wchar_t*>(value);
    }
    std::vector<BYTE> block_;
};

TEST_F(VersionData, FixedPart) {
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block_.data(), L"\\", &value, &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00000004u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00000004u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS__WINDOWS32));
}

TEST_F(VersionData, StringTable) {
    const struct {
        const wchar_t* key;
        const wchar_t* value;
    } rows[] = {
        {L"FileVersion", L"1.02.0004"},
        {L"ProductVersion", L"1.02.0004"},
        {L"FileDescription", L"Notifies clients when changes are made to a folder or a file."},
        {L"Comments", L"File Change Notification Component. Notifies clients when changes are "
                      L"made to a folder or a file."},
        {L"ProductName", L"Wexmoor"},
        {L"InternalName", L"Wexmoor"},
        {L"OriginalFilename", L"Wexmoor.dll"},
        {L"OLESelfRegister", L""},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, and the streamed key names the row that
    // failed.
    for (const auto& row : rows) {
        EXPECT_EQ(String(row.key), row.value) << row.key;
    }
}

TEST_F(VersionData, TranslationIsUsEnglishUnicode) {
    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block_.data(), L"\\VarFileInfo\\Translation", &value, &length));
    // The length is in bytes: one language and code page pair is two WORDs, and a second pair
    // would make it 8.
    ASSERT_EQ(length, 4u);
    const auto* pair = static_cast<const WORD*>(value);
    EXPECT_EQ(pair[0], 0x0409);
    EXPECT_EQ(pair[1], 1200);
}

} // namespace
