/*
 * Probes COM initialisation as a count each thread keeps for itself. CLSID_NULL serves as the
 * probe: an initialised thread gets as far as the class lookup, an uninitialised one is turned
 * away with CO_E_NOTINITIALIZED.
 */
#include "test_support.h"

#include <thread>

namespace {

// A private registry, since activation below reads it.
class Apartment : public regtest::RegistryTest {};

TEST_F(Apartment, InitialisationIsCountedPerThread) {
    std::thread([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        // S_OK and S_FALSE each added one to the count and the refused mode change added none, so
        // two uninitialises balance the three calls.
        CoUninitialize();
        // Still initialised once: activation does not say CO_E_NOTINITIALIZED.
        void* object = nullptr;
        EXPECT_EQ(
            CoGetClassObject(CLSID_NULL, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object),
            REGDB_E_CLASSNOTREG);
        CoUninitialize();
        EXPECT_EQ(
            CoGetClassObject(CLSID_NULL, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &object),
            CO_E_NOTINITIALIZED);
        // After the last uninitialise the thread may choose another mode.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        CoUninitialize();
        EXPECT_EQ(CoInitializeEx(reinterpret_cast<void*>(1), COINIT_APARTMENTTHREADED),
                  E_INVALIDARG);
    }).join();
}

TEST_F(Apartment, EachThreadHasItsOwn) {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    // Starts as a value the check rejects, so a thread that never assigned it would fail the test.
    HRESULT other = E_FAIL;
    std::thread([&] {
        void* object = nullptr;
        other = CoCreateInstance(CLSID_NULL, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object);
    }).join();
    EXPECT_EQ(other, CO_E_NOTINITIALIZED);
    CoUninitialize();
}

} // namespace
