// The application's statements as pure functions: reading plain SQL and
// trace logs, the script isql prepares them with, reading isql's output
// back, and the comparison of both sides.
#include "engine/uappsql.h"

#include <gtest/gtest.h>

#include "engine/umigrator.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

std::vector<std::string> Texts(const std::vector<TAppStatement>& statements) {
    std::vector<std::string> texts;
    for (const TAppStatement& statement : statements) texts.push_back(statement.Text);
    return texts;
}

TEST(AppSqlFileTest, PlainSqlSplitsAtTheTerminatorOutsideStringsAndComments) {
    const std::string text =
        "/* Tela de vendas; uVendas.pas */\n"
        "-- primeiro; comentário\n"
        "select 'a;b', \"X;Y\" from rdb$database;\n"
        "\n"
        "update cliente set nome = 'D''Ávila; Ltda' -- fim; de linha\n"
        "  where id = :id;\n"
        "set term ^ ;\n"
        "execute block as begin\n"
        "  update cliente set limite = 0; /* ; */\n"
        "end^\n"
        "SET TERM ;^\n"
        "delete from pedido;;\n";
    const auto statements = ParsePlainSql(text, "vendas.sql");
    EXPECT_EQ(Texts(statements), (std::vector<std::string>{
                                     "select 'a;b', \"X;Y\" from rdb$database",
                                     "update cliente set nome = 'D''Ávila; Ltda' -- fim; de linha\n  where id = :id",
                                     "execute block as begin\n  update cliente set limite = 0; /* ; */\nend",
                                     "delete from pedido",
                                 }));
    ASSERT_EQ(statements.size(), 4u);
    EXPECT_EQ(statements[0].Line, 3);
    EXPECT_EQ(statements[1].Line, 5);
    EXPECT_EQ(statements[2].Line, 8);
    EXPECT_EQ(statements[3].Line, 12);
    EXPECT_EQ(statements[3].File, "vendas.sql");
}

TEST(AppSqlFileTest, BadPlainSqlNamesTheFileAndTheLine) {
    const struct {
        const char* Text;
        const char* Message;
    } cases[] = {
        {"select 1 from rdb$database;\nselect 'aberto from rdb$database;\n",
         "vendas.sql, linha 2: texto entre aspas sem fim"},
        {"select 1 from rdb$database;\n\n/* sem fim\nselect 2 from rdb$database;\n",
         "vendas.sql, linha 3: comentário sem fim (falta */)"},
        {"select 1 from rdb$database;\nselect 2\n  from rdb$database\n",
         "vendas.sql, linha 2: comando sem terminador (falta \";\" no fim)"},
        {"set term ^ ;\nexecute block as begin end;\n",
         "vendas.sql, linha 2: comando sem terminador (falta \"^\" no fim)"},
    };
    for (const auto& c : cases) {
        try {
            ParsePlainSql(c.Text, "vendas.sql");
            ADD_FAILURE() << c.Text;
        } catch (const EAppSqlInput& error) {
            EXPECT_EQ(std::string(error.what()), c.Message);
        }
    }
    // Only comments and blanks: no statement, no error.
    EXPECT_TRUE(ParsePlainSql("-- nada\n/* nada */\n  \n", "x.sql").empty());
}

TEST(AppSqlFileTest, Win1252BytesAreReadAsWin1252AndUtf8AsUtf8) {
    EXPECT_EQ(AppSqlFileText("select 'S\xE3o Jos\xE9 \x96 a\xE7\xE3o'", "cp1252"), "select 'São José – ação'");
    EXPECT_EQ(AppSqlFileText("\xEF\xBB\xBFselect 'São José'", "cp1252"), "select 'São José'");
    // The fixture is kept in the bytes a Delphi editor writes.
    const std::string bytes = test::ReadFileBytes(std::string(VELLUP_FIXTURES_DIR) + "/app_vendas.sql");
    ASSERT_FALSE(IsValidUtf8(bytes));
    const std::string text = AppSqlFileText(bytes, "cp1252");
    EXPECT_NE(text.find("where c.cidade = 'São José'"), std::string::npos);
    EXPECT_FALSE(IsTraceLog(text));
}

