// Reading the result rows: escapes, the fields of each row, broken rows, and
// the summary's select taken from the catalogue's own script.
#include "engine/uresultdata.h"

#include <gtest/gtest.h>

#include "config/uconfig.h"
#include "engine/ucodeproof.h"
#include "scripts/usqlscripts.h"

namespace vellup {
namespace {

constexpr char kSep = '\x1f';

// Gives one line as isql prints it in list mode: the column name padded with blanks, then the
// value. The fields go in unescaped, so a test that wants a line feed inside a value has to write
// the two characters \n itself.
std::string Row(const TStringList& fields) {
    return "VELLUP_ROW                      " + JoinStrings(fields, std::string(1, kSep)) + "\n";
}

// A valid summary that other tests append to their output. Its fields are positional: the kind
// letter, the table count, the balances, then the counters and name lists. Two balances carry the
// #ERRO# marker, so both outcomes of a balance get read.
std::string SummaryRow() {
    return Row({"S", "51", "12/12/11 #ERRO#", "0/0/0", "1/1/1", "3/3/3", "0/0/0", "0/0/0", "2/2/2", "0/4/4",
                "6/6/5 #ERRO#", "4", "1", "TB", "2", "\\r\\n  CLIENTE.LOCAL, PEDIDO.LOCAL",
                "3 [TIMEZONE][ERRO COMPILACAO]", "2 [SP][TR]"});
}

// The C++ literals double each backslash. The field back\\slash\\n must give back\slash\n with a
// letter n at the end: the escapes have to be read in one pass from the left, because replacing \n
// first would turn the tail into a line feed.
TEST(UnescapeResultField, TurnsEveryEscapeBack) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},           {"a\\nb", "a\nb"},
        {"a\\r\\nb", "a\r\nb"},       {"back\\\\slash\\\\n", "back\\slash\\n"},
        {"sep\\u", "sep\x1f"},        {"ação; \"x\" 'q'", "ação; \"x\" 'q'"},
        {"trailing\\", "trailing\\"},
    };
    for (const auto& [field, text] : cases) EXPECT_EQ(UnescapeResultField(field), text) << field;
    // An unknown letter after a backslash is refused, whereas a lone backslash at the very end of
    // the field was kept above.
    EXPECT_THROW(UnescapeResultField("bad\\x"), EResultDataFormat);
}

