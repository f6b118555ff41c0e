#include "engine/ucodeproof.h"

#include <gtest/gtest.h>

namespace vellup {
namespace {

struct TComparison {
    const char* Name;
    // Decides how strict the comparison is: a closing semicolon may be missing for "VW" but not
    // for "SP".
    const char* Type;
    const char* Intended;
    const char* Stored;
    // Empty when the texts must count as identical; otherwise a part of the
    // expected description.
    const char* Difference;
};

TEST(CodeProofTest, ComparisonAcceptsTheIntendedTextAndCatchesEveryOtherChange) {
    const TComparison cases[] = {
        {"identical", "SP", "begin\n  r = 'elaboração';\nend", "begin\n  r = 'elaboração';\nend", ""},
        {"blanks around the source", "SP", "\r\n  begin r = 'ação'; end \r\n", "begin r = 'ação'; end", ""},
        {"rewrites kept as written", "SP", "begin x = localtimestamp; --suspend;\nend",
         "begin x = localtimestamp; --suspend;\nend", ""},
        {"a view without its closing semicolon", "VW", "select r from sp_texto\r\n;", "select r from sp_texto", ""},
        {"a semicolon kept elsewhere", "SP", "begin end;", "begin end", "caractere 10"},
        {"accents lost to question marks", "SP", "r = 'elaboração';", "r = 'elabora????o';",
         "a partir do caractere 13: pretendido \"r = 'elaboração';\", gravado \"r = 'elabora????o';\""},
        {"accents turned to mojibake", "TR", "in ('NÃO APROVADO')", "in ('NÃƒO APROVADO')", "caractere 8"},
        {"a rewrite not intended", "SP", "x = 'vencimento date';", "x = 'vencimento timestamp';", "caractere 17"},
        {"a quoted name changed", "TR", "insert into \"Histórico\"", "insert into \"Hist??rico\"", "caractere 18"},
        {"text cut short", "SP", "begin suspend; end", "begin suspend;", "caractere 15"},
        {"text added", "SP", "begin end", "begin end end", "caractere 10"},
        {"blank inside changed", "SP", "a  b", "a b", "caractere 3"},
        {"letter case changed", "SP", "Ação", "AÇÃO", "caractere 2"},
        {"Cyrillic intact", "SP", "r = 'Черновик';", "r = 'Черновик';", ""},
        {"Cyrillic replaced", "SP", "r = 'Черновик';", "r = '???????\?';", "caractere 6"},
    };
    for (const TComparison& c : cases) {
        const std::string difference = CodeTextDifference(c.Type, c.Intended, c.Stored);
        // An empty expectation needs a check of its own: a search for "" succeeds in any string,
        // so the branch below would accept every description.
        if (std::string(c.Difference).empty()) {
            EXPECT_EQ(difference, "") << c.Name;
        } else {
            EXPECT_NE(difference.find("o código gravado difere do pretendido"), std::string::npos) << c.Name;
            EXPECT_NE(difference.find(c.Difference), std::string::npos) << c.Name << ": " << difference;
        }
    }
}

// Original source against stored source: the rewrites the scripts intend
// stay outside quotes; any quoted text that changes is caught.
TEST(CodeProofTest, QuotedTextsOfTheOriginalComeThroughUnchanged) {
    struct TCase {
        const char* Name;
        const char* Original;
        const char* Stored;
        const char* Difference;  // a part of the description; empty: none
    };
    const TCase cases[] = {
        {"unchanged", "r = 'elaboração'; x = \"Histórico\";", "r = 'elaboração'; x = \"Histórico\";", ""},
        {"rewrites outside quotes", "d = current_timestamp; v = 'date'; suspend;",
         "d = localtimestamp; v = 'date'; --suspend;", ""},
        {"date made timestamp outside quotes", "declare variable d date = 'today';",
         "declare variable d timestamp = 'today';", ""},
        {"dialect-1 string made a dialect-3 one", "s = \"Situação\";", "s = 'Situação';", ""},
        {"doubled quotes kept", "s = 'd''água';", "s = 'd''água';", ""},
        {"dialect-1 string with an apostrophe", "s = \"d'água \"\"pura\"\"\";", "s = 'd''água \"pura\"';", ""},
        {"dialect-1 string with an apostrophe left broken", "s = \"d'água\";", "s = 'd'água';", "\"d'água\""},
        {"quotes in comments do not count", "-- don't\n/* it's */ s = 'a';", "-- do not\n/* it is */ s = 'a';", ""},
        {"a literal rewritten", "s = 'vencimento date limite';", "s = 'vencimento timestamp limite';",
         "o texto entre aspas 'vencimento date limite' do código original foi gravado como 'vencimento timestamp "
         "limite'"},
        {"accents lost", "s = 'ação';", "s = 'a????o';", "'ação' do código original foi gravado como 'a????o'"},
        {"a quoted name changed", "insert into \"Histórico\"", "insert into \"Hist??rico\"", "\"Histórico\""},
        {"single made double", "s = 'a';", "s = \"a\";", "foi gravado como \"a\""},
        {"double quotes replaced inside a literal", "s = 'diga \"sim\"';", "s = 'diga 'sim'';", "'diga \"sim\"'"},
        {"a literal commented out after suspend", "suspend; s = 'fim';", "--suspend; s = 'fim';",
         "o texto entre aspas 'fim' do código original sumiu"},
        {"a literal added", "s = 1;", "s = 'um';", "tem um texto entre aspas a mais: 'um'"},
        {"LOCAL quoted as a name", "select local from cliente where x = 'a'",
         "select \"LOCAL\" from cliente where x = 'a'", ""},
        {"LOCAL already quoted", "select \"LOCAL\", 'b' from t", "select \"LOCAL\", 'b' from t", ""},
        {"a literal LOCAL kept", "s = 'LOCAL';", "s = 'LOCAL';", ""},
        {"a literal LOCAL made a name", "s = 'LOCAL';", "s = \"LOCAL\";", "'LOCAL' do código original sumiu"},
    };
    for (const TCase& c : cases) {
        const std::string difference = CodeLiteralsDifference(c.Original, c.Stored);
        if (std::string(c.Difference).empty()) {
            EXPECT_EQ(difference, "") << c.Name;
        } else {
            EXPECT_NE(difference.find(c.Difference), std::string::npos) << c.Name << ": " << difference;
        }
    }
}

TEST(CodeProofTest, ADifferenceShowsItsSurroundingsOnOneLineWithoutCuttingACharacter) {
    // The line breaks lie close enough to the changed word, on both sides of it, to fall inside
    // the excerpt, where they must become blanks.
    const std::string intended = "begin\r\n  -- comentário longo antes do ponto\r\n  r = 'coração';\r\nend";
    std::string stored = intended;
    // size() counts bytes: coração has seven letters in nine bytes. The two lost letters become
    // two question marks each, one per byte, so the replacement is nine bytes long too.
    stored.replace(stored.find("coração"), std::string("coração").size(), "cora????o");
    const std::string difference = CodeTextDifference("SP", intended, stored);
    EXPECT_EQ(difference.find('\n'), std::string::npos) << difference;
    EXPECT_EQ(difference.find('\r'), std::string::npos) << difference;
    // The excerpt starts 20 characters before the first difference, the ç: "o ponto" gives 7, CR,
    // LF and the indentation give 4 blanks, and "r = 'cora" gives 9. The ellipsis marks the text
    // left out in front; the end of the source is reached, so none follows.
    EXPECT_NE(difference.find("pretendido \"…o ponto    r = 'coração';  end\""), std::string::npos) << difference;
    EXPECT_NE(difference.find("gravado \"…o ponto    r = 'cora????o';  end\""), std::string::npos) << difference;
}

TEST(CodeProofTest, ParsingDecodesEveryFieldAndNamesAMissingSource) {
    const std::string output =
        "\nP                               0:1a\n"
        "#P# SP " +
        Base64Encode("SP_AÇÃO") + " " + Base64Encode("begin end") + " " + Base64Encode("begin end") +
        "\n\n"
        "P                               0:1b\n"
        "#P# CD " +
        Base64Encode("T.\"Preço\"") + "  -\n";
    const std::vector<TCodeProofItem> items = ParseCodeProof(output);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].Type, "SP");
    EXPECT_EQ(items[0].Name, "SP_AÇÃO");
    EXPECT_EQ(items[0].Intended, "begin end");
    EXPECT_TRUE(items[0].StoredFound);
    EXPECT_EQ(items[0].Stored, "begin end");
    EXPECT_EQ(items[1].Name, "T.\"Preço\"");
    EXPECT_EQ(items[1].Intended, "");
    EXPECT_FALSE(items[1].StoredFound);

