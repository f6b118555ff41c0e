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
        const std::string statement = HeaderLineBreaksStatement(c.Type, 17, c.Header, c.LineBreaks);
        if (std::string(c.Literal).empty()) {
            EXPECT_EQ(statement, "") << c.Name;
            continue;
        }
        EXPECT_NE(statement.find(std::string("where id = 17 and tipo = '") + c.Type + "'"), std::string::npos)
            << c.Name << ": " << statement;
        EXPECT_NE(statement.find(c.Literal), std::string::npos) << c.Name << ": " << statement;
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
