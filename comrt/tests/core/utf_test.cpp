#include <comrt/cpp/utf.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

struct Utf8Case {
    std::string utf8;
    std::u16string utf16;
};

class Utf8Decoding : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Decoding, ReplacesInvalidBytesAndKeepsNuls) {
    EXPECT_EQ(comrt::Utf8ToUtf16(GetParam().utf8), GetParam().utf16);
}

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

INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16Encoding,
    ::testing::Values(Utf16Case{u"", ""}, Utf16Case{u"grüße", "gr\xC3\xBC\xC3\x9F\x65"},
                      Utf16Case{u"\U0001F600", "\xF0\x9F\x98\x80"}, Utf16Case{u"x\0y"s, "x\0y"s},
                      Utf16Case{u"a\xD800"s, "a\xEF\xBF\xBD"},
                      Utf16Case{u"\xDC00z"s, "\xEF\xBF\xBDz"},
                      Utf16Case{u"\xD800\xD800\xDC00"s, "\xEF\xBF\xBD\xF0\x90\x80\x80"}));

} // namespace
