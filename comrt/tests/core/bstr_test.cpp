/*
 * Checks the BSTR functions of comrt and their owning wrapper comrt::Bstr. The tests go through
 * the lengths in bytes and in characters, the terminator after the text, and what reallocation
 * does to the old string on success and on failure. Strings from the plain functions are freed by
 * hand with SysFreeString, while a comrt::Bstr gives up its string through detach.
 */
#include <comrt/cpp/bstr.h>
#include <comrt/ole.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Reads the byte count stored in the four bytes before the first character, so b must not be null.
uint32_t Prefix(BSTR b) {
    uint32_t n = 0;
    std::memcpy(&n, reinterpret_cast<const char*>(b) - 4, 4);
    return n;
}

TEST(Bstr, NullIsTheEmptyString) {
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysStringByteLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(Bstr, KeepsEmbeddedNuls) {
    const OLECHAR text[] = {u'a', u'\0', u'b', u'\0', u'c'};
    BSTR b = SysAllocStringLen(text, 5);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 5u);
    EXPECT_EQ(SysStringByteLen(b), 10u);
    EXPECT_EQ(Prefix(b), 10u);
    EXPECT_EQ(std::memcmp(b, text, sizeof text), 0);
    // The terminator lies past the counted length: index 5 of a string of 5.
    EXPECT_EQ(b[5], u'\0');
    // SysAllocString stops at the first NUL.
    BSTR c = SysAllocString(text);
    EXPECT_EQ(SysStringLen(c), 1u);
    SysFreeString(c);
    SysFreeString(b);
}

TEST(Bstr, NullSourceGivesZeroedStringOfTheLength) {
    BSTR b = SysAllocStringLen(nullptr, 4);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 4u);
    // Runs to i == 4 to take in the terminator as well.
    for (int i = 0; i <= 4; ++i) {
        EXPECT_EQ(b[i], u'\0');
    }
    SysFreeString(b);
}

// chars is length / 2 rounded down: 5 bytes make 2 whole characters.
struct ByteLenCase {
    const char* bytes;
    UINT length;
    UINT chars;
};

class BstrByteLength : public ::testing::TestWithParam<ByteLenCase> {};

TEST_P(BstrByteLength, StoresBytesAndTerminatesAfterThem) {
    const ByteLenCase& c = GetParam();
    BSTR b = SysAllocStringByteLen(c.bytes, c.length);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringByteLen(b), c.length);
    EXPECT_EQ(SysStringLen(b), c.chars);
    const auto* raw = reinterpret_cast<const unsigned char*>(b);
    if (c.bytes != nullptr) {
        EXPECT_EQ(std::memcmp(raw, c.bytes, c.length), 0);
    }
    // Two zero bytes must follow even an odd length: "abc" has them at offsets 3 and 4.
    EXPECT_EQ(raw[c.length], 0);
    EXPECT_EQ(raw[c.length + 1], 0);
    SysFreeString(b);
}

INSTANTIATE_TEST_SUITE_P(Cases, BstrByteLength,
                         ::testing::Values(ByteLenCase{"", 0, 0}, ByteLenCase{"a", 1, 0},
                                           ByteLenCase{"ab", 2, 1}, ByteLenCase{"abc", 3, 1},
                                           ByteLenCase{"a\0b\0c", 5, 2},
                                           ByteLenCase{nullptr, 7, 3}));

TEST(Bstr, LengthsWhoseByteCountOverflowGiveNull) {
    // Twice 0x80000000 is 2^32, which wraps to 0 in 32 bits, so an unchecked size would allocate
    // far too little.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
    EXPECT_EQ(SysAllocStringLen(u"x", 0xFFFFFFFFu), nullptr);
    BSTR b = SysAllocString(u"keep");
    EXPECT_FALSE(SysReAllocStringLen(&b, nullptr, 0x80000000u));
    // A failed reallocation must leave the old string valid and still the caller's to free.
    EXPECT_EQ(std::u16string_view(b, SysStringLen(b)), u"keep");
    SysFreeString(b);
}

TEST(Bstr, ReAllocCopiesFromInsideTheOldString) {
    BSTR b = SysAllocString(u"hello world");
    // The source points into the string being replaced, so its five characters must be copied
    // before the old memory is released.
    ASSERT_TRUE(SysReAllocStringLen(&b, b + 6, 5));
    EXPECT_EQ(std::u16string_view(b, SysStringLen(b)), u"world");
    ASSERT_TRUE(SysReAllocString(&b, u"grown to a longer text"));
    EXPECT_EQ(std::u16string_view(b, SysStringLen(b)), u"grown to a longer text");
    // A null source keeps the start of the old text and zero-fills the rest.
    ASSERT_TRUE(SysReAllocStringLen(&b, nullptr, 3));
    EXPECT_EQ(std::u16string_view(b, SysStringLen(b)), u"gro");
    EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
    SysFreeString(b);
}

TEST(BstrOwner, CopiesMovesAndConvertsUtf8) {
    // The final e is written as \x65 because a plain e would be taken as one more digit of the
    // \x9F escape. The seven bytes become five UTF-16 units.
    comrt::Bstr a = comrt::Bstr::FromUtf8("gr\xC3\xBC\xC3\x9F\x65");
    EXPECT_EQ(a.view(), u"grüße");
    EXPECT_EQ(a.ToUtf8(), "gr\xC3\xBC\xC3\x9F\x65");
    comrt::Bstr copy = a;
    // A copy has a buffer of its own, whereas a move leaves its source null.
    EXPECT_NE(copy.get(), a.get());
    EXPECT_EQ(copy, a);
    comrt::Bstr moved = std::move(copy);
    EXPECT_EQ(copy.get(), nullptr);
    EXPECT_EQ(moved.length(), 5u);
    comrt::Bstr none;
    comrt::Bstr noneCopy = none;
    EXPECT_EQ(noneCopy.get(), nullptr);
    EXPECT_TRUE(noneCopy.empty());

    BSTR out = nullptr;
    ASSERT_EQ(moved.CopyTo(&out), S_OK);
    EXPECT_EQ(std::u16string_view(out, SysStringLen(out)), u"grüße");
    SysFreeString(out);
    *moved.put() = SysAllocString(u"x");
    EXPECT_EQ(moved.view(), u"x");
    // After detach the owner is null and the caller must free the string.
    BSTR raw = moved.detach();
    EXPECT_EQ(moved.get(), nullptr);
    SysFreeString(raw);
}

} // namespace