TEST(AppSqlFileTest, ATraceLogGivesEachStatementOnceWithItsExecutions) {
    const std::string text = test::ReadFileBytes(std::string(VELLUP_FIXTURES_DIR) + "/app_vendas_trace.log");
    ASSERT_TRUE(IsTraceLog(text));
    const auto statements = ParseTraceLog(text, "trace.log");
    ASSERT_EQ(statements.size(), 10u);
    EXPECT_EQ(statements[0].Text,
              "select c.id, c.nome, sum(p.total) as total_vendido\n  from cliente c\n  join pedido p on p.cliente_id = "
              "c.id\n where c.cidade = 'São José'\n group by c.id, c.nome");
    EXPECT_EQ(statements[0].Line, 15);
    // Executions counted (a failed one too); a statement never executed counts its preparation.
    const std::vector<int> counts = {2, 3, 1, 5, 1, 1, 1, 1, 1, 1};
    for (std::size_t i = 0; i < counts.size(); ++i) EXPECT_EQ(statements[i].Count, counts[i]) << statements[i].Text;
    // Without a plan the text ends before the parameters or the time.
    EXPECT_EQ(statements[4].Text,
              "insert into pedido (id, cliente_id, emissao, total, nome)\n  values (gen_id(gen_pedido, 1), ?, "
              "current_date, ?, 'Pedido do balcão – ação')");
    EXPECT_EQ(statements[8].Text, "create table tmp_vendas (id integer)");
    EXPECT_EQ(statements[7].Text.substr(0, 38), "execute block (p_cliente integer = ?) ");
}

TEST(AppSqlFileTest, TheSettingNamesFilesBetweenSemicolons) {
    EXPECT_EQ(AppSqlFiles(" C:\\ERP\\vendas.sql ; ;D:\\trace produção.log;"),
              (TStringList{"C:\\ERP\\vendas.sql", "D:\\trace produção.log"}));
    EXPECT_EQ(AppSqlFiles("  "), TStringList{});
}

TEST(AppSqlFileTest, StatementsThatDifferInLayoutOnlyAreOne) {
    std::vector<TAppStatement> all = {{"select  a,\n b from t where x = ' a  b '", "a.sql", 1, 1}};
    MergeAppStatements(all, {{"select a, b\tfrom t where x = ' a  b '", "b.log", 7, 3},
                             {"select a, b from t where x = ' a b '", "b.log", 9, 1}});
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].Count, 4);
    EXPECT_EQ(all[0].File, "a.sql");
    EXPECT_EQ(NormalizeBlanks("select\r\n  'a  b'  ,\"x  y\"  from t"), "select 'a  b' ,\"x  y\" from t");
}

TEST(AppSqlScriptTest, NamedParametersBecomePositionalOutsideStringsAndPsql) {
    const struct {
        const char* Sql;
        const char* Prepared;
    } cases[] = {
        {"select * from cliente where id = :id and nome = :Nome_1", "select * from cliente where id = ? and nome = ?"},
        {"select ':naoeparam', x from t where y = :p -- :c", "select ':naoeparam', x from t where y = ? -- :c"},
        {"select cast('10:30' as time) from rdb$database", "select cast('10:30' as time) from rdb$database"},
        {"execute block (p integer = :p) as begin update t set a = :p; end",
         "execute block (p integer = :p) as begin update t set a = :p; end"},
        {"select a[1:2] from t", "select a[1:2] from t"},
    };
    for (const auto& c : cases) EXPECT_EQ(PreparableText(c.Sql), c.Prepared) << c.Sql;
}

TEST(AppSqlScriptTest, WhatIsqlWouldRunItselfIsNotSent) {
    for (const char* sql : {"commit", "ROLLBACK work", "set transaction read committed", "SET NAMES WIN1252",
                            "connect 'x.fdb'", "create database 'x.fdb'", "drop database", "show tables",
                            "input outro.sql", "shell del *.*", "select '#VELLUP#' from rdb$database"}) {
        EXPECT_NE(UncheckableReason(sql), "") << sql;
    }
    for (const char* sql : {"select 1 from rdb$database", "set generator g to 1", "set statistics index ix",
                            "execute procedure sp_x", "create table t (a integer)", "savepoint s1"}) {
        EXPECT_EQ(UncheckableReason(sql), "") << sql;
    }
    const std::string script = AppSqlScript({"select 1 from rdb$database", "execute block as begin end"});
    EXPECT_EQ(script,
              "set autoddl off;\nset planonly on;\nset sqlda_display on;\nset term #VELLUP# ;\n"
              "select 1 as VELLUP_APPSQL_1 from rdb$database#VELLUP#\n"
              "select 1 from rdb$database#VELLUP#\n"
              "select 1 as VELLUP_APPSQL_2 from rdb$database#VELLUP#\n"
              "execute block as begin end#VELLUP#\n"
              "select 1 as VELLUP_APPSQL_FIM from rdb$database#VELLUP#\n");
}

