// The calling thread's apartment: COM is usable on a thread between its first CoInitializeEx and
// its last matching CoUninitialize.
#pragma once

namespace comrt::apartment {

bool IsThreadInitialised() noexcept;

} // namespace comrt::apartment
