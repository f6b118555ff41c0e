// The result page for the terminal: the compact object table and the summary
// without BLOB ids.
#include "engine/uresultpage.h"

#include <gtest/gtest.h>

#include <utility>

namespace vellup {
namespace {

// Leaves the marker flags at their defaults, so a test sets those it needs afterwards. An empty
// optional stands for an object that has no result.
TObjectResult Object(const std::string& type, const std::string& name, bool compiled,
                     std::optional<std::string> result) {
    TObjectResult object;
    object.Type = type;
    object.Name = name;
    object.Compiled = compiled;
    object.Result = std::move(result);
    return object;
}

// A compiled object comes first and the failed ones stand second and fourth, so a table that lists
// failures first has to reorder them. The name of 70 letters is there to overflow its column.
TResultData Data() {
    TResultData data;
    data.Read = true;
    data.Objects = {Object("VW", "V_CLIENTE", true, "OK"),
                    Object("SP", "SP Ação; \"x\"", false, "#ERRO#: Dynamic SQL Error\nToken unknown"),
                    Object("TR", std::string(70, 'N'), true, "OK"), Object("FN", "F_NUNCA", false, std::nullopt)};
    data.Objects[0].TimeZone = true;
    data.Objects[0].ReservedWord = true;
    return data;
}

// Where each column starts: the code point at which its heading begins.
size_t Column(const std::string& line, const std::string& heading) {
    // Counts code points and not bytes: "Ação" takes 4 columns but 6 bytes in UTF-8, which would
    // shift what follows it. A heading that is not found gives the length of the whole line.
    return CodePointCount(line.substr(0, line.find(heading)));
}

TEST(ObjectTableLines, FailedObjectsFirstInAlignedColumnsWithALegend) {
    const TStringList lines = ObjectTableLines(Data());
    // Seven lines are the counts, the heading, four objects and the legend.
    ASSERT_EQ(lines.size(), 7u) << JoinStrings(lines, "\n");
    EXPECT_EQ(lines[0], "4 objetos: 2 compilados, 2 com erro");
    const std::string& heading = lines[1];
    EXPECT_TRUE(heading.starts_with("  Tipo  Objeto")) << heading;
    EXPECT_TRUE(lines[2].starts_with("! SP    SP Ação; \"x\"")) << lines[2];
    // An object without a result is marked and counted as an error like one with a message. Inside
    // each group the order of the data is kept, SP before FN here and VW before TR below.
    EXPECT_TRUE(lines[3].starts_with("! FN    F_NUNCA")) << lines[3];
    EXPECT_TRUE(lines[4].starts_with("  VW    V_CLIENTE")) << lines[4];
    EXPECT_TRUE(lines[5].starts_with("  TR    NNNN")) << lines[5];
    EXPECT_TRUE(lines[6].starts_with("Marcas: SUSP suspend sem retorno")) << lines[6];

    // Each value starts where its heading does; the long name is cut with "…".
    const size_t compiled = Column(heading, "Compilou");
    const size_t markers = Column(heading, "Marcas");
    const size_t result = Column(heading, "Resultado");
    EXPECT_EQ(Column(lines[2], "NÃO"), compiled);
    EXPECT_EQ(Column(lines[4], "sim"), compiled);
    // Two flags share the one column, their marks parted by a blank.
    EXPECT_EQ(Column(lines[4], "TZ PAL"), markers);
    EXPECT_EQ(Column(lines[2], "#ERRO#"), result);
    EXPECT_EQ(lines[2].substr(lines[2].find("#ERRO#")), "#ERRO#: Dynamic SQL Error") << "first line only";
    // The cut name is 47 letters and the ellipsis, 48 characters in all. The next check makes sure
    // that no further letter slipped through.
    EXPECT_NE(lines[5].find(std::string(47, 'N') + "…"), std::string::npos) << lines[5];
    EXPECT_EQ(lines[5].find(std::string(48, 'N')), std::string::npos);
    // Padding of the last columns must not leave blanks at the end of a line.
    for (const std::string& line : lines) EXPECT_EQ(line, TrimRight(line));
}

TEST(ObjectTableLines, NoLegendWithoutMarkers) {
    TResultData data;
    data.Read = true;
    data.Objects = {Object("SP", "SP_A", true, "OK")};
    const TStringList lines = ObjectTableLines(data);
    // With no flag set the legend is left out, which leaves the counts, the heading and the one
    // object.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "1 objetos: 1 compilados, 0 com erro");
}

TEST(FirstResultLine, ShowsAnErrorCaughtAtCommitLikeAnyOther) {
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {"#ERRO#N2: unsuccessful metadata update\n-cannot delete", "#ERRO#: unsuccessful metadata update"},
        {"#ERRO#: Token unknown\r\nline 2", "#ERRO#: Token unknown"},
        {"OK", "OK"},
        {std::nullopt, ""},
    };
    for (const auto& [result, shown] : cases) {
        EXPECT_EQ(FirstResultLine(Object("SP", "SP_A", false, result)), shown) << result.value_or("<none>");
    }
}

// The log echoed on a terminal: a summary column's BLOB id goes, with or
// without a job's name in front; nothing else is touched.
TEST(WithoutBlobId, CutsOnlyTheIdOfAListColumn) {
    // An id is two hexadecimal numbers with a colon between, and it goes along with the padding
    // before it. The name must start the line or follow a job name and its colon: with just "SP "
    // in front the line stays. Counters, <null> and a column without a value stay too.
    const std::pair<std::string, std::string> cases[] = {
        {"OBJ_ERRO_COMPILACAO             0:5f", "OBJ_ERRO_COMPILACAO"},
        {"LOJA_fb5.fdb: OBJ_TRATAMENTO_AUT       1a:2b", "LOJA_fb5.fdb: OBJ_TRATAMENTO_AUT"},
        {"QTD_OBJ_ERRO_COMPILACAO         0", "QTD_OBJ_ERRO_COMPILACAO         0"},
        {"OBJ_ERRO_COMPILACAO             <null>", "OBJ_ERRO_COMPILACAO             <null>"},
        {"SP OBJ_ERRO_COMPILACAO 0:5f", "SP OBJ_ERRO_COMPILACAO 0:5f"},
        {"OBJ_ERRO_COMPILACAO", "OBJ_ERRO_COMPILACAO"},
    };
    for (const auto& [line, shown] : cases) EXPECT_EQ(WithoutBlobId(line), shown) << line;
}

// The summary holds two ids of different length, and the job has both the rows and the report
// text, so the page has to choose between them.
TEST(CompactResultPageLines, ShowsTheTableAndNoBlobIds) {
    TJobResult job;
    job.DatabaseName = "LOJA_fb5.fdb";
    job.Summary =
        "\nQTD_OBJ_ERRO_COMPILACAO         1\nOBJ_ERRO_COMPILACAO             0:5f\n\n  SP SP_X\n"
        "OBJ_TRATAMENTO_AUT              0:1a4\n";
    job.DetailedResult = "TIPO   OBJETO\n====== ======\nSP     SP_X\n";
    job.ResultData = Data();
    const std::string page = JoinStrings(CompactResultPageLines(&job, ""), "\n");
    EXPECT_EQ(page.find("0:5f"), std::string::npos) << page;
    EXPECT_EQ(page.find("0:1a4"), std::string::npos) << page;
    // The names of the columns stay as headings for the lists under them, and the empty line
    // inside the summary is kept.
    EXPECT_NE(page.find("\nOBJ_ERRO_COMPILACAO\n\n  SP SP_X\nOBJ_TRATAMENTO_AUT\n"), std::string::npos) << page;
    EXPECT_NE(page.find("\nRESULTADO DETALHADO\n4 objetos: 2 compilados, 2 com erro\n"), std::string::npos) << page;
    // The rule of equals signs belongs to the text report, so its absence shows that the table
    // took the report's place.
    EXPECT_EQ(page.find("======"), std::string::npos) << page;

    // Without the rows the text of the report stands, as in the window.
    job.ResultData = {};
    // With the rows cleared the detailed text is shown unchanged, rule included.
    const std::string text = JoinStrings(CompactResultPageLines(&job, ""), "\n");
    EXPECT_NE(text.find("\nRESULTADO DETALHADO\nTIPO   OBJETO\n====== ======\nSP     SP_X"), std::string::npos);
    // The page for the window keeps the id, so the cut belongs to the compact page alone.
    const TStringList window = ResultPageLines(&job, "");
    EXPECT_NE(JoinStrings(window, "\n").find("OBJ_ERRO_COMPILACAO             0:5f"), std::string::npos);
}

TEST(ResultPageLines, ThePrivilegesSectionCountsThemAndListsEveryOneLost) {
    TJobResult job;
    job.DatabaseName = "LOJA_fb5.fdb";
    job.Summary = "QTD_GRANTS_TT_ANL_OK            1184/1184/1182 #ERRO#\n";
    EXPECT_EQ(JoinStrings(ResultPageLines(&job, ""), "\n").find("PERMISSÕES"), std::string::npos);

    job.Privileges.Ran = true;
    job.Privileges.Before = 1184;
    job.Privileges.After = 1184;
    std::string page = JoinStrings(ResultPageLines(&job, ""), "\n");
    EXPECT_NE(page.find("\n\nPERMISSÕES\n1184 permissões antes dos scripts, 1184 depois: nenhuma perdida\n\nRESUMO"),
              std::string::npos)
        << page;

    job.Privileges.After = 1182;
    job.Privileges.Lost = {{"PUBLIC", 8, "S", 0, "V_ITEM", 0, "", "VW"}, {"VENDAS", 13, "S", 1, "V_ITEM", 0, "", "VW"}};
    page = JoinStrings(CompactResultPageLines(&job, ""), "\n");
    EXPECT_NE(page.find("\nPERMISSÕES\n1184 permissões antes dos scripts, 1182 depois: 2 perdida(s), veja ERROS\n"),
              std::string::npos)
        << page;
}

TTypeComparison TypeChanges() {
    TTypeComparison comparison;
    comparison.Ran = true;
    comparison.Compared = 19;
    comparison.Changes = {
        {"TB", "ITEM.TOTAL_PESO", "NUMERIC(9,5)", "NUMERIC(18,5)", false},
        {"VW", "V_ITEM.VALOR", "NUMERIC(18,5)", "NUMERIC(38,5) (INT128)", true},
        {"SP", "SP_PREÇO.VALOR_" + std::string(60, 'X'), "NUMERIC(18,2)", "NUMERIC(38,2) (INT128)", true}};
    return comparison;
}

TEST(TypeChangeTableLines, UnreadableTypesFirstAndMarkedInAlignedColumns) {
    const TStringList lines = TypeChangeTableLines(TypeChanges());
    ASSERT_EQ(lines.size(), 6u) << JoinStrings(lines, "\n");
    EXPECT_EQ(lines[0],
              "19 colunas, parâmetros e resultados comparados com a origem: 3 com tipo alterado, 2 que clientes "
              "Firebird 2.5/3.0 não leem");
    const std::string& heading = lines[1];
    EXPECT_TRUE(heading.starts_with("  Tipo  Nome")) << heading;
    EXPECT_TRUE(lines[2].starts_with("! VW    V_ITEM.VALOR  ")) << lines[2];
    EXPECT_TRUE(lines[3].starts_with("! SP    SP_PREÇO.VALOR_XXX")) << lines[3];
    EXPECT_TRUE(lines[4].starts_with("  TB    ITEM.TOTAL_PESO  ")) << lines[4];
    EXPECT_EQ(lines[5], "Marcas: ! clientes Firebird 2.5/3.0 não leem o novo tipo");
    // Each value starts where its heading does; the long name is cut with "…".
    const size_t before = Column(heading, "Antes");
    const size_t now = Column(heading, "Agora");
    EXPECT_EQ(Column(lines[2], "NUMERIC(18,5)"), before);
    EXPECT_EQ(Column(lines[2], "NUMERIC(38,5) (INT128)"), now);
    EXPECT_EQ(Column(lines[4], "NUMERIC(9,5)"), before);
    EXPECT_NE(lines[3].find("X…"), std::string::npos) << lines[3];
    for (const std::string& line : lines) EXPECT_EQ(line, TrimRight(line));
}

TEST(TypeChangeTableLines, TheCountAloneWhenNothingChangedAndNothingWhenNotCompared) {
    TTypeComparison comparison;
    EXPECT_EQ(TypeChangeTableLines(comparison), TStringList{});
    comparison.Ran = true;
    comparison.Compared = 16;
    EXPECT_EQ(TypeChangeTableLines(comparison),
              TStringList{"16 colunas, parâmetros e resultados comparados com a origem: 0 com tipo alterado, 0 que "
                          "clientes Firebird 2.5/3.0 não leem"});
    // Readable changes only: no legend.
    comparison.Changes = {{"VW", "V_SOMA.QTD", "INTEGER", "BIGINT", false}};
    const TStringList lines = TypeChangeTableLines(comparison);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[2].starts_with("  VW    V_SOMA.QTD  INTEGER  BIGINT")) << lines[2];
}

// Both forms of the page, the window's and the terminal's, hold the table
// after the data verification, before the summary.
TEST(ResultPageLines, ShowTheTypeChangesWhenTheTypesWereCompared) {
    TJobResult job;
    job.DatabaseName = "LOJA_fb5.fdb";
    job.Summary = "QTD_TABELAS 1\n";
    for (const bool compact : {false, true}) {
        job.TypeChanges = {};
        const auto page = [&] {
            return JoinStrings(compact ? CompactResultPageLines(&job, "") : ResultPageLines(&job, ""), "\n");
        };
        EXPECT_EQ(page().find("TIPOS ALTERADOS"), std::string::npos);
        job.TypeChanges = TypeChanges();
        const std::string text = page();
        const size_t section = text.find("\n\nTIPOS ALTERADOS\n19 colunas");
        EXPECT_NE(section, std::string::npos) << text;
        EXPECT_NE(text.find("\n! VW    V_ITEM.VALOR"), std::string::npos) << text;
        EXPECT_LT(section, text.find("RESUMO DA MIGRAÇÃO")) << text;
    }
}

}  // namespace
}  // namespace vellup