// What isql prints for a marker query: in the form of Firebird 3.0 and
// later, or in that of 2.5.
std::string MarkerOutput(const std::string& name, bool legacyForm = false) {
    if (legacyForm) {
        return "\nINPUT SQLDA version: 1 sqldaid: SQLDA   sqldabc: 1072 sqln: 20 sqld: 0\n\nPLAN (RDB$DATABASE "
               "NATURAL)\n\nOUTPUT SQLDA version: 1 sqldaid: SQLDA   sqldabc: 1072 sqln: 20 sqld: 1\n"
               "01: sqltype: 496 LONG sqlscale: 0 sqlsubtype: 0 sqllen: 4\n  :  name: (8)CONSTANT  alias: (" +
               std::to_string(14 + name.size()) + ")VELLUP_APPSQL_" + name + "\n  : table: (0)  owner: (0)\n";
    }
    return "\nINPUT message field count: 0\n\nPLAN (RDB$DATABASE NATURAL)\n\nOUTPUT message field count: 1\n"
           "01: sqltype: 496 LONG scale: 0 subtype: 0 len: 4\n  :  name: CONSTANT  alias: VELLUP_APPSQL_" +
           name + "\n  : table:   owner: \n";
}

// isql's output for the script of statements whose outputs are given.
std::string IsqlOutput(const std::vector<std::string>& blocks, bool legacyForm = false) {
    std::string output;
    for (std::size_t i = 0; i < blocks.size(); ++i)
        output += MarkerOutput(std::to_string(i + 1), legacyForm) + blocks[i];
    return output + MarkerOutput("FIM", legacyForm);
}

// What Firebird 3.0's and 4.0's isql printed for the same three statements.
const std::vector<std::string> kStatements = {
    "select c.nome, sum(p.valor) as total from cliente c\njoin pedido p on p.cliente_id = c.id group by c.nome",
    "select local from cliente", "select nome from cliente where nome = ?"};

const std::vector<std::string> kLegacyBlocks = {
    "\nINPUT message field count: 0\n\nPLAN SORT (JOIN (P NATURAL, C INDEX (RDB$PRIMARY1)))\n\n"
    "OUTPUT message field count: 2\n"
    "01: sqltype: 448 VARYING Nullable scale: 0 subtype: 0 len: 60 charset: 53 WIN1252\n"
    "  :  name: NOME  alias: NOME\n  : table: CLIENTE  owner: SYSDBA\n"
    "02: sqltype: 580 INT64 Nullable scale: -2 subtype: 1 len: 8\n"
    "  :  name: SUM  alias: TOTAL\n  : table:   owner: \n",
    "\nINPUT message field count: 0\n\nPLAN (CLIENTE NATURAL)\n\nOUTPUT message field count: 1\n"
    "01: sqltype: 448 VARYING Nullable scale: 0 subtype: 0 len: 30 charset: 53 WIN1252\n"
    "  :  name: LOCAL  alias: LOCAL\n  : table: CLIENTE  owner: SYSDBA\n",
    "\nINPUT message field count: 1\n"
    "01: sqltype: 448 VARYING Nullable scale: 0 subtype: 0 len: 60 charset: 53 WIN1252\n"
    "  :  name:   alias: \n  : table:   owner: \n"
    "\nPLAN (CLIENTE INDEX (IX_CLIENTE_NOME))\n\nOUTPUT message field count: 1\n"
    "01: sqltype: 448 VARYING Nullable scale: 0 subtype: 0 len: 60 charset: 53 WIN1252\n"
    "  :  name: NOME  alias: NOME\n  : table: CLIENTE  owner: SYSDBA\n"};

