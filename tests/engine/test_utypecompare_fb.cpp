// The types the recompilation changes, found against the real tools: the
// product of two 64-bit NUMERICs and the sum of one in computed columns,
// views and procedures, in dialect 3 (a migration) and dialect 1 (a check),
// and the zeros a genuine Firebird 2.5.9 database stores.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "engine/ureport.h"
#include "engine/uresultpage.h"
#include "firebird/ufirebird.h"
#include "support/ufirebirdenv.h"
#include "support/uprocesses.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;

constexpr const char* kUnreadable = " — clientes Firebird 2.5/3.0 não leem";

class TypeComparisonTest : public ::testing::Test {
protected:
    void SetUp() override {
        Base = test::FirebirdBaseFolder();
        ASSERT_FALSE(Base.empty());
        Settings.UpgradeDbs = true;
        Settings.UpgradeDialect = true;
        Settings.Recompile = true;
        Settings.VerifyData = false;
        Settings.Debug = false;
    }

    std::unique_ptr<TJobResult> Run(const std::string& source, const std::string& output, bool check) {
        auto job = test::RunJob(Base, Settings, source, output, check, Dir.File("migra.log"));
        LogText = test::ReadFileBytes(Dir.File("migra.log"));
        return job;
    }

    static TStringList ChangeTexts(const TJobResult& job) {
        TStringList texts;
        for (const TTypeChange& change : job.TypeChanges.Changes) texts.push_back(TypeChangeText(change));
        return texts;
    }

    std::string Base;
    TTempDir Dir;
    TSettings Settings;
    std::string LogText;
};

TEST_F(TypeComparisonTest, ADialect3MigrationListsTheProductsAndSumsNowInInt128) {
    const std::string source = Dir.File("PEDIDOS.FDB");
    test::CreateLegacyDatabase(source, "WIN1252", {"types.sql", "types_quoted.sql"}, 3);
    const auto job = Run(source, Dir.File("PEDIDOS_fb5.fdb"), false);
    ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;

    const TTypeComparison& types = job->TypeChanges;
    ASSERT_TRUE(types.Ran) << LogText;
    // Tables 10 + 4 columns, views 4 + 3 + 2 columns, procedures 3 + 2 parameters.
    EXPECT_EQ(types.Compared, 28);
    // The parameters keep their declared types, the average stays 64-bit,
    // NUMERIC(9,2) × NUMERIC(9,3) was NUMERIC(18,5) already.
    const TStringList expected = {
        std::string("TB ITEM.TOTAL: NUMERIC(18,5) → NUMERIC(38,5) (INT128)") + kUnreadable,
        std::string("TB Itens do Pedido.Valor Líquido: NUMERIC(18,5) → NUMERIC(38,5) (INT128)") + kUnreadable,
        std::string("VW Resumo do Pedido.Total Geral: NUMERIC(18,2) → NUMERIC(38,2) (INT128)") + kUnreadable,
        std::string("VW V_ITEM.VALOR: NUMERIC(18,5) → NUMERIC(38,5) (INT128)") + kUnreadable,
        std::string("VW V_SOMA.SOMA_PRECO: NUMERIC(18,2) → NUMERIC(38,2) (INT128)") + kUnreadable,
    };
    EXPECT_EQ(ChangeTexts(*job), expected);
    EXPECT_EQ(types.LegacyUnreadableCount(), 5);

    // The log names each change; the page shows the table; the report lists them.
    EXPECT_NE(LogText.find("INFO    PEDIDOS_fb5.fdb: 28 colunas, parâmetros e resultados comparados com a origem: 5 "
                           "com tipo alterado, 5 que clientes Firebird 2.5/3.0 não leem\r\n  TB ITEM.TOTAL: "),
              std::string::npos)
        << LogText;
    EXPECT_NE(LogText.find("\r\n  " + expected[3] + "\r\n"), std::string::npos) << LogText;
    const std::string page = JoinStrings(ResultPageLines(job.get(), ""), "\n");
    EXPECT_NE(page.find("\nTIPOS ALTERADOS\n28 colunas"), std::string::npos) << page;
    EXPECT_NE(page.find("\n! VW    V_ITEM.VALOR "), std::string::npos) << page;

    TReportRun run{"vellup-cli", std::chrono::system_clock::now(), std::chrono::system_clock::now(), &Settings, {}};
    run.Databases.push_back({source, Dir.File("PEDIDOS_fb5.fdb"), job.get(), "ERRO", ""});
    const std::string report = Dir.File("relatório.json");
    WriteReportFile(report, run);
    EXPECT_EQ(test::ReportSchemaProblems(report), "");
    EXPECT_NE(test::ReadFileBytes(report).find("\"name\": \"Itens do Pedido.Valor Líquido\""), std::string::npos);
}

