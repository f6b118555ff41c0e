/*
 * Checks the conversion of single-byte text to UTF-8, first with chosen bytes per code page and
 * then with all 256 byte values at once. The table feeds one TByteCase after another to the
 * parameterized test, while the last test looks at validity and character count instead of exact
 * text.
 */
#include "platform/ucodepage.h"

#include <gtest/gtest.h>

#include <string>

#include "common/ustrutil.h"

namespace vellup::platform {
namespace {

// One row of the table: the input bytes, the name of the page to read them in, and the expected
// UTF-8.
struct TByteCase {
    const char* CodePage;
    std::string Bytes;
    const char* Utf8;
};

class SingleByteToUtf8Test : public testing::TestWithParam<TByteCase> {};

TEST_P(SingleByteToUtf8Test, ConvertsBytesAboveAscii) {
    const TByteCase& c = GetParam();
    EXPECT_EQ(SingleByteToUtf8(c.Bytes, c.CodePage), c.Utf8);
}

// The same byte can mean different characters: 0x80 becomes U+20AC in cp1252 but U+0080 in
// iso88591.
INSTANTIATE_TEST_SUITE_P(CodePages, SingleByteToUtf8Test,
                         testing::Values(TByteCase{"cp1250", "\x8A\xB9", "\u0160\u0105"},            // Š ą
                                         TByteCase{"cp1250", "\xA3\xF3\xEA", "\u0141\u00F3\u0119"},  // Ł ó ę
                                         TByteCase{"cp1251", "\xC0\xFF", "\u0410\u044F"},            // А я
                                         TByteCase{"cp1251", "\x88\xB9", "\u20AC\u2116"},            // € №
                                         TByteCase{"cp1252", "\x80\xE9", "\u20AC\u00E9"},            // € é
                                         TByteCase{"cp1252", "\x9F\xA0", "\u0178\u00A0"},
                                         TByteCase{"iso88591", "\x80\xE9\xFF", "\u0080\u00E9\u00FF"},
                                         // Bytes the code page leaves undefined keep their number.
                                         TByteCase{"cp1252", "\x81\x8D\x8F\x90\x9D", "\u0081\u008D\u008F\u0090\u009D"},
                                         TByteCase{"cp1251", "\x98", "\u0098"},
                                         TByteCase{"cp1250", "\x81\x83\x88\x90\x98", "\u0081\u0083\u0088\u0090\u0098"},
                                         // An unknown name reads as cp1252.
                                         TByteCase{"ibm437", "\x80\xE9", "\u20AC\u00E9"}));

TEST(SingleByteToUtf8, KeepsAsciiNulAndEveryByteAsOneCharacter) {
    // The explicit length 3 is needed because a string built from the bare literal would end at
    // the NUL.
    EXPECT_EQ(SingleByteToUtf8(std::string("a\0z", 3), "cp1251"), std::string("a\0z", 3));
    std::string all;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int byte = 0; byte < 256; ++byte) all.push_back(static_cast<char>(byte));
    for (const char* page : {"cp1250", "cp1251", "cp1252", "iso88591"}) {
        const std::string text = SingleByteToUtf8(all, page);
        ASSERT_TRUE(IsValidUtf8(text)) << page;
        size_t characters = 0;
        // Counts the bytes that begin a character by skipping continuation bytes, which look like
        // 10xxxxxx. U+00E9 is stored as C3 A9: C3 counts, A9 does not, giving one character.
        for (const char c : text) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
        EXPECT_EQ(characters, 256u) << page;
    }
}

}  // namespace
}  // namespace vellup::platform