const std::vector<std::string> kTargetBlocks = {
    "\nINPUT message field count: 0\n\nPLAN SORT (JOIN (P NATURAL, C INDEX (RDB$PRIMARY1)))\n\n"
    "OUTPUT message field count: 2\n"
    "01: sqltype: 448 VARYING Nullable scale: 0 subtype: 0 len: 60 charset: 53 WIN1252\n"
    "  :  name: NOME  alias: NOME\n  : table: CLIENTE  owner: SYSDBA\n"
    "02: sqltype: 32752 INT128 Nullable scale: -2 subtype: 1 len: 16\n"
    "  :  name: SUM  alias: TOTAL\n  : table:   owner: \n",
    "Statement failed, SQLSTATE = 42000\nDynamic SQL Error\n-SQL error code = -104\n"
    "-Token unknown - line 1, column 8\n-local\nAt line 7 in file /tmp/novo_banco.sql\n",
    "\nINPUT message field count: 1\n"
    "01: sqltype: 448 VARYING Nullable scale: 0 subtype: 0 len: 60 charset: 53 WIN1252\n"
    "  :  name:   alias: \n  : table:   owner: \n"
    "\nPLAN (CLIENTE NATURAL)\n\nOUTPUT message field count: 1\n"
    "01: sqltype: 448 VARYING Nullable scale: 0 subtype: 0 len: 60 charset: 53 WIN1252\n"
    "  :  name: NOME  alias: NOME\n  : table: CLIENTE  owner: SYSDBA\n"};

const std::string kLegacyOutput = IsqlOutput(kLegacyBlocks);
const std::string kTargetOutput = IsqlOutput(kTargetBlocks);

TEST(AppSqlOutputTest, EachStatementGetsItsPlanColumnsOrError) {
    const auto legacy = ParseAppSqlOutput(kLegacyOutput, kStatements);
    const auto target = ParseAppSqlOutput(kTargetOutput, kStatements);
    ASSERT_EQ(legacy.size(), 3u);
    ASSERT_EQ(target.size(), 3u);
    for (const TPrepared& prepared : legacy) EXPECT_TRUE(prepared.Ran && prepared.Ok) << prepared.Error;
    EXPECT_EQ(legacy[0].Plans, TStringList{"PLAN SORT (JOIN (P NATURAL, C INDEX (RDB$PRIMARY1)))"});
    ASSERT_EQ(legacy[0].Columns.size(), 2u);
    EXPECT_EQ(legacy[0].Columns[0].Type, "VARCHAR(60 bytes)");
    EXPECT_EQ(legacy[0].Columns[0].Charset, "WIN1252");
    EXPECT_EQ(legacy[0].Columns[1].Type, "NUMERIC(18,2)");
    EXPECT_EQ(legacy[0].Columns[1].Name, "TOTAL");
    EXPECT_EQ(target[0].Columns[1].Type, "NUMERIC(38,2) (INT128)");
    EXPECT_TRUE(target[0].Columns[1].LegacyUnreadable);
    // The parameter's description is no output column.
    EXPECT_EQ(legacy[2].Columns.size(), 1u);
    EXPECT_FALSE(target[1].Ok);
    EXPECT_EQ(target[1].Error, "Dynamic SQL Error; SQL error code = -104; Token unknown - line 1, column 8; local");
    EXPECT_TRUE(target[2].Ok);

    // Output cut off after the first statement: the rest did not run.
    const std::string cut = kTargetOutput.substr(0, kTargetOutput.find("VELLUP_APPSQL_3"));
    const auto partial = ParseAppSqlOutput(cut, kStatements);
    EXPECT_TRUE(partial[0].Ran);
    EXPECT_FALSE(partial[1].Ran);
    EXPECT_FALSE(partial[2].Ran);
    // A marker out of its place (a statement's own column named so) is no marker.
    const auto stray =
        ParseAppSqlOutput(IsqlOutput({MarkerOutput("3"), kTargetBlocks[1], kTargetBlocks[2]}), kStatements);
    EXPECT_TRUE(stray[0].Ok);
    EXPECT_EQ(stray[0].Plans, TStringList{"PLAN (RDB$DATABASE NATURAL)"});
    EXPECT_FALSE(stray[1].Ok);

    // isql that could not connect fails every statement, the markers too.
    const std::string failed =
        "Statement failed, SQLSTATE = 08001\nI/O error during \"open\" operation for file "
        "\"/x/NAO.FDB\"\n-Error while trying to open file\nAfter line 0 in file /tmp/origem.sql\n";
    std::string unconnected = failed;
    for (int i = 0; i < 7; ++i) {
        unconnected +=
            "Statement failed, SQLSTATE = 08003\nDynamic SQL Error\n-no database connected\n"
            "At line " +
            std::to_string(5 + i) + " in file /tmp/origem.sql\n";
    }
    const auto none = ParseAppSqlOutput(unconnected, kStatements);
    for (const TPrepared& prepared : none) EXPECT_FALSE(prepared.Ran);
    EXPECT_EQ(IsqlOutputBeforeStatements(unconnected), Trim(unconnected));
    EXPECT_EQ(IsqlOutputBeforeStatements(failed + kTargetOutput), Trim(failed));
}

