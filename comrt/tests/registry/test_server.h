// The class that the test server module implements: a counter with one custom interface.
#pragma once

#include <comrt/ole.h>

// {6B1F0C9E-3A52-4D8B-9E41-7C2D5A0F1E01}
inline constexpr CLSID CLSID_TestCounter = {
    0x6B1F0C9E, 0x3A52, 0x4D8B, {0x9E, 0x41, 0x7C, 0x2D, 0x5A, 0x0F, 0x1E, 0x01}};
// {6B1F0C9E-3A52-4D8B-9E41-7C2D5A0F1E02}
inline constexpr IID IID_ITestCounter = {
    0x6B1F0C9E, 0x3A52, 0x4D8B, {0x9E, 0x41, 0x7C, 0x2D, 0x5A, 0x0F, 0x1E, 0x02}};
inline constexpr const char16_t* kTestCounterProgId = u"ComRtTest.Counter";
inline constexpr const char16_t* kTestCounterClsidText = u"{6B1F0C9E-3A52-4D8B-9E41-7C2D5A0F1E01}";

struct ITestCounter : public IUnknown {
    // Adds one and returns the new count.
    virtual HRESULT STDMETHODCALLTYPE Increment(LONG* count) = 0;
};
