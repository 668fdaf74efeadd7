// What the type-library tests share: the libraries the build compiles, their identifiers, and a
// few readers of the description structures.
#pragma once

#include <comrt/cpp/bstr.h>
#include <comrt/cpp/com_ptr.h>
#include <comrt/ole.h>

#include <gtest/gtest.h>

#include <string>

namespace typelib_test {

// GUIDs of typelib_test.idl: 5b7c3a10-8f2e-4d61-9a35-2c0e7d4b1aNN.
constexpr GUID TestGuid(uint8_t last) {
    return {0x5b7c3a10, 0x8f2e, 0x4d61, {0x9a, 0x35, 0x2c, 0x0e, 0x7d, 0x4b, 0x1a, last}};
}
inline constexpr GUID kLibId = TestGuid(0x01);
inline constexpr GUID kWidgetIid = TestGuid(0x02);
inline constexpr GUID kRecordIid = TestGuid(0x03);
inline constexpr GUID kWidgetEventsIid = TestGuid(0x04);
inline constexpr GUID kWidgetClsid = TestGuid(0x05);
inline constexpr GUID kRecordClsid = TestGuid(0x06);
inline constexpr GUID kFlagsGuid = TestGuid(0x07);
inline constexpr GUID kStandaloneLibId = {
    0x5b7c3a10, 0x8f2e, 0x4d61, {0x9a, 0x35, 0x2c, 0x0e, 0x7d, 0x4b, 0x1b, 0x01}};

inline std::u16string Path16(const char* path) {
    return std::u16string(path, path + std::char_traits<char>::length(path));
}

inline comrt::ComPtr<ITypeLib> LoadTestLib(const char* path = COMRT_TEST_TLB) {
    comrt::ComPtr<ITypeLib> lib;
    const std::u16string file = Path16(path);
    EXPECT_EQ(LoadTypeLib(file.c_str(), lib.put()), S_OK) << path;
    return lib;
}

inline comrt::ComPtr<ITypeInfo> TypeInfoOf(ITypeLib* lib, REFGUID guid) {
    comrt::ComPtr<ITypeInfo> info;
    EXPECT_EQ(lib->GetTypeInfoOfGuid(guid, info.put()), S_OK);
    return info;
}

inline std::string Narrow(std::u16string_view text) {
    return std::string(text.begin(), text.end());
}

inline std::string NameOf(ITypeInfo* info, MEMBERID memid = MEMBERID_NIL) {
    comrt::Bstr name;
    if (FAILED(info->GetDocumentation(memid, name.put(), nullptr, nullptr, nullptr))) {
        return "<none>";
    }
    return Narrow(name.view());
}

// "PTR(BOOL)", "PTR(wexFLAGS)", "HRESULT": a TYPEDESC as text, user-defined types by name.
std::string TypeText(ITypeInfo* context, const TYPEDESC& desc);

} // namespace typelib_test