// The blank lines around the rows have to be skipped, as list output is full of them. The first
// field picks the kind of row, O for an object and S for the summary.
TEST(ParseResultData, ReadsObjectsAndTheSummary) {
    const std::string output =
        "\n" +
        Row({"O", "SP", "SP Ação; \"x\" 'q'", "F", "F", "T", "F", "F", "T", "F",
             "R#ERRO#: Dynamic SQL Error\\nToken unknown \\\\ x"}) +
        "\n" + Row({"O", "CC", "D_NOME (CLIENTE.NOME)", "T", "T", "F", "T", "T", "F", "T", "ROK"}) + "\n" +
        Row({"O", "TR", "TR_NUNCA", "F", "F", "F", "F", "F", "F", "F", "N"}) + "\n\n" + SummaryRow() + "\n";
    const TResultData data = ParseResultData(output);
    ASSERT_TRUE(data.Read);
    ASSERT_EQ(data.Objects.size(), 3u);
    // The first row sets just the third and sixth flags and the second row sets the other five, so
    // a flag read from a place of the opposite group fails in one of them.
    const TObjectResult& first = data.Objects[0];
    EXPECT_EQ(first.Type, "SP");
    EXPECT_EQ(first.Name, "SP Ação; \"x\" 'q'");
    EXPECT_FALSE(first.Compiled);
    EXPECT_TRUE(first.TimeZone);
    EXPECT_TRUE(first.ThirdPartyUdf);
    EXPECT_FALSE(first.SuspendWithoutReturn || first.ReservedWord || first.NativeUdf || first.DialectIncompatibility);
    // The leading R says that a result is stored and is taken off. What follows is unescaped,
    // giving a real line feed and a single backslash.
    EXPECT_EQ(first.Result, "#ERRO#: Dynamic SQL Error\nToken unknown \\ x");
    const TObjectResult& second = data.Objects[1];
    EXPECT_TRUE(second.Compiled && second.SuspendWithoutReturn && second.ReservedWord && second.NativeUdf &&
                second.DialectIncompatibility);
    EXPECT_FALSE(second.TimeZone || second.ThirdPartyUdf);
    EXPECT_EQ(second.Result, "OK");
    // A last field of N stands for a null result, which stays apart from any text.
    EXPECT_FALSE(data.Objects[2].Result.has_value());
    // The object without a result counts as failed because it is not compiled: 1 compiled and 2
    // failed make the 3 rows.
    EXPECT_EQ(data.CompiledCount(), 1);
    EXPECT_EQ(data.FailedCount(), 2);

    const TResultSummary& summary = data.Summary;
    EXPECT_EQ(summary.Tables, 51);
    EXPECT_EQ(summary.Procedures, (TBalance{12, 12, 11, false}));
    EXPECT_EQ(summary.Functions, (TBalance{1, 1, 1, true}));
    // 0/4/4 is balanced although its first number differs from the others, while 6/6/5 with its
    // marker is not.
    EXPECT_EQ(summary.ColumnDefaults, (TBalance{0, 4, 4, true}));
    EXPECT_EQ(summary.Grants, (TBalance{6, 6, 5, false}));
    EXPECT_EQ(summary.ObjectsUsingUdfs, 4);
    EXPECT_EQ(summary.ObjectsFailed, 1);
    EXPECT_EQ(summary.RelationNamedLocal, "TB");
    EXPECT_EQ(summary.ColumnsNamedLocal, 2);
    // The field starts with an escaped line break and blanks, which must not end up in the first
    // name.
    EXPECT_EQ(summary.ColumnsNamedLocalList, (TStringList{"CLIENTE.LOCAL", "PEDIDO.LOCAL"}));
    EXPECT_EQ(summary.ObjectsNeedingTreatment, 3);
    // The number before the brackets is a count of objects, not of names: here 3 objects share two
    // findings. The brackets delimit the names, as a name may hold a blank.
    EXPECT_EQ(summary.Findings, (TStringList{"TIMEZONE", "ERRO COMPILACAO"}));
    EXPECT_EQ(summary.ObjectsTreatedAutomatically, 2);
    EXPECT_EQ(summary.TypesTreatedAutomatically, (TStringList{"SP", "TR"}));
}

TEST(ParseResultData, TheRecompiledCodeReadInTheSameRunIsLeftToTheProof) {
    // The proof's query comes first in the run; isql prints each of its rows
    // as a blob: the column's line, then the text.
    const std::string proofRow = "#P# SP " + Base64Encode("SP_AÇÃO") + " " + Base64Encode("BEGIN\n  x = 'é';\nEND") +
                                 " " + Base64Encode("BEGIN\n  x = 'é';\nEND");
    const std::string rows = Row({"O", "SP", "SP_AÇÃO", "T", "F", "F", "F", "F", "F", "F", "ROK"}) + SummaryRow();
    const std::string output = "P                               1a:2e0\n" + proofRow + "\n\nP   <null>\n\n" + rows;
    EXPECT_TRUE(ParseResultData(output) == ParseResultData(rows));
    const std::vector<TCodeProofItem> items = ParseCodeProof(output);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].Name, "SP_AÇÃO");
    EXPECT_EQ(items[0].Stored, "BEGIN\n  x = 'é';\nEND");
    EXPECT_EQ(ParseCodeProof(rows).size(), 0u);
}

TEST(ParseResultData, EmptyTablesGiveNoObjectsAndZeroCounters) {
    const TResultData data = ParseResultData(Row({"S", "0", "0/0/0", "0/0/0", "0/0/0", "0/0/0", "0/0/0", "0/0/0",
                                                  "0/0/0", "0/0/0", "0/0/0", "0", "0", "", "0", "", "0 ", ""}));
    EXPECT_TRUE(data.Read);
    EXPECT_TRUE(data.Objects.empty());
    // One comparison with a default summary covers the whole row. It holds as long as a default
    // balance equals the one read from 0/0/0.
    EXPECT_EQ(data.Summary, TResultSummary{});
}

