/*
 * Checks that a runtime error number and its HRESULT convert into each other, and that codes of
 * another facility or without the failure bit are not taken for runtime errors.
 */
#include <comrt/cpp/runtime_error.h>

#include <gtest/gtest.h>

namespace {

TEST(RuntimeError, EncodesNumbersInTheControlFacilityAndReadsThemBack) {
    struct Case {
        uint32_t number;
        uint32_t hresult;
    };
    // The number fills the low 16 bits: 438 is 0x1B6, giving 0x800A01B6, and 65535 is the largest
    // that fits.
    const Case cases[] = {
        {0, 0x800A0000u},   {5, 0x800A0005u},     {9, 0x800A0009u},
        {438, 0x800A01B6u}, {65535, 0x800AFFFFu},
    };
    for (const Case& c : cases) {
        const HRESULT hr = comrt::RuntimeError(c.number);
        EXPECT_EQ(static_cast<uint32_t>(hr), c.hresult) << c.number;
        EXPECT_TRUE(FAILED(hr)) << c.number;
        EXPECT_EQ(HRESULT_FACILITY(hr), FACILITY_CONTROL) << c.number;
        EXPECT_TRUE(comrt::IsRuntimeError(hr)) << c.number;
        EXPECT_EQ(comrt::RuntimeErrorNumber(hr), c.number);
    }
}

TEST(RuntimeError, OtherFacilitiesAndSuccessCodesAreNone) {
    for (const uint32_t hr : {0x800B0009u, 0x80090009u, 0x000A0009u, 0x00000000u, 0x80004005u,
                              0x80042710u, 0x8002000Eu}) {
        EXPECT_FALSE(comrt::IsRuntimeError(static_cast<HRESULT>(hr))) << std::hex << hr;
    }
}

} // namespace
