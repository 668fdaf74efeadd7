// Run-time errors as automation clients number them: error n travels as the HRESULT
// 0x800A0000 + n (failure, FACILITY_CONTROL), and a client shows such an HRESULT as n.
#pragma once

#include <comrt/ole.h>

#include <cstdint>

namespace comrt {

inline constexpr uint32_t kRuntimeErrorBase = 0x800A0000u;
inline constexpr uint32_t kRuntimeErrorMask = 0xFFFF0000u;

// n must be below 65536.
constexpr HRESULT RuntimeError(uint32_t n) {
    return static_cast<HRESULT>(kRuntimeErrorBase + n);
}

constexpr bool IsRuntimeError(HRESULT hr) {
    return (static_cast<uint32_t>(hr) & kRuntimeErrorMask) == kRuntimeErrorBase;
}

// The n of a run-time error; only meaningful when IsRuntimeError holds.
constexpr uint32_t RuntimeErrorNumber(HRESULT hr) {
    return static_cast<uint32_t>(hr) & ~kRuntimeErrorMask;
}

} // namespace comrt
