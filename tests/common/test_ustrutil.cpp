#include "common/ustrutil.h"

#include <gtest/gtest.h>

namespace vellup {
namespace {

TEST(Trim, RemovesControlCharactersAndBlanksButKeepsUtf8) {
    EXPECT_EQ(Trim(" \t\r\n abc \x01\x1f"), "abc");
    EXPECT_EQ(Trim("  "), "");
    EXPECT_EQ(Trim("\xc3\xa9 "), "\xc3\xa9");
    EXPECT_EQ(TrimRight("  a b \r\n"), "  a b");
}

TEST(OneLineText, WritesEveryControlCharacterVisibly) {
    const std::pair<std::string, std::string> cases[] = {
        {"Q\nDROP TABLE VITIMA^", "Q\\nDROP TABLE VITIMA^"},
        {"a\r\nb\tc", "a\\r\\nb\\tc"},
        {std::string("x\0y\x1f\x7f", 5), "x\\x00y\\x1F\\x7F"},
        {"São João \"Filial\" 1", "São João \"Filial\" 1"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(OneLineText(text), expected);
        EXPECT_EQ(OneLineText(text).find_first_of("\r\n"), std::string::npos);
    }
}

TEST(SplitText, GivesEveryPieceEmptyOnesIncluded) {
    EXPECT_EQ(SplitText("a b  c", ' '), (TStringList{"a", "b", "", "c"}));
    EXPECT_EQ(SplitText("", ' '), (TStringList{""}));
    EXPECT_EQ(SplitText(" ação ", ' '), (TStringList{"", "ação", ""}));
}

TEST(FormatText, FillsPlaceholdersInOrder) {
    EXPECT_EQ(FormatText("%s: %s", {"A.FDB", "falhou"}), "A.FDB: falhou");
    EXPECT_EQ(FormatText("100%% de %s", {"x"}), "100% de x");
    // A placeholder left without an argument becomes empty text, so the second %s vanishes here.
    EXPECT_EQ(FormatText("%s e %s", {"só um"}), "só um e ");
}

TEST(SplitText, UndoesJoinStrings) {
    const TStringList parts = {"O", "", "x\x1fy"};
    EXPECT_EQ(SplitText(JoinStrings(parts, "\x1e"), '\x1e'), parts);
}

TEST(IsValidUtf8, AcceptsWellFormedAndRejectsTheRest) {
    struct Case {
        const char* bytes;
        bool valid;
    };
    // The rejected bytes include an overlong form (C0 AF), a surrogate (ED A0 80) and a value
    // above U+10FFFF (F4 90 80 80).
    const Case cases[] = {
        {"plain ascii", true},      {"\xc3\xa9", true},      {"\xe2\x82\xac", true},
        {"\xf0\x9f\x98\x80", true}, {"\xe9", false},         {"\xc3", false},
        {"\xc0\xaf", false},        {"\xed\xa0\x80", false}, {"\xf4\x90\x80\x80", false},
        {"\xe2\x82", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsValidUtf8(c.bytes), c.valid) << c.bytes;
}

TEST(Base64, RoundTripsEveryLengthAndRejectsGarbage) {
    std::string bytes;
    for (int n = 0; n < 70; ++n) {
        std::string decoded;
        ASSERT_TRUE(Base64Decode(Base64Encode(bytes), decoded));
        EXPECT_EQ(decoded, bytes);
        // Adding one byte a round gives lengths 0 to 69, so each padding case recurs; from n = 4
        // (148) bytes above 127 appear too.
        bytes += static_cast<char>(n * 37);
    }
    EXPECT_EQ(Base64Encode("Man"), "TWFu");
    EXPECT_EQ(Base64Encode("Ma"), "TWE=");
    std::string out;
    EXPECT_FALSE(Base64Decode("TWE", out));
    EXPECT_FALSE(Base64Decode("TW*=", out));
    EXPECT_FALSE(Base64Decode("T=Fu", out));
    EXPECT_FALSE(Base64Decode("TWE=TWFu", out));
}

}  // namespace
}  // namespace vellup
