#include "engine/udataverify.h"

#include <gtest/gtest.h>

#include "engine/ufieldtypes.h"
#include "engine/uresultpage.h"

namespace vellup {
namespace {

TEST(DataVerifyNames, DialectRulesAndWordsReservedByTheNewServer) {
    // Dialect 1 cannot quote names, so the name is written as it stands; in dialect 3 it is
    // enclosed in quotes and the quotes inside it are doubled.
    EXPECT_EQ(QuoteName("CLIENTE", 1), "CLIENTE");
    EXPECT_EQ(QuoteName("Pedido \"Item\"", 3), "\"Pedido \"\"Item\"\"\"");
    EXPECT_TRUE(IsReservedWord("LOCAL"));
    // The lookup ignores case.
    EXPECT_TRUE(IsReservedWord("window"));
    EXPECT_FALSE(IsReservedWord("NOME"));
    EXPECT_TRUE(IsRegularIdentifier("RDB$X_1"));
    // Unquoted names are folded to upper case, so one with small letters is not found without
    // quotes. A regular name also has to start with a letter, which rules out _X and the empty
    // text, while $, _ and digits may follow.
    EXPECT_FALSE(IsRegularIdentifier("Nome"));
    EXPECT_FALSE(IsRegularIdentifier("_X"));
    EXPECT_FALSE(IsRegularIdentifier(""));
}

// list-mode output of the catalogue script, as isql prints it.
constexpr const char* kCatalogOutput =
    "\nVDIALECT                        1\n\n"
    "VTABLE                          CLIENTE\nVCOLUMN                         ID\nVTYPE                           8\n"
    "VSCALE                          0\nVCOMPUTED                       0\nVARRAY                          0\n\n"
    "VTABLE                          CLIENTE\nVCOLUMN                         LOCAL\nVTYPE                           "
    "37\n"
    "VSCALE                          0\nVCOMPUTED                       0\nVARRAY                          0\n\n"
    "VTABLE                          CLIENTE\nVCOLUMN                         TOTAL\nVTYPE                           "
    "27\n"
    "VSCALE                          -2\nVCOMPUTED                       0\nVARRAY                          0\n\n"
    "VTABLE                          CLIENTE\nVCOLUMN                         DOBRO\nVTYPE                           "
    "8\n"
    "VSCALE                          0\nVCOMPUTED                       1\nVARRAY                          0\n\n"
    "VTABLE                          PEDIDO\nVCOLUMN                         EMISSAO\nVTYPE                           "
    "35\n"
    "VSCALE                          0\nVCOMPUTED                       0\nVARRAY                          0\n\n";

TEST(DataVerifyPlan, ReadsTheCatalogueAndPlansEachColumnByItsType) {
    const TCatalog catalog = ParseCatalog(kCatalogOutput);
    EXPECT_EQ(catalog.Dialect, 1);
    ASSERT_EQ(catalog.Tables.size(), 2u);
    EXPECT_EQ(catalog.Tables[0].Name, "CLIENTE");
    ASSERT_EQ(catalog.Tables[0].Columns.size(), 4u);
    EXPECT_EQ(catalog.Tables[0].Columns[2].Scale, -2);
    EXPECT_TRUE(catalog.Tables[0].Columns[3].Computed);

    TCatalog target = catalog;
    target.Dialect = 1;
    const TVerifyPlan plan = BuildVerifyPlan(catalog, target);
    // LOCAL cannot be written on the new server in dialect 1; the computed column is compared.
    EXPECT_EQ(plan.NotVerified,
              (TStringList{"CLIENTE.LOCAL: não verificada: o nome LOCAL é palavra reservada no Firebird 5 e o banco "
                           "está no dialeto 1"}));
    ASSERT_EQ(plan.Tables.size(), 2u);
    EXPECT_EQ(plan.Tables[0].Columns, 3);
    EXPECT_EQ(plan.Tables[1].Columns, 1);
    std::vector<TStatementLines> lines;
    const std::string script = DataScript(plan, true, &lines);
    // One row text per table: every column's canonical piece; its hash hashed again as text, modulo a
    // prime that 2^32 rows cannot carry past 63 bits until the tables' counts are known.
    const std::string cliente =
        "coalesce(cast(ID as varchar(48) character set octets), 'N') || '|' || "
        "coalesce(cast(TOTAL as varchar(32) character set octets) || '~' || cast(case when TOTAL between -1e308 and "
        "1e308 and not TOTAL between -1e-290 and 1e-290 then TOTAL - cast(cast(TOTAL as "
        "varchar(32)) as double precision) else 0 end as varchar(32) character set octets), 'N') || '|' || "
        "coalesce(cast(DOBRO as varchar(48) character set octets), 'N')";
    const std::string pedido = "coalesce(cast(EMISSAO as varchar(40) character set octets), 'N')";
    EXPECT_EQ(script,
              "set list on;\n"
              "select count(*) as V0,\n  sum(mod(hash(cast(hash(" +
                  cliente +
                  ") as varchar(24) character set octets)), 1073741789)) as V1\nfrom CLIENTE;\n\n"
                  "select count(*) as V2,\n  sum(mod(hash(cast(hash(" +
                  pedido + ") as varchar(24) character set octets)), 1073741789)) as V3\nfrom PEDIDO;\n\n");
    // Where each statement lies, for isql's line numbers.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].Table, 0u);
    EXPECT_EQ(lines[0].First, 2);
    EXPECT_EQ(lines[0].Last, 4);
    EXPECT_EQ(lines[1].Table, 1u);
    EXPECT_EQ(lines[1].First, 6);
    EXPECT_EQ(lines[1].Last, 8);

    // Once the counts are known, the largest prime they allow: 3 rows leave 61 bits.
    TVerifyPlan counted = plan;
    SetRowBounds(counted, {3, -1});
    EXPECT_NE(DataScript(counted, true).find("as varchar(24) character set octets)), 2305843009213693951)) as V1"),
              std::string::npos);
    EXPECT_NE(DataScript(counted, true).find("as varchar(24) character set octets)), 1073741789)) as V3"),
              std::string::npos);
    EXPECT_EQ(CountScript(counted, false),
              "set list on;\nselect count(*) as V0 from CLIENTE;\n"
              "select count(*) as V1 from PEDIDO;\n");

    // In dialect 3 the new database's names are quoted; LOCAL can be written there, its bytes hashed.
    target.Dialect = 3;
    const TVerifyPlan upgraded = BuildVerifyPlan(catalog, target);
    EXPECT_TRUE(upgraded.NotVerified.empty());
    EXPECT_NE(
        DataScript(upgraded, false).find("coalesce(cast(hash(\"LOCAL\") as varchar(24) character set octets), 'N')"),
        std::string::npos);
    EXPECT_NE(DataScript(upgraded, false).find("coalesce(cast(\"ID\" as varchar(48) character set octets), 'N')"),
              std::string::npos);
}

TEST(DataVerifyPlan, MissingTablesAndColumnsAreDifferences) {
    TCatalog source = ParseCatalog(kCatalogOutput);
    TCatalog target = source;
    // Takes away PEDIDO; the next line takes away TOTAL, which is at index 2.
    target.Tables.pop_back();
    target.Tables[0].Columns.erase(target.Tables[0].Columns.begin() + 2);
    const TVerifyPlan plan = BuildVerifyPlan(source, target);
    // A missing table gives a single entry, with none for its columns.
    EXPECT_EQ(plan.Missing,
              (TStringList{"CLIENTE.TOTAL: coluna ausente no novo banco", "PEDIDO: tabela ausente no novo banco"}));
    // A record broken off after its table name throws. A smaller catalogue returned in silence
    // would leave data out of the comparison.
    EXPECT_THROW(ParseCatalog("VTABLE   X\n"), std::runtime_error);
}

TEST(DataVerifyPlan, ATableThatCannotBeNamedIsReportedNotCompared) {
    TCatalog catalog;
    catalog.Dialect = 1;
    catalog.Tables.push_back({"WINDOW", {{"ID", 8, 0}}});
    catalog.Tables.push_back({"ITEM", {{"ID", 8, 0}}});
    const TVerifyPlan plan = BuildVerifyPlan(catalog, catalog);
    EXPECT_EQ(plan.NotVerified,
              (TStringList{"WINDOW: não verificada: o nome WINDOW é palavra reservada no Firebird 5 e "
                           "o banco está no dialeto 1"}));
    EXPECT_EQ(DataScript(plan, false).find("WINDOW"), std::string::npos);
    const std::string output = "V0  2\nV1  2\nV2  3.000000000000000\nV3  1\nV4  2\n";
    const TDataVerification result = CompareVerifyOutputs(plan, output, output);
    EXPECT_TRUE(result.Differences.empty());
    ASSERT_EQ(result.Tables.size(), 2u);
    EXPECT_EQ(TableVerdict(result.Tables[0]), "NÃO VERIFICADA");
    EXPECT_EQ(TableVerdict(result.Tables[1]), "OK");
}

TEST(DataVerifyPlan, AWideTableIsReadInSeveralStatementsCountingItsRowsOnce) {
    TCatalog catalog;
    catalog.Dialect = 3;
    catalog.Tables.push_back({"LARGA", {}});
    for (int i = 0; i < 600; ++i) catalog.Tables[0].Columns.push_back({"COLUNA_" + std::to_string(i), 8, 0});
    const TVerifyPlan plan = BuildVerifyPlan(catalog, catalog);
    const std::string script = DataScript(plan, false);
    size_t statements = 0;
    size_t longest = 0;
    size_t start = 0;
    for (size_t end = script.find(";\n"); end != std::string::npos; end = script.find(";\n", start)) {
        ++statements;
        longest = std::max(longest, end - start);
        start = end + 2;
    }
    EXPECT_GT(statements, 1u);
    EXPECT_LT(longest, 32000u);  // Firebird 2.5 refuses statements above 64 KB
    EXPECT_EQ(script.find("count(*)"), script.rfind("count(*)"));
}

TEST(DataVerifyCompare, ReportsEachDifferenceAndTheRowsOfEachTable) {
    const TCatalog catalog = ParseCatalog(kCatalogOutput);
    TCatalog target = catalog;
    target.Dialect = 3;
    const TVerifyPlan plan = BuildVerifyPlan(catalog, target);
    // V0 CLIENTE rows, V1 its fingerprint; V2 PEDIDO rows, V3 its fingerprint.
    const std::string source = "V0    3\nV1    17\nV2  3\nV3  9223372036854775807\n";
    const std::string tampered = "V0    3\nV1    18\nV2  2\nV3  9223372036854775806\n";
    const TDataVerification result = CompareVerifyOutputs(plan, source, tampered);
    EXPECT_EQ(result.Differences,
              (TStringList{"CLIENTE: impressão digital dos valores na origem 17, no novo banco 18",
                           "PEDIDO: linhas na origem 3, no novo banco 2",
                           "PEDIDO: impressão digital dos valores na origem 9223372036854775807, no novo banco "
                           "9223372036854775806"}));
    ASSERT_EQ(result.Tables.size(), 2u);
    EXPECT_EQ(result.Tables[0].SourceRows, 3);
    EXPECT_FALSE(result.Tables[0].Equal);
    EXPECT_EQ(result.Tables[1].TargetRows, 2);
    EXPECT_EQ(result.Rows, 6);
    EXPECT_EQ(result.Columns, 5);  // the computed column too

    EXPECT_TRUE(CompareVerifyOutputs(plan, source, source).Differences.empty());
    // A value one side did not print is a difference too.
    EXPECT_EQ(CompareVerifyOutputs(plan, source, "").Differences.front(), "CLIENTE: linhas não lidas no novo banco");
}

// The rows of a differing table are found by the buckets of their keys'
// hashes, then compared column by column.
TEST(DataVerifyCompare, DifferingBucketsThenDifferingRowsAreNamedByKeyAndColumn) {
    TCatalog catalog;
    catalog.Dialect = 3;
    catalog.Tables = {{"VENDA", {{"ID", 8, 0}, {"CLIENTE_ID", 8, 0}, {"NOTA", 37, 0}}, {"ID"}},
                      {"SEM_CHAVE", {{"X", 8, 0}}, {}}};
    const TVerifyPlan plan = BuildVerifyPlan(catalog, catalog);
    ASSERT_EQ(plan.Tables[0].Key, std::vector<size_t>{0});
    EXPECT_TRUE(plan.Tables[1].Key.empty());
    const std::string buckets = BucketScript(plan, {0}, true);
    EXPECT_NE(
        buckets.find(
            "select 0 as VT, mod(hash(coalesce(cast(\"ID\" as varchar(48) character set octets), 'N')), 1024) as VB,\n"
            "  count(*) as VN,\n  sum(mod(hash(cast(hash("),
        std::string::npos)
        << buckets;
    EXPECT_NE(buckets.find("from \"VENDA\"\ngroup by 2;"), std::string::npos) << buckets;

    const TBucketPrints source = ParseBuckets(
        "VT 0\nVB 7\nVN 2\nVH0 10\nVH1 11\n\nVT 0\nVB 9\nVN 1\nVH0 5\nVH1 5\n\n"
        "VT 0\nVB 12\nVN 1\nVH0 1\nVH1 1\n");
    const TBucketPrints target = ParseBuckets(
        "VT 0\nVB 7\nVN 2\nVH0 10\nVH1 12\n\nVT 0\nVB 9\nVN 1\nVH0 5\nVH1 5\n\n"
        "VT 0\nVB 30\nVN 1\nVH0 3\nVH1 3\n");
    const TBucketChoice chosen = DifferingBuckets(source, target);
    EXPECT_EQ(chosen, (TBucketChoice{{0, {7, 12, 30}}}));
    const std::string rows = RowsScript(plan, chosen, false);
    // The key and each piece are read as their hashes, the same whatever form isql gives OCTETS text.
    EXPECT_NE(rows.find("hash(coalesce(cast(\"ID\" as varchar(48) character set octets), 'N')) as VK,\n"
                        "  hash(coalesce(cast(\"ID\" as varchar(48) character set octets), 'N')) as VP0,"),
              std::string::npos)
        << rows;
    EXPECT_NE(
        rows.find(
            "where mod(hash(coalesce(cast(\"ID\" as varchar(48) character set octets), 'N')), 1024) in (7, 12, 30)\n"
            "order by \"ID\";"),
        std::string::npos)
        << rows;

    // Rows 1 and 2 swapped their customers; row 3 is gone, row 4 is new.
    const std::string sourceRows =
        "VT 0\nVK 1\nVP0 1\nVS0 1\nVP1 1\nVS1 1\nVP2 2:ab\nVS2 ab\n\n"
        "VT 0\nVK 2\nVP0 2\nVS0 2\nVP1 2\nVS1 2\nVP2 N\nVS2 <null>\n\n"
        "VT 0\nVK 3\nVP0 3\nVS0 3\nVP1 1\nVS1 1\nVP2 N\nVS2 <null>\n";
    const std::string targetRows =
        "VT 0\nVK 1\nVP0 1\nVS0 1\nVP1 2\nVS1 2\nVP2 2:ab\nVS2 ab\n\n"
        "VT 0\nVK 2\nVP0 2\nVS0 2\nVP1 1\nVS1 1\nVP2 3:abc\nVS2 abc\n\n"
        "VT 0\nVK 4\nVP0 4\nVS0 4\nVP1 1\nVS1 1\nVP2 N\nVS2 <null>\n";
    EXPECT_EQ(
        RowDifferences(plan, sourceRows, targetRows),
        (TStringList{"VENDA (ID = 1).CLIENTE_ID: na origem 1, no novo banco 2",
                     "VENDA (ID = 2).CLIENTE_ID: na origem 2, no novo banco 1",
                     "VENDA (ID = 2).NOTA: na origem <null>, no novo banco abc",
                     "VENDA (ID = 3): linha ausente no novo banco", "VENDA (ID = 4): linha que não está na origem"}));
}

// A database's own MOD (ib_udf's) or HASH would take the place of Firebird's
// in the fingerprints: MOD is then done by division, and without HASH the
// values are not compared, which is said.
TEST(DataVerifyPlan, FunctionsADatabaseDeclaresUnderABuiltInsNameAreNotCalled) {
    TCatalog source;
    source.Dialect = 1;
    source.Tables = {{"ITEM", {{"ID", 8, 0}}, {"ID"}}};
    TCatalog target = source;
    target.Dialect = 3;
    source.Shadowing = {"MOD"};
    const TVerifyPlan plan = BuildVerifyPlan(source, target);
    EXPECT_TRUE(plan.NotVerified.empty());
    EXPECT_EQ(DataScript(plan, true).find("mod("), std::string::npos) << DataScript(plan, true);
    EXPECT_NE(DataScript(plan, true).find(" / 1073741789 * 1073741789)"), std::string::npos);
    EXPECT_NE(DataScript(plan, false).find("mod("), std::string::npos);
    EXPECT_EQ(BucketScript(plan, {0}, true).find("mod("), std::string::npos);

    target.Shadowing = {"HASH"};
    const TVerifyPlan unhashed = BuildVerifyPlan(source, target);
    EXPECT_EQ(unhashed.NotVerified,
              TStringList{"o banco novo declara uma função HASH, que encobre a do Firebird: os valores não são "
                          "comparados, só as linhas contadas"});
    EXPECT_EQ(DataScript(unhashed, false), "set list on;\nselect count(*) as V0\nfrom \"ITEM\";\n\n");
}

// The prime of a table's fingerprint: its rows times the prime stay below 2^63.
TEST(DataVerifyPlan, TheFingerprintsPrimeIsTheLargestItsRowsAllow) {
    const struct {
        int64_t Rows;
        int64_t Prime;
    } cases[] = {{0, 2305843009213693951}, {3, 2305843009213693951},       {4, 1152921504606846883},
                 {400000, 17592186044399}, {kDefaultRowBound, 1073741789}, {INT64_C(1) << 50, 1048573}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Rows);
        EXPECT_EQ(FingerprintPrime(c.Rows), c.Prime);
        if (c.Rows > 0 && c.Rows < (INT64_C(1) << 40)) {
            EXPECT_LT(static_cast<__int128>(c.Rows) * c.Prime, static_cast<__int128>(1) << 63);
        }
    }
}

TEST(DataVerifyPlan, TheBackupLogsCountsSizeTheFingerprintsAndOnlyTheRestAreCounted) {
    // The legacy gbak's verbose log, with and without the statistics columns of -st.
    const std::string log =
        "gbak:    0.018  0.000      7      0     writing index RDB$PRIMARY1\r\n"
        "gbak:    0.019  0.000     98      0     writing data for table CLIENTE\r\n"
        "gbak:    0.113  0.094   1428      0 10000 records written\r\n"
        "gbak:    8.835  0.075   1225      0 10324 records written\r\n"
        "gbak:    0.018  0.000      9      0     writing data for table AÇÃO\n"
        "gbak:    0.018  0.000      0      0 1 records written\n"
        "gbak:     writing data for table  Tab Mista\n"
        "gbak:0 records written\n"
        "gbak:    writing data for table PEDIDO\n"
        "gbak: WARNING: something unrelated\n"
        "gbak:7 records written\n"
        "gbak:    writing data for table ITEM\n"
        "gbak:x records written\n"
        "gbak:    0.018  0.000      0      0 writing triggers\n";
    const std::map<std::string, int64_t> rows = LoggedTableRows(log);
    // A count after another line, or that does not read as a number, names no table.
    EXPECT_EQ(rows, (std::map<std::string, int64_t>{{"CLIENTE", 10324}, {"AÇÃO", 1}, {" Tab Mista", 0}}));
    EXPECT_TRUE(LoggedTableRows("").empty());

    TCatalog catalog;
    catalog.Dialect = 3;
    for (const char* name : {"CLIENTE", "PEDIDO", " Tab Mista", "AÇÃO"}) {
        catalog.Tables.push_back({name, {{"ID", ftInteger, 0, false, false}}, {}});
    }
    TVerifyPlan plan = BuildVerifyPlan(catalog, catalog);
    const std::vector<int64_t> bounds = LoggedRowBounds(plan, log);
    EXPECT_EQ(bounds, (std::vector<int64_t>{10324, -1, 0, 1}));
    EXPECT_EQ(CountScript(plan, true, bounds), "set list on;\nselect count(*) as V1 from \"PEDIDO\";\n");
    EXPECT_EQ(CountScript(plan, true, {10324, 7, 0, 1}), "");
    SetRowBounds(plan, bounds);
    // 10324 rows leave 49 bits; the table the log does not name keeps the prime of 2^32 rows until counted.
    EXPECT_NE(
        DataScript(plan, true)
            .find("as varchar(24) character set octets)), " + std::to_string(FingerprintPrime(10324)) + ")) as V1"),
        std::string::npos);
    EXPECT_NE(DataScript(plan, true).find("as varchar(24) character set octets)), 1073741789)) as V3"),
              std::string::npos);
}

TEST(DataVerifyCompare, TheErrorBlockStopsAtItsLimit) {
    TStringList differences;
    for (int i = 0; i < 53; ++i) differences.push_back("T.C" + std::to_string(i));
    // The first 50 are kept and one line gives the remainder, 53 - 50 = 3. A list of exactly 50
    // gets no such line.
    const TStringList lines = LimitDifferences(differences, 50);
    ASSERT_EQ(lines.size(), 51u);
    EXPECT_EQ(lines[49], "T.C49");
    EXPECT_EQ(lines[50], "… e mais 3 diferenças");
    EXPECT_EQ(LimitDifferences(TStringList(50, "x"), 50).size(), 50u);
}

TEST(DataVerifyResultPage, ASectionWithOneLinePerTable) {
    TJobResult job;
    job.DatabaseName = "NOVO.FDB";
    job.Verification.Ran = true;
    job.Verification.Failed = true;
    // The values are the name, the rows of the source and of the new database, whether they are
    // equal and whether the table was verified, which is true when left out. LOCAL is marked equal
    // but not verified, and the latter decides its verdict. A count of -1 was not read and is
    // printed as a question mark.
    job.Verification.Tables = {{"CLIENTE", 3, 3, true}, {"PEDIDO_ITEM", 12, 11, false}, {"LOCAL", -1, -1, true, false}};
    job.Verification.NotVerified = {"CLIENTE.LOCAL: não verificada: o nome LOCAL é palavra reservada"};
    job.Verification.Differences = {"PEDIDO_ITEM: linhas na origem 12, no novo banco 11"};
    const TStringList lines = ResultPageLines(&job, "");
    const auto at = std::find(lines.begin(), lines.end(), "VERIFICAÇÃO DOS DADOS");
    ASSERT_NE(at, lines.end());
    EXPECT_EQ(*(at - 1), "");
    EXPECT_EQ(*(at + 1), "Os dados do novo banco DIFEREM da origem: veja as diferenças em ERROS.");
    // The name column is as wide as the longest name, 11 for PEDIDO_ITEM, followed by two blanks
    // and a count aligned right in 12 places, so the 3 of CLIENTE stands at place 25. On the next
    // page PRODUTO is the longest with 7, and its first question mark stands at 21.
    EXPECT_EQ(*(at + 2), "Tabela             Origem    Novo banco  Resultado");
    EXPECT_EQ(*(at + 3), "CLIENTE                 3             3  OK");
    EXPECT_EQ(*(at + 4), "PEDIDO_ITEM            12            11  DIFERENTE");
    EXPECT_EQ(*(at + 5), "LOCAL                   ?             ?  NÃO VERIFICADA");
    EXPECT_EQ(*(at + 6), "CLIENTE.LOCAL: não verificada: o nome LOCAL é palavra reservada");

    // Tables that could not be read, and no difference in the others.
    TJobResult unread;
    unread.Verification.Ran = true;
    // Failed is set as on the page above. With Differences empty and Unreadable filled, the
    // message speaks of tables that could not be read, not of data that differ.
    unread.Verification.Failed = true;
    unread.Verification.Tables = {{"PRODUTO", -1, -1, false, false}};
    unread.Verification.Unreadable = {"PRODUTO: não verificada: function ZZ_DESCONTO is not defined"};
    const TStringList unreadLines = ResultPageLines(&unread, "");
    const auto section = std::find(unreadLines.begin(), unreadLines.end(), "VERIFICAÇÃO DOS DADOS");
    ASSERT_NE(section, unreadLines.end());
    EXPECT_EQ(*(section + 1), "Há tabelas que não puderam ser lidas: veja ERROS.");
    EXPECT_EQ(*(section + 3), "PRODUTO             ?             ?  NÃO VERIFICADA");
    EXPECT_EQ(*(section + 4), "PRODUTO: não verificada: function ZZ_DESCONTO is not defined");

    // A job that did not verify has no such section.
    TJobResult plain;
    const TStringList without = ResultPageLines(&plain, "");
    EXPECT_EQ(std::find(without.begin(), without.end(), "VERIFICAÇÃO DOS DADOS"), without.end());
}

// isql's error blocks land on the tables of the statements they name,
// whichever way the version counts lines: the failing line (4.0 and later)
// or the line before the statement (3.0).
TEST(DataVerifyStatementErrors, NameTheTableOfEachFailedStatement) {
    const std::vector<TStatementLines> lines = {{0, 2, 5}, {1, 7, 8}, {2, 10, 14}};
    const std::string output =
        "Statement failed, SQLSTATE = 39000\n"
        "function SUBSTR is not defined\n"
        "-module name or entrypoint could not be found\n"
        "At line 8 in file /tmp/x/dados_novo.sql\n"
        "Statement failed, SQLSTATE = 42S22\n"
        "Dynamic SQL Error\n"
        "-SQL error code = -206\n"
        "-Column unknown\n"
        "-ZZ\n"
        "-At line 2, column 9\n"
        "After line 9 in file /tmp/x/dados_novo.sql\n"
        "Statement failed, SQLSTATE = 08001\n"
        "I/O error during \"open\" operation\n"
        "After line 30 in file /tmp/x/dados_novo.sql\n";
    TStringList unmatched;
    const TTableErrors errors = StatementErrors(output, lines, unmatched);
    EXPECT_EQ(errors, (TTableErrors{{1, "function SUBSTR is not defined module name or entrypoint could not be found"},
                                    {2, "Dynamic SQL Error SQL error code = -206 Column unknown ZZ"}}));
    EXPECT_EQ(unmatched, TStringList{"I/O error during \"open\" operation"});
    // As the isql of both versions writes them for the second of three
    // statements, lines 5 to 7 (a runtime error, then one at prepare).
    const std::vector<TStatementLines> three = {{0, 2, 3}, {1, 5, 7}, {2, 9, 10}};
    for (const char* position : {"After line 3", "At line 4", "At line 7"}) {
        SCOPED_TRACE(position);
        unmatched.clear();
        const TTableErrors second =
            StatementErrors("Statement failed, SQLSTATE = 22018\nconversion error from string \"x\"\n" +
                                std::string(position) + " in file /tmp/x/dados_origem.sql\n",
                            three, unmatched);
        EXPECT_EQ(second, (TTableErrors{{1, "conversion error from string \"x\""}}));
        EXPECT_TRUE(unmatched.empty());
    }
    // A failure to connect comes before any statement.
    unmatched.clear();
    EXPECT_TRUE(
        StatementErrors("Statement failed, SQLSTATE = 08001\nI/O error\nAfter line 0 in file x.sql\n", three, unmatched)
            .empty());
    EXPECT_EQ(unmatched, TStringList{"I/O error"});
    EXPECT_EQ(UnreadableTableText("PEDIDO", "function SUBSTR is not defined", false),
              "PEDIDO: não verificada: function SUBSTR is not defined");
    EXPECT_EQ(UnreadableTableText("PEDIDO", "x", true), "PEDIDO: não verificada na origem: x");
}

// A table one side could not read is not verified, and only named once.
TEST(DataVerifyCompare, AnUnreadableTableIsReportedOnceAndNotCompared) {
    TCatalog catalog;
    catalog.Dialect = 3;
    catalog.Tables = {{"CLIENTE", {{"ID", 8, 0, false, false}}}, {"PEDIDO", {{"ID", 8, 0, false, false}}}};
    const TVerifyPlan plan = BuildVerifyPlan(catalog, catalog);
    const std::string both = "V0 2\nV1 2\nV2 3\nV3 1\nV4 2\n";
    const TDataVerification result = CompareVerifyOutputs(plan, both + "V5 1\nV6 1\nV7 7\nV8 7\nV9 7\n", both, {},
                                                          {{1, "function F is not defined"}});
    EXPECT_TRUE(result.Differences.empty()) << JoinStrings(result.Differences, "\n");
    EXPECT_EQ(result.Unreadable, TStringList{"PEDIDO: não verificada: function F is not defined"});
    ASSERT_EQ(result.Tables.size(), 2u);
    EXPECT_TRUE(result.Tables[0].Equal);
    EXPECT_FALSE(result.Tables[1].Verified);
    EXPECT_EQ(TableVerdict(result.Tables[1]), "NÃO VERIFICADA");
}

}  // namespace
}  // namespace vellup
