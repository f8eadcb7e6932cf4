// The one conversion between file-system bytes and paths, independent of the locale: its
// plain form (the extension and the host program) and its Qt form (everything else) agree.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QString>

#include "platform/files.h"
#include "platform/nativepath.h"

namespace {

// One name in both its forms, used in both directions. A row therefore has to convert without loss
// either way.
struct NativeCase {
    const char* name;
    std::string bytes;
    std::u16string text;
};

// GoogleTest finds this by the argument's type and shows the row's name instead of raw bytes.
void PrintTo(const NativeCase& c, std::ostream* os) {
    *os << c.name;
}

// Bytes that are not valid UTF-8 are escaped one by one as 0xDC00 plus the byte, so E9 becomes
// DCE9. C0 AF is an overlong slash, ED A0 80 would be the surrogate D800, and F4 90 80 80 would be
// 110000, past the last code point. The literals are split before "b" because a hex escape would
// otherwise take it in as another digit.
const NativeCase Cases[] = {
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
    {"LineBreaksAreCharacters", "a\nb\r", u"a\nb\r"},
    {"Empty", "", u""},
};

class NativePaths : public ::testing::TestWithParam<NativeCase> {};

TEST_P(NativePaths, ConvertAndComeBackByteForByteInBothForms) {
    const NativeCase& c = GetParam();
    EXPECT_EQ(platform::Utf16FromNative(c.bytes), c.text);
    EXPECT_EQ(platform::NativeFromUtf16(c.text), c.bytes);

    // The same row goes through the Qt form, so the two forms can't drift apart unnoticed.
    const QByteArray bytes = QByteArray::fromStdString(c.bytes);
    const QString text = QString::fromStdU16String(c.text);
    EXPECT_EQ(platform::PathFromNative(bytes), text);
    EXPECT_EQ(platform::NativePath(text), bytes);
}

INSTANTIATE_TEST_SUITE_P(Table, NativePaths, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.name); });

// D83D lacks its second half, DE00 lacks its first and lies outside the escapes. DC41 would stand
// for the byte 41, but that is a plain A, which is never escaped.
TEST(NativePaths, LoneSurrogatesThatCarryNoByteBecomeQuestionMarks) {
    for (const std::u16string& text : {std::u16string(u"a\xD83D"
                                                      "b"),
                                       std::u16string(u"\xDE00"), std::u16string(u"\xDC41")}) {
        const std::string expected = text.size() == 3 ? "a?b" : "?";
        EXPECT_EQ(platform::NativeFromUtf16(text), expected);
        EXPECT_EQ(platform::NativePath(QString::fromStdU16String(text)),
                  QByteArray::fromStdString(expected));
    }
}

} // namespace
