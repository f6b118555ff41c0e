#include <algorithm>
#include <map>

#include <gtest/gtest.h>

#include "engine/ucodeproof.h"

namespace vellup {
namespace {

std::string Bytes(std::string_view hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

std::vector<std::pair<int, int>> Pairs(const std::vector<TSourcePosition>& positions) {
    std::vector<std::pair<int, int>> pairs;
    for (const TSourcePosition& position : positions) pairs.emplace_back(position.Line, position.Column);
    return pairs;
}

// Debug information as the real servers wrote it: a 3.0 procedure (its
// arguments, variables and statements, 32-bit numbers) and a 2.5.9 trigger
// (16-bit numbers).
const char* const kProcedure30 =
    "010204000000065056414C4F520400010005504E4F4D450401000001520300000152020900000005000000280000000301000158020A00"
    "00000100000035000000020C0000000300000037000000020D0000000300000042000000020E000000030000005B000000FF";
const char* const kTrigger259 = "0101020200010004000203000300060002030017000D00FF";

TEST(CodeLayoutTest, DebugInformationOfBothFormatsGivesTheStatementsPositions) {
    EXPECT_EQ(Pairs(DebugInfoPositions(Bytes(kProcedure30))),
              (std::vector<std::pair<int, int>>{{9, 5}, {10, 1}, {12, 3}, {13, 3}, {14, 3}}));
    EXPECT_EQ(Pairs(DebugInfoPositions(Bytes(kTrigger259))),
              (std::vector<std::pair<int, int>>{{2, 1}, {3, 3}, {3, 23}}));
    // Nothing, another format, a record cut short, an unknown tag.
    for (const char* hex : {"", "0202020200010004", "0101020200", "010209"}) {
        EXPECT_TRUE(DebugInfoPositions(Bytes(hex)).empty()) << hex;
    }
}

TEST(CodeLayoutTest, TheHeaderTakesTheLineBreaksTheOriginalStatementHadBeforeItsSource) {
    struct TCase {
        const char* Name;
        const char* Type;
        const char* Source;
        std::vector<TSourcePosition> Positions;
        std::optional<int> LineBreaks;
    };
    const TCase cases[] = {
        // 3.0 keeps a procedure's source from its first word: the declaration
        // at line 9 was the source's first line.
        {"3.0 procedure, indented declaration",
         "SP",
         "declare variable x integer;\nbegin\n  x = 1;\nend",
         {{9, 5}, {10, 1}, {11, 3}},
         8},
        // 2.5 keeps what follows AS: two blank lines, then the declaration.
        {"2.5 procedure, blank lines kept",
         "SP",
         "\r\n\r\n\r\n    declare variable x integer;\r\nbegin\r\n  x = 1;\r\nend\r\n",
         {{9, 5}, {10, 1}, {11, 3}},
         5},
        {"2.5 procedure whose first position is its BEGIN",
         "SP",
         "\r\n  declare variable x integer;\r\nbegin\r\n  x = 1;\r\nend",
         {{7, 1}, {8, 3}},
         4},
        {"a comment before the code", "SP", "/* começo */\n  begin\n  x = 1;\nend", {{4, 3}, {5, 3}}, 2},
        {"the whole statement on one line", "SP", "begin x = 1; end", {{1, 40}}, 0},
        {"trigger of 2.5, header on one line",
         "TR",
         "as\nbegin\n  if (new.id is null) then new.id = 1;\nend",
         {{2, 1}, {3, 3}, {3, 23}},
         0},
        {"trigger of 3.0, header on three lines",
         "TR",
         "as\n\n  declare variable y integer;\nbegin\n  y = 0;\nend",
         {{5, 3}, {6, 1}, {8, 3}},
         2},
        {"a BEGIN inside a comment or a literal",
         "TR",
         "AS\n-- begin\n/* begin */\n  BEGIN\n    x = 'begin';\n  END",
         {{6, 3}},
         2},
        {"no debug information", "SP", "begin end", {}, std::nullopt},
        {"positions that fit no word", "SP", "\n\n  begin\n  end", {{2, 7}}, std::nullopt},
        {"a view has no run-time lines", "VW", "select 1 from rdb$database", {{1, 1}}, std::nullopt},
    };
    for (const TCase& c : cases) {
        EXPECT_EQ(HeaderLineBreaks(c.Type, c.Source, c.Positions), c.LineBreaks) << c.Name;
    }
}

TEST(CodeLayoutTest, TheHeaderUpdateAddsTheLineBreaksTheHeaderLacksToItsRowOnly) {
    const std::string procedure = "ALTER PROCEDURE  \"SP_AÇÃO\" (\"P\" INTEGER)  returns (\"R\" INTEGER) as \r\n";
    struct TCase {
        const char* Name;
        const char* Type;
        std::string Header;
        int LineBreaks;
        const char* Literal;  // the text the header's end becomes, in hex; empty: no update
    };
    const TCase cases[] = {
        // Two line breaks, then "as " and the last one: 0D0A 0D0A 617320 0D0A.
        {"procedure padded", "SP", procedure, 3, "_utf8 x'0D0A0D0A6173200D0A'"},
        {"procedure on one line with its body", "SP", procedure, 0, "_utf8 x'617320'"},
        {"procedure already right", "SP", procedure, 1, ""},
        // A default written over two lines counts among the header's lines.
        {"procedure with a line break of its own", "SP", "ALTER PROCEDURE P (\"A\" INTEGER = 1\r\n+ 1) as \r\n", 3,
         "_utf8 x'0D0A6173200D0A'"},
        {"procedure whose header is longer than the original's", "SP",
         "ALTER PROCEDURE P (\"A\" INTEGER = 1\r\n+ 1) as \r\n", 0, ""},
        {"procedure header of another form", "SP", "ALTER PROCEDURE P as", 3, ""},
        {"trigger on one line", "TR", "CREATE OR ALTER TRIGGER T FOR \"C\"\r\nACTIVE BEFORE INSERT POSITION 0\r\n", 0,
         "_utf8 x'20'"},
        {"trigger over four lines", "TR", "CREATE OR ALTER TRIGGER T FOR \"C\"\r\nACTIVE BEFORE INSERT POSITION 0\r\n",
         4, "_utf8 x'0D0A0D0A0D0A'"},
        {"trigger already right", "TR", "CREATE OR ALTER TRIGGER T FOR \"C\"\r\nACTIVE BEFORE INSERT POSITION 0\r\n", 2,
         ""},
        {"a view", "VW", "RECREATE VIEW V\r\n(\"A\") as \r\n", 1, ""},
    };
    for (const TCase& c : cases) {
        const std::string statement = HeaderLineBreaksScript({{c.Type, 17, c.Header, c.LineBreaks}});
        if (std::string(c.Literal).empty()) {
            EXPECT_EQ(statement, "") << c.Name;
            continue;
        }
        EXPECT_NE(statement.find(std::string("where tipo = '") + c.Type + "' and id in (17)\n"), std::string::npos)
            << c.Name << ": " << statement;
        EXPECT_NE(statement.find(c.Literal), std::string::npos) << c.Name << ": " << statement;
    }
}

// Thousands of objects mended alike cost a few statements, not one each, and
// every row is still named exactly once, with the edit it needs.
TEST(CodeLayoutTest, ObjectsMendedAlikeShareOneUpdateInListsFirebirdAccepts) {
    const std::string procedure = "ALTER PROCEDURE P (\"A\" INTEGER) as \r\n";
    const std::string trigger = "CREATE OR ALTER TRIGGER T FOR \"C\"\r\nACTIVE BEFORE INSERT POSITION 0\r\n";
    std::vector<THeaderLines> headers;
    for (int64_t id = 1; id <= 1201; ++id) headers.push_back({"SP", id, procedure, 0});
    headers.push_back({"SP", 5000, procedure, 3});    // another edit
    headers.push_back({"SP", 5001, procedure, 1});    // already right
    headers.push_back({"TR", 1300, trigger, 0});      // ids of another type are another row
    headers.push_back({"TR", 1301, trigger, 0});
    const std::string script = HeaderLineBreaksScript(headers);

    std::vector<std::string> statements;
    for (size_t from = 0, end; (end = script.find(";\n", from)) != std::string::npos; from = end + 2)
        statements.push_back(script.substr(from, end - from));
    ASSERT_EQ(statements.size(), 5u) << script;  // 500 + 500 + 201, the other edit, the triggers
    std::map<std::string, std::vector<std::string>> idsByEdit;
    size_t ids = 0;
    for (const std::string& statement : statements) {
        const size_t open = statement.find(" and id in (");
        ASSERT_NE(open, std::string::npos) << statement;
        const size_t close = statement.find(')', open);
        const std::string list = statement.substr(open + 12, close - open - 12);
        const auto count = static_cast<size_t>(std::count(list.begin(), list.end(), ',') + 1);
        EXPECT_LE(count, 500u) << statement;
        ids += count;
        idsByEdit[statement.substr(0, open) + statement.substr(close)].push_back(list);
    }
    EXPECT_EQ(ids, 1201u + 1 + 2);
    ASSERT_EQ(idsByEdit.size(), 3u);
    for (const auto& [edit, lists] : idsByEdit) {
        if (edit.find("tipo = 'TR'") != std::string::npos) {
            EXPECT_EQ(lists, std::vector<std::string>{"1300,1301"});
        } else if (lists.size() == 1) {
            EXPECT_EQ(lists.front(), "5000");
            EXPECT_NE(edit.find("_utf8 x'0D0A0D0A6173200D0A'"), std::string::npos) << edit;
        } else {
            ASSERT_EQ(lists.size(), 3u);
            EXPECT_TRUE(lists[0].starts_with("1,2,3,") && lists[0].ends_with(",500")) << lists[0];
            EXPECT_TRUE(lists[1].starts_with("501,") && lists[1].ends_with(",1000")) << lists[1];
            EXPECT_TRUE(lists[2].starts_with("1001,") && lists[2].ends_with(",1201")) << lists[2];
        }
    }
}

TEST(CodeLayoutTest, TheLinesAndTheEdgesOfTheOriginalAreComparedApart) {
    struct TCase {
        const char* Name;
        const char* Original;
        const char* Stored;
        const char* Lines;  // a part of CodeLinesDifference's text; empty: none
        const char* Edges;  // a part of CodeEdgeDifference's text; empty: none
    };
    const TCase cases[] = {
        {"identical", "begin\r\n  x = 'ação';\r\nend", "begin\r\n  x = 'ação';\r\nend", "", ""},
        {"words rewritten on their lines", "begin\n  d = current_timestamp;\nend", "begin\n  d = localtimestamp;\nend",
         "", ""},
        {"blank lines and indentation before the code", "\r\n\r\n    declare variable x integer;\r\nend",
         "declare variable x integer;\r\nend", "",
         "no início, o original tem 2 quebras de linha e 4 espaços antes do código e o gravado nada"},
        {"the final line break", "begin\r\nend\r\n", "begin\r\nend", "",
         "no fim, o original tem 1 quebra de linha depois do código e o gravado nada"},
        {"an indentation lost inside", "begin\n  x = 1;\nend", "begin\nx = 1;\nend", "a linha 2", ""},
        {"lines joined", "begin\n  x = 1;\nend", "begin  x = 1; end", "tem 1 linhas e o original 3", ""},
        {"line ends changed", "begin\r\nend", "begin\nend", "a linha 1", ""},
    };
    for (const TCase& c : cases) {
        const std::string lines = CodeLinesDifference(c.Original, c.Stored);
        const std::string edges = CodeEdgeDifference(c.Original, c.Stored);
        if (std::string(c.Lines).empty()) {
            EXPECT_EQ(lines, "") << c.Name;
        } else {
            EXPECT_NE(lines.find(c.Lines), std::string::npos) << c.Name << ": " << lines;
        }
        if (std::string(c.Edges).empty()) {
            EXPECT_EQ(edges, "") << c.Name;
        } else {
            EXPECT_NE(edges.find(c.Edges), std::string::npos) << c.Name << ": " << edges;
        }
    }
}

// The proof of one object: the blanks at the ends Firebird does not store
// are told, not counted as faults; anything else against the original is a
// fault even when the intended text was stored.
TEST(CodeLayoutTest, TheProofTellsTheLayoutItCouldNotKeepAndFaultsTheRest) {
    TCodeProofItem item;
    item.Type = "SP";
    item.Name = "SP_AÇÃO";
    item.StoredFound = true;
    const std::string original = "\r\n\r\n  declare variable v varchar(10) = 'ação';\r\nbegin\r\n  suspend;\r\nend\r\n";
    item.Intended = original;
    item.Stored = "declare variable v varchar(10) = 'ação';\r\nbegin\r\n  suspend;\r\nend";
    TCodeFinding finding = ProveCodeItem(item, &original);
    EXPECT_EQ(finding.Difference, "");
    EXPECT_NE(finding.Layout.find("no início, o original tem 2 quebras de linha e 2 espaços"), std::string::npos)
        << finding.Layout;
    EXPECT_NE(finding.Layout.find("no fim, o original tem 1 quebra de linha"), std::string::npos) << finding.Layout;

    // The scripts meant to store a body without its indentation: what they
    // stored is what they meant, but not the original.
    item.Intended = item.Stored = "declare variable v varchar(10) = 'ação';\r\nbegin\r\nsuspend;\r\nend";
    finding = ProveCodeItem(item, &original);
    EXPECT_NE(finding.Difference.find("a linha 3"), std::string::npos) << finding.Difference;

    // Without the original only the intended text counts.
    finding = ProveCodeItem(item, nullptr);
    EXPECT_EQ(finding.Difference, "");
    EXPECT_EQ(finding.Layout, "");

    item.StoredFound = false;
    EXPECT_NE(ProveCodeItem(item, &original).Difference.find("não foi encontrada"), std::string::npos);
}

}  // namespace
}  // namespace vellup
