#include "scripts/usqlscripts.h"

#include <gtest/gtest.h>

#include "config/uconfig.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

std::string SourceFile(const std::string& resource) {
    std::string lower = resource;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return test::ReadFileBytes(std::string(VELLUP_SCRIPTS_DIR) + "/" + lower + ".sql");
}

TEST(GetSystemScripts, ThirteenInOrderOrTwelveWhenDebugging) {
    TSettings settings;
    const TSystemScripts all = GetSystemScripts(settings);
    ASSERT_EQ(all.size(), 13u);
    for (size_t i = 0; i < all.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "s%02zu.sys", i + 1);
        EXPECT_EQ(all[i].FileName, name);
    }
    EXPECT_EQ(all[0].Title, "Definição do charset");
    EXPECT_EQ(all[12].Title, "Limpando o banco de dados");
    settings.Debug = true;
    const TSystemScripts debugging = GetSystemScripts(settings);
    ASSERT_EQ(debugging.size(), 12u);
    EXPECT_EQ(debugging.back().FileName, "s12.sys");
    EXPECT_EQ(GetSystemScripts(settings), debugging);
}

TEST(GetSystemScripts, BuildTimeWordsFollowTheDialectAndQuoteSettings) {
    struct Case {
        bool dialect, quotes;
        const char* dialectWord;
        const char* quotesWord;
    };
    const Case cases[] = {
        {false, false, "false", "false"},
        {false, true, "false", "false"},
        {true, false, "true", "false"},
        {true, true, "true", "true"},
    };
    for (const Case& c : cases) {
        TSettings settings;
        settings.UpgradeDialect = c.dialect;
        settings.ReplaceDoubleQuotes = c.quotes;
        const TSystemScripts scripts = GetSystemScripts(settings);
        EXPECT_EQ(scripts[2].Text, ReplaceAll(ReplaceAll(SourceFile("S03"), "@@MIGRATED_DIALECT@@", c.dialectWord),
                                              "@@REPLACE_DOUBLE_QUOTES@@", c.quotesWord));
        EXPECT_EQ(scripts[11].Text, ReplaceAll(ReplaceAll(SourceFile("S12"), "@@MIGRATED_DIALECT@@", c.dialectWord),
                                               "@@USER_PRIVILEGE@@", UserPrivilegeCondition()));
        // The privileges stored are those counted.
        EXPECT_EQ(scripts[3].Text, ReplaceAll(SourceFile("S04"), "@@USER_PRIVILEGE@@", UserPrivilegeCondition()));
        for (const TSystemScript& script : scripts) EXPECT_EQ(script.Text.find("@@"), std::string::npos);
        EXPECT_NE(scripts[2].Text.find("<charset>"), std::string::npos);
        EXPECT_NE(scripts[2].Text.find("<collate>"), std::string::npos);
    }
}

TEST(ScriptResources, AreTheSourceFilesByteForByteInAsciiWithLineFeeds) {
    const TSystemScripts scripts = GetSystemScripts(TSettings{});
    for (size_t i = 0; i < scripts.size(); ++i) {
        char resource[32];
        std::snprintf(resource, sizeof resource, "S%02zu", i + 1);
        const std::string text = LoadScriptResource(resource);
        EXPECT_EQ(text, SourceFile(resource)) << resource;
        if (i != 2 && i != 3 && i != 11) {
            EXPECT_EQ(scripts[i].Text, text) << resource;
        }
        for (const char c : text) {
            ASSERT_TRUE(c == '\n' || (c >= 32 && c < 127) || c == '\t') << resource << " holds byte " << int(c);
        }
    }
    EXPECT_THROW(LoadScriptResource("S14"), std::runtime_error);
    EXPECT_EQ(ScriptBoolText(true), "true");
    EXPECT_EQ(ScriptBoolText(false), "false");
}

}  // namespace
}  // namespace vellup
