// libFuzzer target: VerQueryValueW over arbitrary version blocks, and the module resource reader
// over arbitrary files. The block's root length is kept within the input, as a block read by
// GetFileVersionInfoW always is.
#include <comrt/cpp/utf.h>
#include <comrt/ole.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The paths cover the root value, the translation array, two strings inside a table, and a path
// that stops at a block holding only children.
const char16_t* const kQueries[] = {
    u"\\",
    u"\\VarFileInfo\\Translation",
    u"\\StringFileInfo\\040904B0\\ProductName",
    u"\\StringFileInfo\\040904B0\\OLESelfRegister",
    u"\\StringFileInfo",
};

std::string ScratchFile() {
    char name[] = "/tmp/comrt-version-fuzz-XXXXXX";
    // mkstemp overwrites the six X characters in place, so the name must be a writable array. The
    // descriptor is closed at once because the target reopens the file by name.
    const int fd = mkstemp(name);
    if (fd >= 0) {
        close(fd);
    }
    return name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 6) {
        std::vector<BYTE> block(data, data + size);
        // The root length is a 16-bit field, so a 70000-byte input is capped at 65535. Lengths
        // smaller than the input are left as fuzzed.
        const WORD length = static_cast<WORD>(size > 0xffff ? 0xffff : size);
        WORD root = 0;
        std::memcpy(&root, block.data(), 2);
        if (root > length) {
            std::memcpy(block.data(), &length, 2);
        }
        for (const char16_t* query : kQueries) {
            void* value = nullptr;
            UINT valueLength = 0;
            if (VerQueryValueW(block.data(), query, &value, &valueLength)) {
                // The volatile read cannot be optimised away, so a value pointer outside the block
                // becomes a real access that a sanitizer can report.
                volatile BYTE first = *static_cast<const BYTE*>(value);
                (void)first;
            }
        }
    }
    // One file serves the whole process; opening it with "wb" discards the previous input.
    static const std::string file = ScratchFile();
    FILE* out = std::fopen(file.c_str(), "wb");
    if (out != nullptr) {
        std::fwrite(data, 1, size, out);
        std::fclose(out);
        const std::u16string path = comrt::Utf8ToUtf16(file);
        DWORD handle = 0;
        const DWORD versionSize = GetFileVersionInfoSizeW(path.c_str(), &handle);
        if (versionSize != 0) {
            std::vector<BYTE> copy(versionSize);
            GetFileVersionInfoW(path.c_str(), 0, versionSize, copy.data());
        }
    }
    return 0;
}
