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

// The scripts run through whatever connection character set the job chose:
// their own text must read the same in every one.
TEST(IsqlCharsetTest, EveryScriptTheProgramWritesIsPlainAscii) {
    TSettings settings;
    TStringList texts{DefaultCharsetScript(), AccentedCodeScript()};
    for (const TSystemScript& script : GetSystemScripts(settings)) texts.push_back(script.Text);
    for (const std::string& text : texts) {
        for (const char c : text) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << text.substr(0, 200);
    }
}

}  // namespace
}  // namespace vellup
