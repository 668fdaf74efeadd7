/*
 * Loads the test server as a module and compares its embedded resources with the payload file read
 * from disk, then writes damaged copies of the same binary and asks for their version size. The
 * first fixture holds the loaded module that the lookups share; the second works on plain bytes,
 * each copy replacing the last at one path. A size of zero is how a damaged copy shows that it was
 * turned down.
 */
#include "test_support.h"

#include <elf.h>

namespace {

std::u16string Wide(const std::string& s) {
    return comrt::Utf8ToUtf16(s);
}

class Resources : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests use module_ without
    // checking it again.
    void SetUp() override {
        module_ = LoadLibraryExW(Wide(COMRT_TEST_SERVER).c_str(), nullptr, 0);
        ASSERT_NE(module_, nullptr);
    }
    void TearDown() override { FreeLibrary(module_); }
    HMODULE module_ = nullptr;
};

TEST_F(Resources, TheEmbeddedTypeLibraryIsFoundByNameAndId) {
    const std::string payload = regtest::ReadFile(COMRT_TYPELIB_PAYLOAD);
    ASSERT_FALSE(payload.empty());
    // The type name must match in any letter case, and "#1" must mean the same as the number 1, so
    // all six pairs lead to one payload.
    for (const char16_t* type : {u"TYPELIB", u"typelib", u"TypeLib"}) {
        for (LPCWSTR name : {static_cast<LPCWSTR>(MAKEINTRESOURCEW(1)), LPCWSTR(u"#1")}) {
            HRSRC found = FindResourceW(module_, name, type);
            ASSERT_NE(found, nullptr);
            EXPECT_EQ(SizeofResource(module_, found), payload.size());
            const void* data = LockResource(LoadResource(module_, found));
            ASSERT_NE(data, nullptr);
            // The explicit length keeps NUL bytes inside the binary payload in the comparison.
            EXPECT_EQ(std::string(static_cast<const char*>(data), payload.size()), payload);
        }
    }
    // A named resource of a numbered type.
    HRSRC named = FindResourceW(module_, u"PAYLOAD", MAKEINTRESOURCEW(10));
    ASSERT_NE(named, nullptr);
    EXPECT_EQ(SizeofResource(module_, named), payload.size());
    // Both entries have the payload's size, so only the handles show that they are separate
    // resources.
    EXPECT_NE(named, FindResourceW(module_, MAKEINTRESOURCEW(1), u"TYPELIB"));
    // Name and type of the entry just found, swapped round.
    EXPECT_EQ(FindResourceW(module_, u"#10", u"Payload"), nullptr);

    HRSRC version = FindResourceW(module_, MAKEINTRESOURCEW(1), RT_VERSION);
    ASSERT_NE(version, nullptr);
    EXPECT_GT(SizeofResource(module_, version), 92u);
    // Found through the handle a module gets for itself too.
    HMODULE self = ComRtModuleOfAddress(
        reinterpret_cast<const void*>(GetProcAddress(module_, "DllCanUnloadNow")));
    // The address of an exported function is enough to get back to the module that holds it.
    EXPECT_EQ(FindResourceW(self, MAKEINTRESOURCEW(1), u"TYPELIB"),
              FindResourceW(module_, MAKEINTRESOURCEW(1), u"TYPELIB"));
}

TEST_F(Resources, AbsentResourcesAreNotFound) {
    // Each lookup here is a near miss of one that works: a wrong id, a longer type name, name and
    // type swapped, then a numbered type.
    EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(2), u"TYPELIB"), nullptr);
    EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(1), u"TYPELIBX"), nullptr);
    EXPECT_EQ(FindResourceW(module_, u"TYPELIB", MAKEINTRESOURCEW(1)), nullptr);
    EXPECT_EQ(FindResourceW(module_, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(6)), nullptr);
    // The test program embeds nothing.
    EXPECT_EQ(FindResourceW(nullptr, MAKEINTRESOURCEW(1), u"TYPELIB"), nullptr);
    // The null that a failed find returns can be passed on to the next two calls, which answer
    // with zero and null.
    EXPECT_EQ(SizeofResource(module_, nullptr), 0u);
    EXPECT_EQ(LoadResource(module_, nullptr), nullptr);
}