    // The originals come with their row and debug information.
    const std::vector<TCodeProofItem> originals =
        ParseCodeProof("#P# TR " + Base64Encode("TR_AÇÃO") + " " + Base64Encode("CREATE TRIGGER\r\n") + " " +
                       Base64Encode("as begin end") + " 42 " + Base64Encode(std::string("\x01\x02\xFF", 3)) +
                       "\n#P# VW " + Base64Encode("V") + " - " + Base64Encode("select 1 from rdb$database") + " 7 -\n");
    ASSERT_EQ(originals.size(), 2u);
    EXPECT_EQ(originals[0].Id, 42);
    EXPECT_EQ(originals[0].Header, "CREATE TRIGGER\r\n");
    EXPECT_EQ(originals[0].Intended, "");
    EXPECT_EQ(originals[0].Stored, "as begin end");
    EXPECT_EQ(originals[0].DebugInfo, std::string("\x01\x02\xFF", 3));
    EXPECT_EQ(originals[1].Id, 7);
    EXPECT_EQ(originals[1].DebugInfo, "");
}

TEST(CodeProofTest, ParsingRefusesALineItCannotRead) {
    for (const std::string line :
         {"#P# SP bm9tZQ==", "#P# SP !!! YQ== YQ==", "#P# SP a b c d e", "#P# SP YQ== - YQ== x1 -"}) {
        EXPECT_THROW(ParseCodeProof(line + "\n"), ECodeProofFormat) << line;
    }
    EXPECT_TRUE(ParseCodeProof("SQL> \nP   <null>\n").empty());
}

TEST(CodeProofTest, TheQueryReadsOnlyRecompiledObjectsAsUtf8) {
    const std::string script = CodeProofScript();
    EXPECT_NE(script.find("where o.resultado starting with 'OK'"), std::string::npos);
    EXPECT_EQ(CodeProofScript(false).find("o.resultado"), std::string::npos);
    EXPECT_EQ(script.find("rdb$debug_info"), std::string::npos);
    EXPECT_NE(CodeProofScript(false).find("rdb$debug_info"), std::string::npos);
    EXPECT_NE(script.find("character set utf8"), std::string::npos);
    for (const char* type : {"'SP'", "'TR'", "'FN'", "'VW'", "'PH'", "'PB'", "'CC'", "'CD'"}) {
        EXPECT_NE(script.find(std::string("when ") + type), std::string::npos) << type;
    }
}

}  // namespace
}  // namespace vellup