// Firebird 2.5's isql describes the columns in the form of its XSQLDA.
TEST(AppSqlOutputTest, TheSqldaFormOfFirebird25IsReadToo) {
    const std::vector<std::string> statements = {"select nome, sum(total) as soma, current_timestamp from pedido"};
    const std::string legacy = IsqlOutput(
        {"\nINPUT SQLDA version: 1 sqldaid: SQLDA   sqldabc: 1072 sqln: 20 sqld: 0\n"
         "\nPLAN (PEDIDO NATURAL)\n\nOUTPUT SQLDA version: 1 sqldaid: SQLDA   sqldabc: 1072 sqln: 20 sqld: 3\n"
         "01: sqltype: 449 VARYING Nullable sqlscale: 0 sqlsubtype: 0 sqllen: 60\n"
         "  :  name: (4)NOME  alias: (4)NOME\n  : table: (6)PEDIDO  owner: (6)SYSDBA\n"
         "02: sqltype: 581 INT64 Nullable sqlscale: -2 sqlsubtype: 1 sqllen: 8\n"
         "  :  name: (3)SUM  alias: (4)SOMA\n  : table: (0)  owner: (0)\n"
         "03: sqltype: 510 TIMESTAMP sqlscale: 0 sqlsubtype: 0 sqllen: 8\n"
         "  :  name: (17)CURRENT_TIMESTAMP  alias: (17)CURRENT_TIMESTAMP\n  : table: (0)  owner: (0)\n"},
        true);
    const std::string target =
        IsqlOutput({"\nINPUT message field count: 0\n\nPLAN (PEDIDO NATURAL)\n\nOUTPUT message field count: 3\n"
                    "01: sqltype: 448 VARYING Nullable scale: 0 subtype: 0 len: 60 charset: 53 WIN1252\n"
                    "  :  name: NOME  alias: NOME\n  : table: PEDIDO  owner: SYSDBA\n"
                    "02: sqltype: 32752 INT128 Nullable scale: -2 subtype: 1 len: 16\n"
                    "  :  name: SUM  alias: SOMA\n  : table:   owner: \n"
                    "03: sqltype: 32754 TIMESTAMP WITH TIME ZONE scale: 0 subtype: 0 len: 12\n"
                    "  :  name: CURRENT_TIMESTAMP  alias: CURRENT_TIMESTAMP\n  : table:   owner: \n"});
    const auto before = ParseAppSqlOutput(legacy, statements);
    const auto after = ParseAppSqlOutput(target, statements);
    ASSERT_TRUE(before[0].Ok);
    ASSERT_EQ(before[0].Columns.size(), 3u);
    EXPECT_EQ(before[0].Columns[0].Name, "NOME");
    EXPECT_EQ(before[0].Columns[1].Name, "SOMA");
    EXPECT_EQ(before[0].Columns[1].Type, "NUMERIC(18,2)");
    EXPECT_EQ(before[0].Columns[2].Type, "TIMESTAMP");
    TAppSqlFinding finding;
    ASSERT_TRUE(CompareAppStatement({statements[0], "a.sql", 1, 1}, before[0], after[0], finding));
    // The character set 2.5 does not name is no change.
    EXPECT_EQ(finding.TypeChanges, (std::vector<TAppTypeChange>{
                                       {"SOMA", "NUMERIC(18,2)", "NUMERIC(38,2) (INT128)", true},
                                       {"CURRENT_TIMESTAMP", "TIMESTAMP", "TIMESTAMP WITH TIME ZONE", true},
                                   }));
}

