// Apartments are per-thread counts. Every apartment here is single-threaded in practice:
// COINIT_MULTITHREADED is accepted and remembered only so that a mode change is reported as on
// Windows; nothing is marshalled between threads.
#include "registry/apartment.h"

#include <comrt/ole.h>

#include <atomic>

namespace {

struct ThreadApartment {
    ULONG count = 0;
    DWORD mode = COINIT_APARTMENTTHREADED;
};

thread_local ThreadApartment apartment;
// Threads with an open apartment; the last one out unloads the servers nobody uses any more.
std::atomic<ULONG> openApartments{0};

constexpr DWORD kModeBits = COINIT_APARTMENTTHREADED;

} // namespace

namespace comrt::apartment {

bool IsThreadInitialised() noexcept {
    return ::apartment.count > 0;
}

} // namespace comrt::apartment

STDAPI CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
    if (pvReserved != nullptr) {
        return E_INVALIDARG;
    }
    const DWORD mode = dwCoInit & kModeBits;
    if (apartment.count > 0) {
        if (mode != apartment.mode) {
            return RPC_E_CHANGED_MODE;
        }
        ++apartment.count;
        return S_FALSE;
    }
    apartment.mode = mode;
    apartment.count = 1;
    ++openApartments;
    return S_OK;
}

STDAPI CoInitialize(LPVOID pvReserved) {
    return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED);
}

STDAPI_(void) CoUninitialize(void) {
    if (apartment.count == 0) {
        return;
    }
    if (--apartment.count == 0 && --openApartments == 0) {
        CoFreeUnusedLibraries();
    }
}
