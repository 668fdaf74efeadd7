// Offsets, sizes and flag bits of the MSFT type-library format.
#pragma once

#include <cstdint>

namespace comrt::typelib::msft {

constexpr uint32_t kMagic = 0x5446534D; // "MSFT"
constexpr int64_t kHeaderSize = 0x54;
constexpr int32_t kHelpDllFlag = 0x100;
constexpr int kSegmentCount = 15;
constexpr int64_t kTypeInfoSize = 0x64;
constexpr int64_t kImpInfoSize = 12;
constexpr int32_t kImpInfoByGuid = 0x00010000;
constexpr int64_t kFuncFixedSize = 0x18;
constexpr int64_t kVarFixedSize = 0x14;
constexpr int64_t kParamSize = 12;
constexpr int32_t kFuncHasDefaults = 0x1000;
constexpr int kFileSlotSize = 4;
constexpr int kDispatchSlots = 7;
// Deeper than any real declaration; bounds the walk of a looping descriptor chain.
constexpr int kMaxTypeDepth = 32;

enum Segment {
    kSegTypeInfo = 0,
    kSegImpInfo,
    kSegImpFiles,
    kSegRef,
    kSegGuidHash,
    kSegGuid,
    kSegNameHash,
    kSegName,
    kSegString,
    kSegTypeDesc,
    kSegArrayDesc,
    kSegCustData,
    kSegCustDataGuid,
    kSegReserved0,
    kSegReserved1
};

} // namespace comrt::typelib::msft