// The broken object rows and the unknown row are followed by a valid summary, so the exception
// comes from the row itself and not from a missing summary. The first case is the reverse, a good
// object row alone.
TEST(ParseResultData, RefusesRowsOfTheWrongForm) {
    const std::pair<const char*, std::string> cases[] = {
        {"no summary", Row({"O", "SP", "X", "T", "F", "F", "F", "F", "F", "F", "ROK"})},
        {"short object row", Row({"O", "SP", "X", "T", "F"}) + SummaryRow()},
        {"bad flag", Row({"O", "SP", "X", "sim", "F", "F", "F", "F", "F", "F", "ROK"}) + SummaryRow()},
        {"bad result", Row({"O", "SP", "X", "T", "F", "F", "F", "F", "F", "F", "OK"}) + SummaryRow()},
        {"bad balance", Row({"S", "0", "0/0", "0/0/0", "0/0/0", "0/0/0", "0/0/0", "0/0/0", "0/0/0", "0/0/0", "0/0/0",
                             "0", "0", "", "0", "", "0", ""})},
        {"bad count", Row({"S", "x", "0/0/0", "0/0/0", "0/0/0", "0/0/0", "0/0/0", "0/0/0", "0/0/0", "0/0/0", "0/0/0",
                           "0", "0", "", "0", "", "0", ""})},
        {"unknown row", Row({"Z", "1"}) + SummaryRow()},
    };
    for (const auto& [what, output] : cases) EXPECT_THROW(ParseResultData(output), EResultDataFormat) << what;
}

// Ties the extraction to the real script: a change to the start or end of its select shows up
// here. The test returns once the script is checked, so reaching the end of the loop means the
// catalogue no longer has it.
TEST(SummarySelect, TakesTheSelectOfTheCataloguesSummaryScript) {
    TSettings settings;
    for (const TSystemScript& script : GetSystemScripts(settings)) {
        if (script.FileName != "s12.sys") continue;
        const std::string select = SummarySelect(script.Text);
        EXPECT_TRUE(select.starts_with("select s.qtd_tabelas")) << select.substr(0, 60);
        EXPECT_TRUE(select.ends_with("from rdb$database) s")) << select.substr(select.size() - 40);
        const std::string query = ResultDataScript(select);
        EXPECT_TRUE(query.starts_with("set list on;\n"));
        // The select is placed unchanged inside parentheses as a derived table, which is why it
        // has to come without its closing semicolon.
        EXPECT_NE(query.find("from (" + select + ") r;"), std::string::npos);
        return;
    }
    FAIL() << "no s12.sys";
}

// The three texts lack, in turn, the list mode line, a select after it, and the semicolon that
// ends the select.
TEST(SummarySelect, RefusesATextWithoutListModeOrSelect) {
    EXPECT_THROW(SummarySelect("select 1 from rdb$database;"), EResultDataFormat);
    EXPECT_THROW(SummarySelect("set list on;\nupdate x set y = 1;"), EResultDataFormat);
    EXPECT_THROW(SummarySelect("set list on;\nselect 1 from rdb$database"), EResultDataFormat);
}

TEST(ResultDataText, TheMigrationsOwnPlacesLeaveAnObjectsError) {
    // Both closing places go, together with the line break before them, while the error and its
    // own detail line stay. The next case has the place on the same line after a blank, and that
    // blank goes too.
    EXPECT_EQ(WithoutMigrationTrace("#ERRO#N2: Error while parsing procedure SP_X's BLR\n-function ZZ is not defined\n"
                                    "-At procedure 'SP_XOLT_EXEC' line: 7, col: 5\n"
                                    "At procedure 'SP_XOLT_RECOMPILE' line: 56, col: 9"),
              "#ERRO#N2: Error while parsing procedure SP_X's BLR\n-function ZZ is not defined");
    EXPECT_EQ(WithoutMigrationTrace("Column unknown ZZ At procedure 'SP_XOLT_RECOMPILE' line: 56, col: 9"),
              "Column unknown ZZ");
    // A place in the user's own code stays.
    EXPECT_EQ(WithoutMigrationTrace("At procedure 'SP_VENDAS' line: 3, col: 1"),
              "At procedure 'SP_VENDAS' line: 3, col: 1");
}

}  // namespace
}  // namespace vellup