TEST(AppSqlCompareTest, TheFindingsAndTheSummaryLine) {
    std::vector<TAppStatement> statements;
    for (std::size_t i = 0; i < kStatements.size(); ++i) {
        statements.push_back({kStatements[i], "C:\\ERP\\sql\\vendas.sql", static_cast<int>(10 * i + 1), 1});
    }
    statements.push_back({"select x from naoexiste", "C:\\ERP\\sql\\vendas.sql", 40, 2});
    auto legacy = ParseAppSqlOutput(kLegacyOutput, kStatements);
    auto target = ParseAppSqlOutput(kTargetOutput, kStatements);
    TPrepared broken;
    broken.Ran = true;
    broken.Error = "Dynamic SQL Error; SQL error code = -204; Table unknown; NAOEXISTE";
    legacy.push_back(broken);
    target.push_back(broken);
    TAppSqlResult result;
    result.DataTypeCompatibility = "2.5";
    CompareAppSql(statements, legacy, target, result);
    EXPECT_EQ(result.Statements, 4);
    EXPECT_EQ(result.FailOnTarget, 1);
    EXPECT_EQ(result.FailOnBoth, 1);
    EXPECT_EQ(result.NewTypes, 1);
    EXPECT_EQ(result.WorsePlans, 1);
    ASSERT_EQ(result.Findings.size(), 4u);
    EXPECT_EQ(result.Findings[0].Kind, "tipos");
    EXPECT_EQ(result.Findings[0].TypeChanges,
              (std::vector<TAppTypeChange>{{"TOTAL", "NUMERIC(18,2)", "NUMERIC(38,2) (INT128)", true}}));
    EXPECT_EQ(result.Findings[1].Kind, "falha_fb5");
    EXPECT_EQ(result.Findings[2].Kind, "plano");
    EXPECT_EQ(result.Findings[2].SlowerTables, TStringList{"CLIENTE"});
    EXPECT_EQ(result.Findings[3].Kind, "falha_ambos");
    EXPECT_EQ(AppSqlSummaryLine(result),
              "SQL DA APLICAÇÃO: 4 comandos, 1 falham no Firebird 5, 1 com tipos novos, 1 com plano pior, 1 já "
              "falhavam na origem");

    const std::string page = JoinStrings(AppSqlPageLines(result), "\n");
    EXPECT_NE(
        page.find("Falham no Firebird 5 (preparam na origem):\n  C:\\ERP\\sql\\vendas.sql, linha 11: select local from "
                  "cliente\n    Dynamic SQL Error; SQL error code = -104; Token unknown"),
        std::string::npos)
        << page;
    EXPECT_NE(page.find("    TOTAL: NUMERIC(18,2) → NUMERIC(38,2) (INT128) — clientes Firebird 2.5/3.0 não leem sem "
                        "DataTypeCompatibility (coberto por data_type_compatibility = 2.5)"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("    origem    : PLAN (CLIENTE INDEX (IX_CLIENTE_NOME))\n    Firebird 5: PLAN (CLIENTE "
                        "NATURAL)"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("vendas.sql, linha 40 (2 vezes): select x from naoexiste"), std::string::npos) << page;
}

TEST(AppSqlCompareTest, PlansAndNumbers) {
    EXPECT_EQ(PlanIndexedTables({"PLAN JOIN (P NATURAL, C INDEX (RDB$PRIMARY1))", "PLAN (ITEM ORDER IX_ITEM)"}),
              (TStringList{"C", "ITEM"}));
    EXPECT_EQ(
        PlanNaturalTables({"PLAN JOIN (P NATURAL, C INDEX (RDB$PRIMARY1))", "PLAN (\"Itens do Pedido\" NATURAL)"}),
        (TStringList{"\"Itens do Pedido\"", "P"}));
    EXPECT_EQ(BrazilianNumber(0), "0");
    EXPECT_EQ(BrazilianNumber(999), "999");
    EXPECT_EQ(BrazilianNumber(1234), "1.234");
    EXPECT_EQ(BrazilianNumber(1234567), "1.234.567");
    TAppSqlResult result;
    result.Ran = true;
    result.Statements = 1234;
    result.FailOnTarget = 17;
    result.NewTypes = 3;
    result.WorsePlans = 9;
    EXPECT_EQ(AppSqlSummaryLine(result),
              "SQL DA APLICAÇÃO: 1.234 comandos, 17 falham no Firebird 5, 3 com tipos novos, 9 com plano pior");
    EXPECT_TRUE(CompatibilityCovers("2.5", "BOOLEAN"));
    EXPECT_FALSE(CompatibilityCovers("3.0", "BOOLEAN"));
    EXPECT_TRUE(CompatibilityCovers("3.0", "NUMERIC(38,2) (INT128)"));
    EXPECT_FALSE(CompatibilityCovers("", "NUMERIC(38,2) (INT128)"));
}

}  // namespace
}  // namespace vellup