class DamagedModule : public regtest::RegistryTest {
protected:
    // GetFileVersionInfoSizeW reads resources straight from a file, so it drives the reader.
    DWORD VersionSizeOf(const std::string& bytes) {
        const std::string path = dir_ + "/module.so";
        regtest::WriteFile(path, bytes);
        DWORD handle = 1;
        return GetFileVersionInfoSizeW(Wide(path).c_str(), &handle);
    }
};

TEST_F(DamagedModule, TruncatedAndGarbageFilesGiveNothing) {
    const std::string good = regtest::ReadFile(COMRT_TEST_SERVER);
    ASSERT_GT(good.size(), 4096u);
    // The whole file must give a size first, or the zeros expected below would prove nothing.
    ASSERT_GT(VersionSizeOf(good), 0u);
    // The sizes sit around the reader's limits: 3 is shorter than the four-byte ELF magic, 16
    // holds only the identification bytes, and 63, 64 and 65 surround the 64-byte header. The last
    // one loses a single byte.
    const size_t sizes[] = {0, 3, 16, 63, 64, 65, 1024, good.size() / 2, good.size() - 1};
    for (size_t size : sizes) {
        EXPECT_EQ(VersionSizeOf(good.substr(0, size)), 0u) << "cut at " << size;
    }
    EXPECT_EQ(VersionSizeOf(std::string(100000, '\xff')), 0u);
    // A valid magic, class and byte order, so that the nonsense in the later header fields is what
    // has to be caught.
    std::string elfGarbage = std::string(ELFMAG) + std::string(8000, '\x7f');
    elfGarbage[EI_CLASS] = ELFCLASS64;
    elfGarbage[EI_DATA] = ELFDATA2LSB;
    EXPECT_EQ(VersionSizeOf(elfGarbage), 0u);
}

TEST_F(DamagedModule, BadSectionHeadersAndDirectoriesAreCaught) {
    const std::string good = regtest::ReadFile(COMRT_TEST_SERVER);
    Elf64_Ehdr header{};
    std::memcpy(&header, good.data(), sizeof header);
    // Each case overwrites one field of the ELF header. The first puts the section headers ten
    // bytes before the end, where not even one 64-byte entry fits.
    const struct {
        const char* what;
        size_t offset;
        uint64_t value;
        size_t width;
    } cases[] = {
        {"section headers past the end", offsetof(Elf64_Ehdr, e_shoff), good.size() - 10, 8},
        {"huge section count", offsetof(Elf64_Ehdr, e_shnum), 0xffff, 2},
        {"string table out of range", offsetof(Elf64_Ehdr, e_shstrndx), 0xfff0, 2},
        {"wrong header size", offsetof(Elf64_Ehdr, e_shentsize), 12, 2},
    };
    for (const auto& c : cases) {
        std::string bytes = good;
        // Copies the low bytes of the 64-bit value, which come first on a little-endian host: 12
        // with width 2 writes 0c 00.
        std::memcpy(bytes.data() + c.offset, &c.value, c.width);
        EXPECT_EQ(VersionSizeOf(bytes), 0u) << c.what;
    }

    // The resource directory itself: an entry whose data runs past its block.
    const size_t block = good.find("CRS1");
    ASSERT_NE(block, std::string::npos);
    // Offsets count from the marker, so the fields tried are at bytes 4, 8, 32 and 36 of the
    // block.
    for (size_t field : {size_t{4}, size_t{8}, size_t{16 + 16}, size_t{16 + 20}}) {
        std::string bytes = good;
        const uint32_t huge = 0x7ffffff0;
        std::memcpy(bytes.data() + block + field, &huge, 4);
        EXPECT_EQ(VersionSizeOf(bytes), 0u) << "field at " << field;
    }
}

} // namespace
