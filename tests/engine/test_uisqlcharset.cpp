#include "engine/uisqlcharset.h"

#include <gtest/gtest.h>

#include "scripts/usqlscripts.h"
#include "config/uconfig.h"

namespace vellup {
namespace {

TEST(IsqlCharsetTest, TheChoiceKeepsEveryCharacterOfTheDatabase) {
    struct TCase {
        const char* Configured;
        const char* Database;
        bool Accented;
        const char* Charset;  // empty: refused
    };
    const TCase cases[] = {
        {"", "WIN1252", true, "WIN1252"},
        {"", "win1251", true, "WIN1251"},
        {"", "UTF8", true, "UTF8"},
        {"", "ISO8859_1", false, "ISO8859_1"},
        {"", "WIN1250", true, "WIN1250"},
        {"", "UNICODE_FSS", true, "UTF8"},   // read and written as UTF8
        {"", "DOS850", true, "UTF8"},        // no decoder for its output: UTF8 holds it all
        {"", "NONE", false, "NONE"},          // plain ASCII code: nothing to lose
        {"", "", false, "NONE"},
        {"", "NONE", true, ""},               // the bytes of the old literals are unknown
        {"", "", true, ""},
        {"WIN1252", "NONE", true, "WIN1252"}, // the user said which
        {" win1252 ", "UTF8", false, "win1252"},
        {"NONE", "WIN1252", true, "NONE"},    // configured is used as it is
    };
    for (const TCase& c : cases) {
        const TIsqlCharsetChoice choice = ChooseIsqlCharset(c.Configured, c.Database, c.Accented);
        const std::string label = std::string(c.Configured) + "/" + c.Database + "/" + (c.Accented ? "á" : "a");
        EXPECT_EQ(choice.Refused, std::string(c.Charset).empty()) << label;
        EXPECT_EQ(choice.Charset, c.Charset) << label;
        if (!choice.Refused) {
            EXPECT_FALSE(choice.Reason.empty()) << label;
        }
    }
}

TEST(IsqlCharsetTest, ProbeOutputsAreReadFromListLines) {
    EXPECT_EQ(ParseDefaultCharset("\nCSDB                            WIN1252   \n"), "WIN1252");
    EXPECT_EQ(ParseDefaultCharset("CSDBX   WIN1252\n"), "");
    EXPECT_EQ(ParseDefaultCharset(""), "");
    EXPECT_EQ(ParseAccentedCode("\nOBJ                             SP SP_TEXTO\n\n"
                                "OBJ                             TR Histórico BI\n"),
              (TStringList{"SP SP_TEXTO", "TR Histórico BI"}));
    EXPECT_EQ(ParseAccentedCode("\n"), TStringList{});
}

TEST(IsqlCharsetTest, TheNoneRefusalNamesTheSetting) {
    EXPECT_NE(std::string(kNoneCharsetMessage).find("charset_isql"), std::string::npos);
}

// isql's listing of a procedure's BLR, a long literal wrapped over two lines,
// "?" and the blank written as numbers, bytes from 0x80 up as negative ones.
constexpr const char* kBlrListing =
    "BLR                             1a:1e2\n"
    "        \tblr_version5,\n"
    "        \t      blr_declare, 0,0, blr_varying2, 0,0, 44,1,\n"
    "        \t                  blr_literal, blr_text2, 0,0, 12,0, 'a',-25,-29,'o',32,'l','o','n','g',32,'x'\n"
    "        \t,-24,\n"
    "        \t                  blr_literal, blr_text2, 0,0, 9,0, 'C','o','n','f','i','r','m','a',63,\n"
    "        \t                  blr_literal, blr_short, 0, 1,0,\n"
    "        \t                  blr_literal, blr_text, 3,0, 'S',-61,'O',\n"
    "        \t                  blr_literal, blr_text2, 0,0, 2,0, ',',39,\n"
    "        \tblr_eoc\n";

TEST(IsqlCharsetTest, TextLiteralsAreReadFromTheBlrListing) {
    EXPECT_EQ(BlrTextLiterals(kBlrListing),
              (std::vector<std::string>{"a\xE7\xE3o long x\xE8", "Confirma?", "S\xC3O", ",'"}));
    // Cut short: not a literal.
    EXPECT_EQ(BlrTextLiterals("blr_literal, blr_text2, 0,0, 5,0, 'a','b',\nblr_eoc"), std::vector<std::string>{});
    EXPECT_EQ(BlrTextLiterals(""), std::vector<std::string>{});
}

TEST(IsqlCharsetTest, ASourceLostALiteralWhereItHoldsItWithQuestionMarks) {
    struct TCase {
        const char* Source;
        const char* Literal;
        bool Lost;
    };
    const TCase cases[] = {
        {"begin s = 'a??o'; end", "a\xE7\xE3o", true},
        {"begin s = 'a\xE7\xE3o'; end", "a\xE7\xE3o", false},  // kept as the bytes they are
        {"begin s = 'Confirma?'; end", "Confirma?", false},   // a question of the code itself
        {"begin s = 'a??o'; end", "abco", false},             // plain ASCII: nothing to lose
        {"begin s = 'D''??gua'; end", "D'\xC1\xC1gua", true},  // quotes doubled in the source
        {"begin s = 'a?o'; end", "a\xE7\xE3o", false},          // another literal
        {"begin s = 'xa??oy'; end", "a\xE7\xE3o", false},
    };
    for (const TCase& c : cases) EXPECT_EQ(SourceLostLiteral(c.Source, c.Literal), c.Lost) << c.Source;
}

TEST(IsqlCharsetTest, TheObjectsWhoseSourceLostALiteralAreNamed) {
    const std::string output = std::string("CSDB                            NONE\n\n") +
                               "OBJ                             <<SP P>>\n"
                               "SRC                             0:4\n"
                               "<<<begin s = 'a??o long x?';\nOBJ is no label here\n>>>\n" +
                               kBlrListing +
                               "\nOBJ                             <<TR T_BI>>\n"
                               "SRC                             0:5\n"
                               "<<<as begin if (new.a = 'Confirma?') then exit; end>>>\n" +
                               kBlrListing;
    EXPECT_EQ(ParseDamagedSources(output), TStringList{"SP P"});
    EXPECT_EQ(ParseDamagedSources("CSDB    NONE\n"), TStringList{});
}

// The scripts run through whatever connection character set the job chose:
// their own text must read the same in every one.
TEST(IsqlCharsetTest, EveryScriptTheProgramWritesIsPlainAscii) {
    TSettings settings;
    TStringList texts{DefaultCharsetScript(), AccentedCodeScript(), DamagedSourceScript()};
    for (const TSystemScript& script : GetSystemScripts(settings)) texts.push_back(script.Text);
    for (const std::string& text : texts) {
        for (const char c : text) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << text.substr(0, 200);
    }
}

}  // namespace
}  // namespace vellup
