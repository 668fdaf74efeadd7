// What the half registering server writes before it fails.
#pragma once

#include <comrt/ole.h>

inline constexpr const char16_t* kHalfClassKey = u"CLSID\\{6B1F0C9E-3A52-4D8B-9E41-7C2D5A0F1E03}";
inline constexpr const char16_t* kHalfwayText = u"stopped halfway on purpose";

struct HalfRegisteredValue {
    const char16_t* key;
    const char16_t* value;
};

// Below HKEY_CLASSES_ROOT, default values; the class key is written first and removed whole.
inline constexpr HalfRegisteredValue kHalfRegisteredValues[] = {
    {u"CLSID\\{6B1F0C9E-3A52-4D8B-9E41-7C2D5A0F1E03}", u"half registered"},
    {u"CLSID\\{6B1F0C9E-3A52-4D8B-9E41-7C2D5A0F1E03}\\InprocServer32", u"/nowhere/half.so"},
    {u"ComRtTest.Half\\CLSID", u"{6B1F0C9E-3A52-4D8B-9E41-7C2D5A0F1E03}"},
};
