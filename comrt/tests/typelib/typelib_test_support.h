// What the type-library tests share: the libraries the build compiles, their identifiers, and a
// few readers of the description structures.
#pragma once

#include "typelib_test_ids.h"

#include <comrt/cpp/bstr.h>
#include <comrt/cpp/com_ptr.h>
#include <comrt/ole.h>

#include <gtest/gtest.h>

#include <string>

namespace typelib_test {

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
