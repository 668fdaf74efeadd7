/*
 * Runs tables of text through two pairs of converters. The UTF-8 pair loses information: whatever
 * is invalid becomes U+FFFD. The system pair can give stray bytes back: a byte that is not part of
 * valid UTF-8 becomes the surrogate 0xDC00 plus the byte, and encoding turns that surrogate into
 * the byte again. Both pairs share the same two case structures, one for each direction.
 */
#include <comrt/cpp/utf.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// The members are strings with a length, not character pointers, so that a case can hold a NUL;
// its literal then needs the s suffix.
struct Utf8Case {
    std::string utf8;
    std::u16string utf16;
};

class Utf8Decoding : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Decoding, ReplacesInvalidBytesAndKeepsNuls) {
    EXPECT_EQ(comrt::Utf8ToUtf16(GetParam().utf8), GetParam().utf16);
}

// Replacement goes byte by byte: the truncated E2 82 gives two U+FFFD and the encoded surrogate ED
// A0 80 gives three.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8Decoding,
    ::testing::Values(Utf8Case{"", u""}, Utf8Case{"plain", u"plain"},
                      Utf8Case{"\xE2\x82\xAC", u"\u20AC"},
                      Utf8Case{"\xF0\x9F\x98\x80", u"\U0001F600"}, Utf8Case{"a\0b"s, u"a\0b"s},
                      Utf8Case{"\0"s, u"\0"s}, Utf8Case{"a\xFFz", u"a\uFFFDz"},
                      // A truncated sequence at the very end must not be read past.
                      Utf8Case{"ab\xE2\x82", u"ab\uFFFD\uFFFD"},
                      // An encoded surrogate is not UTF-8.
                      Utf8Case{"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"}));

struct Utf16Case {
    std::u16string utf16;
    std::string utf8;
};

class Utf16Encoding : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16Encoding, ReplacesUnpairedSurrogatesAndKeepsNuls) {
    EXPECT_EQ(comrt::Utf16ToUtf8(GetParam().utf16), GetParam().utf8);
}

// In the last case the first D800 has no partner and is replaced, while the second pairs with DC00
// to U+10000, which is F0 90 80 80.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16Encoding,
    ::testing::Values(Utf16Case{u"", ""}, Utf16Case{u"grüße", "gr\xC3\xBC\xC3\x9F\x65"},
                      Utf16Case{u"\U0001F600", "\xF0\x9F\x98\x80"}, Utf16Case{u"x\0y"s, "x\0y"s},
                      Utf16Case{u"a\xD800"s, "a\xEF\xBF\xBD"},
                      Utf16Case{u"\xDC00z"s, "\xEF\xBF\xBDz"},
                      Utf16Case{u"\xD800\xD800\xDC00"s, "\xEF\xBF\xBD\xF0\x90\x80\x80"}));

class SystemDecoding : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(SystemDecoding, EscapesEachStrayByteAndGivesItBack) {
    const std::u16string wide = comrt::SystemToUtf16(GetParam().utf8);
    EXPECT_EQ(wide, GetParam().utf16);
    EXPECT_EQ(comrt::Utf16ToSystem(wide), GetParam().utf8);
}

// Only the broken bytes are escaped: in E2 82 z C3 A9 the first two are, while z and the valid
// pair after it decode normally. The overlong C0 AF and F4 90 80 80, which lies above U+10FFFF,
// count as invalid too.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemDecoding,
    ::testing::Values(
        Utf8Case{"", u""}, Utf8Case{"plain", u"plain"}, Utf8Case{"caf\xC3\xA9", u"caf\u00E9"},
        Utf8Case{"\xF0\x9F\x98\x80", u"\U0001F600"}, Utf8Case{"a\0b"s, u"a\0b"s},
        Utf8Case{"caf\xE9", u"caf\xDCE9"}, Utf8Case{"\x80\xFF", u"\xDC80\xDCFF"},
        Utf8Case{"\xE9\0\xE9"s, u"\xDCE9\0\xDCE9"s}, Utf8Case{"ab\xE2\x82", u"ab\xDCE2\xDC82"},
        Utf8Case{"\xE2\x82z\xC3\xA9", u"\xDCE2\xDC82z\u00E9"},
        Utf8Case{"\xC0\xAF", u"\xDCC0\xDCAF"}, Utf8Case{"\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
        Utf8Case{"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"}));

class SystemEncoding : public ::testing::TestWithParam<Utf16Case> {};

TEST_P(SystemEncoding, TurnsEscapesIntoBytesAndOtherUnpairedSurrogatesIntoReplacements) {
    EXPECT_EQ(comrt::Utf16ToSystem(GetParam().utf16), GetParam().utf8);
}

// Only DC80 to DCFF are escapes, so DC7F, DC00 and DD00 become U+FFFD. A high surrogate in front
// takes precedence: D800 DCE9 is the pair for U+100E9, F0 90 83 A9, and not an escaped E9.
INSTANTIATE_TEST_SUITE_P(
    Cases, SystemEncoding,
    ::testing::Values(Utf16Case{u"\xDCE9", "\xE9"}, Utf16Case{u"\xDC7F", "\xEF\xBF\xBD"},
                      Utf16Case{u"\xDC00", "\xEF\xBF\xBD"}, Utf16Case{u"\xDD00", "\xEF\xBF\xBD"},
                      Utf16Case{u"\xD800\xDCE9"s, "\xF0\x90\x83\xA9"},
                      Utf16Case{u"\xD800z", "\xEF\xBF\xBDz"},
                      Utf16Case{u"\xD800\xD800\xDCE9"s, "\xEF\xBF\xBD\xF0\x90\x83\xA9"},
                      // Escapes that spell UTF-8 are that text.
                      Utf16Case{u"\xDCC3\xDCA9", "\xC3\xA9"}));

TEST(SystemText, EveryByteThatIsNotUtf8OnItsOwnRoundTripsAsItsSurrogate) {
    // The ASCII neighbours keep a lead byte from finding a continuation byte, so each value from
    // 0x80 up is invalid here; 0x80 maps to 0xDC80 and 0xFF to 0xDCFF.
    for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
        SCOPED_TRACE(byte);
        const std::string alone(1, static_cast<char>(byte));
        const std::u16string wide = comrt::SystemToUtf16("x" + alone + "y");
        EXPECT_EQ(wide, u"x" + std::u16string(1, static_cast<char16_t>(0xDC00 + byte)) + u"y");
        EXPECT_EQ(comrt::Utf16ToSystem(wide), "x" + alone + "y");
    }
}

} // namespace