TEST_F(TypeComparisonTest, ADialect1CheckListsWhatTheDialectUpgradeMadeExact) {
    const std::string source = Dir.File("PEDIDOS1.FDB");
    test::CreateLegacyDatabase(source, "WIN1252", {"types.sql"}, 1);
    const auto job = Run(source, "", true);
    ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;
    EXPECT_EQ(job->StatusText(), "ANÁLISE OK");

    ASSERT_TRUE(job->TypeChanges.Ran) << LogText;
    EXPECT_EQ(job->TypeChanges.Compared, 20);
    // The NUMERIC(15,x) of dialect 1 are doubles, and so is their product and
    // their sum, before and after; an INTEGER product and the count become
    // 64-bit in dialect 3, which an old client reads.
    EXPECT_EQ(ChangeTexts(*job), (TStringList{"TB ITEM.TOTAL_PESO: NUMERIC(9,5) → NUMERIC(18,5)",
                                              "VW V_ITEM.PESO_TOTAL: NUMERIC(9,5) → NUMERIC(18,5)",
                                              "VW V_SOMA.QTD_ITENS: INTEGER → BIGINT"}));
    EXPECT_EQ(job->TypeChanges.LegacyUnreadableCount(), 0);
    const std::string page = JoinStrings(CompactResultPageLines(job.get(), ""), "\n");
    EXPECT_NE(page.find("\nTIPOS ALTERADOS\n20 colunas"), std::string::npos) << page;
    EXPECT_NE(page.find("\n  VW    V_SOMA.QTD_ITENS   INTEGER       BIGINT"), std::string::npos) << page;
}

// The genuine 2.5.9 backup stores character length 0 and precision 0 for
// its computed columns over legacy functions, and CSTRING results: none of
// them is a change, whatever else the migration of that database comes to.
TEST_F(TypeComparisonTest, TheZerosOfAGenuine259BackupAreNoChange) {
    const std::string genuine = std::string(VELLUP_FIXTURES_DIR) + "/colunas-calculadas-udf-2.5.9.fbk";
    ASSERT_TRUE(fs::exists(genuine)) << genuine;
    const std::string source = Dir.File("CLIENTES.FBK");
    fs::copy_file(genuine, source);
    Settings.UpgradeDialect = false;
    const auto job = Run(source, Dir.File("CLIENTES_fb5.fdb"), false);
    ASSERT_TRUE(job->TypeChanges.Ran) << JoinStrings(job->Errors, "\n") << LogText;
    // CLIENTE's 8 columns, V_CLIENTE's 3, the results of FLOOR, I64TRUNCATE,
    // RTRIM, SQRT and SUBSTR.
    EXPECT_EQ(job->TypeChanges.Compared, 16);
    EXPECT_EQ(ChangeTexts(*job), TStringList{});
}

// Reading the types is information: a database isql cannot read makes a
// warning, no error, and no comparison.
class TTypeReader : public TMigrator {
public:
    using TMigrator::CompareTypesWithSource;
    using TMigrator::ReadSourceTypes;
    using TMigrator::TMigrator;
};

TEST_F(TypeComparisonTest, TypesThatCannotBeReadAreAWarningAndNoComparison) {
    std::unique_ptr<TFirebirdInstall> sourceInstall, targetInstall;
    LocateFirebird(Base, Settings.VersionOutKey(), sourceInstall, targetInstall);
    TMigLog log(Dir.File("migra.log"), false);
    TProcessRunner runner;
    TTempDir jobs;
    TTypeReader reader(Settings, *sourceInstall, *targetInstall, log, runner, jobs.Path());
    reader.TargetDatabase = Dir.File("NAO_EXISTE.FDB");
    TJobResult job;
    job.DatabaseName = "NAO_EXISTE.FDB";
    reader.ReadSourceTypes(job);
    reader.CompareTypesWithSource(job);
    EXPECT_FALSE(job.TypeChanges.Ran);
    EXPECT_EQ(job.Errors, TStringList{});
    const std::string text = test::ReadFileBytes(Dir.File("migra.log"));
    EXPECT_NE(text.find("WARNING NAO_EXISTE.FDB: tipos das colunas não comparados com a origem: "), std::string::npos)
        << text;
    EXPECT_EQ(JoinStrings(ResultPageLines(&job, ""), "\n").find("TIPOS ALTERADOS"), std::string::npos);
}

}  // namespace
}  // namespace vellup
