// The COM layer's own UTF-8 <-> UTF-16 conversion of paths, independent of the locale.

#include <gtest/gtest.h>

#include "platform/com.h"

namespace {

namespace com = platform::com;

// One pair that must convert both ways without loss.
struct Utf8Case {
    const char* name;
    std::string bytes;
    std::u16string text;
};

void PrintTo(const Utf8Case& c, std::ostream* os) {
    *os << c.name;
}

// A byte that cannot be decoded becomes the single unit 0xDC00 plus the byte, so 0xFF gives
// 0xDCFF, and a broken sequence is escaped byte by byte. Encoded surrogates are escaped too, which
// keeps these units free to mean raw bytes on the way back.
const Utf8Case kCases[] = {
    {"Ascii", "/photos/a b.jpg", u"/photos/a b.jpg"},
    {"TwoByte", "/\xC3\xA9t\xC3\xA9", u"/\u00E9t\u00E9"},
    {"ThreeByte", "\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
    {"FourByteIsASurrogatePair", "\xF0\x9F\x98\x80.jpg", u"\xD83D\xDE00.jpg"},
    {"HighestCodePoint", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
    {"StrayByteIsEscaped",
     "a\xFF"
     "b",
     u"a\xDCFF"
     "b"},
    {"Latin1NameIsEscaped", "/caf\xE9.jpg", u"/caf\xDCE9.jpg"},
    {"OverlongIsEscaped", "\xC0\xAF", u"\xDCC0\xDCAF"},
    {"CutShortIsEscaped", "x\xE6\x97", u"x\xDCE6\xDC97"},
    {"EncodedSurrogateIsEscaped", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
    {"PastTheLastCodePointIsEscaped", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
    {"Empty", "", u""},
};

class Utf8Paths : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Paths, ConvertAndComeBackByteForByte) {
    const Utf8Case& c = GetParam();
    EXPECT_EQ(com::Utf8ToUtf16(c.bytes), c.text);
    EXPECT_EQ(com::Utf16ToUtf8(c.text), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, Utf8Paths, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Utf16Paths, LoneSurrogatesThatCarryNoByteBecomeReplacementCharacters) {
    // The literal is split because "b" is a hex digit and would otherwise join the escape before
    // it.
    EXPECT_EQ(com::Utf16ToUtf8(u"a\xD83D"
                               "b"),
              "a\xEF\xBF\xBD"
              "b");
    // Only 0xDC80 to 0xDCFF stand for raw bytes; 0xDE00 lies above that range.
    EXPECT_EQ(com::Utf16ToUtf8(u"\xDE00"), "\xEF\xBF\xBD");
    EXPECT_EQ(com::Utf16ToUtf8(u"\xDC41"), "\xEF\xBF\xBD"); // would be a byte below 0x80
}

} // namespace
