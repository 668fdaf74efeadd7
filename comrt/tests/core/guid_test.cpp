/*
 * Checks the conversion between GUIDs and their text form, and the task allocator that owns some
 * of the returned strings. Good text must survive the round trip in either case, while malformed
 * text must give the error code proper to the function called. A parameterised fixture runs each
 * bad text through both parsers.
 */
#include "support/scoped_registry.h"

#include <comrt/ole.h>

#include <gtest/gtest.h>

#include <string>

namespace {

const GUID kSample = {0x0123ABCD, 0x4567, 0x89EF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};

TEST(GuidText, RoundTripsInUpperCase) {
    // 32 hex digits, 4 hyphens and 2 braces make 38 characters, and the NUL makes 39; the returned
    // length counts the NUL too.
    OLECHAR text[39];
    ASSERT_EQ(StringFromGUID2(kSample, text, 39), 39);
    EXPECT_EQ(std::u16string(text), u"{0123ABCD-4567-89EF-0123-456789ABCDEF}");
    GUID back{};
    ASSERT_EQ(CLSIDFromString(text, &back), NOERROR);
    EXPECT_TRUE(IsEqualGUID(back, kSample));
    ASSERT_EQ(IIDFromString(u"{0123abcd-4567-89ef-0123-456789abcdef}", &back), S_OK);
    EXPECT_TRUE(IsEqualGUID(back, kSample));

    LPOLESTR allocated = nullptr;
    ASSERT_EQ(StringFromCLSID(kSample, &allocated), S_OK);
    EXPECT_EQ(std::u16string(allocated), std::u16string(text));
    // StringFromCLSID allocates the text, and the caller frees it with the task allocator.
    CoTaskMemFree(allocated);
}

TEST(GuidText, NeedsRoomForTheNul) {
    OLECHAR text[39] = {};
    // One short: the text alone would fit, but its NUL would not.
    EXPECT_EQ(StringFromGUID2(kSample, text, 38), 0);
    EXPECT_EQ(StringFromGUID2(kSample, nullptr, 39), 0);
}

TEST(GuidText, StandardIdsHaveTheirWellKnownText) {
    OLECHAR text[39];
    StringFromGUID2(IID_IDispatch, text, 39);
    EXPECT_EQ(std::u16string(text), u"{00020400-0000-0000-C000-000000000046}");
    StringFromGUID2(IID_IConnectionPointContainer, text, 39);
    EXPECT_EQ(std::u16string(text), u"{B196B284-BAB4-101A-B69C-00AA00341D07}");
    StringFromGUID2(IID_IErrorInfo, text, 39);
    EXPECT_EQ(std::u16string(text), u"{1CF2B120-547D-101B-8E65-08002B2BD119}");
    StringFromGUID2(LIBID_STDOLE2, text, 39);
    EXPECT_EQ(std::u16string(text), u"{00020430-0000-0000-C000-000000000046}");
}

// Text without braces may be a ProgID, looked up in the registry: that lookup gets an empty
// registry of its own rather than the user's.
class BadGuidText : public ::testing::TestWithParam<const char16_t*> {
protected:
    const wex::support::ScopedRegistry registry;
};

TEST_P(BadGuidText, IsRefused) {
    // Starts as a valid GUID, so the null GUID expected below must have been written by the
    // failing call.
    GUID g = kSample;
    EXPECT_EQ(IIDFromString(GetParam(), &g), E_INVALIDARG);
    EXPECT_TRUE(IsEqualGUID(g, IID_NULL));
    g = kSample;
    EXPECT_EQ(CLSIDFromString(GetParam(), &g), CO_E_CLASSSTRING);
}

// Several texts have the right length and fail on one character only, such as a G among the
// digits, an underscore for a hyphen or a hyphen one place early. The leading plus sign matters
// because common number parsers accept it.
INSTANTIATE_TEST_SUITE_P(Cases, BadGuidText,
                         ::testing::Values(u"", u"{", u"{0123ABCD-4567-89EF-0123-456789ABCDEF",
                                           u"{0123ABCD-4567-89EF-0123-456789ABCDEF}x",
                                           u"0123ABCD-4567-89EF-0123-456789ABCDEF",
                                           u"{0123ABCG-4567-89EF-0123-456789ABCDEF}",
                                           u"{0123ABCD_4567-89EF-0123-456789ABCDEF}",
                                           u"{0123ABCD-4567-89EF-012-3456789ABCDEF}",
                                           u"{+123ABCD-4567-89EF-0123-456789ABCDEF}"));

TEST(GuidText, NullTextIsTheNullGuid) {
    GUID g = kSample;
    EXPECT_EQ(CLSIDFromString(nullptr, &g), NOERROR);
    EXPECT_TRUE(IsEqualGUID(g, CLSID_NULL));
    // The missing output is reported ahead of the malformed text, which would otherwise give
    // CO_E_CLASSSTRING.
    EXPECT_EQ(CLSIDFromString(u"{}", nullptr), E_INVALIDARG);
}

TEST(TaskMemory, AllocatesReallocatesAndFrees) {
    auto* p = static_cast<unsigned char*>(CoTaskMemAlloc(16));
    ASSERT_NE(p, nullptr);
    p[15] = 7;
    // The block may move, so the old pointer is replaced. Byte 15, the last of the old block, must
    // keep its value.
    p = static_cast<unsigned char*>(CoTaskMemRealloc(p, 4096));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[15], 7);
    // A size of 0 frees the block and returns null, so p must not be freed again.
    EXPECT_EQ(CoTaskMemRealloc(p, 0), nullptr);
    // An empty allocation still gives a real pointer, which has to be freed like any other.
    void* zero = CoTaskMemAlloc(0);
    EXPECT_NE(zero, nullptr);
    CoTaskMemFree(zero);
    CoTaskMemFree(nullptr);
}

} // namespace
