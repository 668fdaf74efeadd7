// The identifiers of typelib_test.idl and typelib_standalone.idl.
#pragma once

#include <comrt/ole.h>

#include <cstdint>

namespace typelib_test {

// GUIDs of typelib_test.idl: 5b7c3a10-8f2e-4d61-9a35-2c0e7d4b1aNN.
constexpr GUID TestGuid(uint8_t last) {
    // Only the last byte varies: TestGuid(0x02) ends in 1a02. Each number may be used once, or two
    // types would share a GUID.
    return {0x5b7c3a10, 0x8f2e, 0x4d61, {0x9a, 0x35, 0x2c, 0x0e, 0x7d, 0x4b, 0x1a, last}};
}
inline constexpr GUID kLibId = TestGuid(0x01);
inline constexpr GUID kWidgetIid = TestGuid(0x02);
inline constexpr GUID kRecordIid = TestGuid(0x03);
inline constexpr GUID kWidgetEventsIid = TestGuid(0x04);
inline constexpr GUID kWidgetClsid = TestGuid(0x05);
inline constexpr GUID kRecordClsid = TestGuid(0x06);
inline constexpr GUID kFlagsGuid = TestGuid(0x07);
// Written out in full because its last byte but one is 0x1b, which TestGuid cannot produce.
inline constexpr GUID kStandaloneLibId = {
    0x5b7c3a10, 0x8f2e, 0x4d61, {0x9a, 0x35, 0x2c, 0x0e, 0x7d, 0x4b, 0x1b, 0x01}};

} // namespace typelib_test
