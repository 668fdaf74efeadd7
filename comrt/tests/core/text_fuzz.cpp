// libFuzzer target for everything in comrt's core that reads text of outside origin: number and
// boolean text in VariantChangeType, GUID text, and the UTF-8/UTF-16 converters. None of them may
// read past the given length or crash, whatever the bytes.
#include <comrt/cpp/bstr.h>
#include <comrt/cpp/utf.h>
#include <comrt/cpp/variant.h>
#include <comrt/ole.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::u16string wide(size / 2, u'\0');
    std::memcpy(wide.data(), data, wide.size() * sizeof(char16_t));

    const std::u16string decoded = comrt::Utf8ToUtf16(bytes);
    const std::string encoded = comrt::Utf16ToUtf8(wide);
    // Valid UTF-8 out of the encoder must decode back to valid UTF-16 of the same text.
    if (comrt::Utf16ToUtf8(comrt::Utf8ToUtf16(encoded)) != encoded) {
        __builtin_trap();
    }
    // Any bytes come back from the system conversion as they were.
    if (comrt::Utf16ToSystem(comrt::SystemToUtf16(bytes)) != bytes) {
        __builtin_trap();
    }
    comrt::Utf16ToSystem(wide);

    comrt::Variant text = comrt::Variant::String(wide);
    static constexpr VARTYPE kTargets[] = {VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4,  VT_UI4,
                                           VT_I8, VT_UI8, VT_R4, VT_R8,  VT_BOOL};
    for (VARTYPE vt : kTargets) {
        comrt::Variant out;
        VariantChangeType(out, text, 0, vt);
    }

    GUID guid{};
    CLSIDFromString(wide.c_str(), &guid);
    IIDFromString(wide.c_str(), &guid);
    return 0;
}
