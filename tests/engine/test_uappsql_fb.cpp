// The application's statements against the real tools: a Delphi ERP's
// screen of sales in a WIN1252 file and as a 2.5 trace log, checked in a
// migration and in a check run, every class found, nothing executed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/uappsql.h"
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

std::string Fixture(const std::string& name) {
    return std::string(VELLUP_FIXTURES_DIR) + "/" + name;
}

// What every run over the fixture's statements must find, in order: the
// statement's start and the kind.
const std::vector<std::pair<std::string, std::string>> kExpected = {
    {"select id, nome, local from cliente", "falha_fb5"},
    {"select nome, total from cliente c join pedido p", "falha_ambos"},
    {"select c.id, c.nome, sum(p.total) as total_vendido", "tipos"},
    {"select current_timestamp as agora from rdb$database", "tipos"},
    {"commit", "nao_verificado"},
};

std::vector<std::pair<std::string, std::string>> Found(const TAppSqlResult& result) {
    std::vector<std::pair<std::string, std::string>> found;
    for (const TAppSqlFinding& finding : result.Findings) {
        std::string start = finding.Text;
        for (const auto& [text, kind] : kExpected) {
            if (start.starts_with(text)) start = text;
        }
        found.emplace_back(start, finding.Kind);
    }
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
        const auto rank = [](const std::string& kind) {
            for (std::size_t i = 0; i < kExpected.size(); ++i) {
                if (kExpected[i].second == kind) return i;
            }
            return kExpected.size();
        };
        return rank(a.second) < rank(b.second);
    });
    return found;
}

// The first finding of the kind.
const TAppSqlFinding* FindingOf(const TAppSqlResult& result, const std::string& kind) {
    for (const TAppSqlFinding& finding : result.Findings) {
        if (finding.Kind == kind) return &finding;
    }
    return nullptr;
}

class TAppSqlChecker : public TMigrator {
public:
    using TMigrator::CheckAppSql;
    using TMigrator::TMigrator;
};

class AppSqlTest : public ::testing::Test {
protected:
    void SetUp() override {
        Base = test::FirebirdBaseFolder();
        ASSERT_FALSE(Base.empty());
        Settings.UpgradeDbs = true;
        Settings.Recompile = true;
        Settings.VerifyData = false;
        Source = Dir.File("VENDAS.FDB");
        test::CreateLegacyDatabase(Source, "WIN1252", {"app_erp.sql"}, 3);
    }

    std::unique_ptr<TJobResult> Run(const std::string& output, bool check) {
        auto job = test::RunJob(Base, Settings, Source, output, check, Dir.File("migra.log"));
        LogText = test::ReadFileBytes(Dir.File("migra.log"));
        return job;
    }

    // "Next transaction" of a database's header, read with that side's gstat.
    static long NextTransaction(const std::string& gstat, const std::string& database) {
        TProcessRunner runner;
        TCommandOutcome outcome;
        runner.Run({{gstat, "-h", database, "-user", "SYSDBA"}, ""}, "utf8", outcome);
        const std::string value = HeaderField(outcome.Output, "Next transaction");
        EXPECT_FALSE(value.empty()) << outcome.Output << outcome.ErrorOutput;
        return std::atol(value.c_str());
    }

    static std::string Rows(const std::string& isqlOutput) {
        return test::ListValue(isqlOutput, "CLIENTES") + "/" + test::ListValue(isqlOutput, "LIMITES") + "/" +
               test::ListValue(isqlOutput, "PEDIDOS") + "/" + test::ListValue(isqlOutput, "ITENS") + "/" +
               test::ListValue(isqlOutput, "TABELAS") + "/" + test::ListValue(isqlOutput, "GERADOR");
    }

    std::string Base;
    TTempDir Dir;
    TSettings Settings;
    std::string Source;
    std::string LogText;
};

constexpr const char* kRowsQuery =
    "select (select count(*) from cliente) as clientes, (select sum(limite) from cliente) as limites, "
    "(select count(*) from pedido) as pedidos, (select count(*) from item_pedido) as itens, "
    "(select count(*) from rdb$relations where rdb$relation_name = 'TMP_VENDAS') as tabelas, "
    "gen_id(gen_pedido, 0) as gerador from rdb$database;";

TEST_F(AppSqlTest, AMigrationFindsEveryClassAndExecutesNothing) {
    const std::string empty = Dir.File("vazio.sql");
    test::WriteFileBytes(empty, " \r\n");
    const std::string open = Dir.File("aberto.sql");
    test::WriteFileBytes(open, "select 1 from rdb$database;\nselect 'sem fim from rdb$database;\n");
    Settings.AppSql = Fixture("app_vendas.sql") + "; " + Dir.File("nao_existe.sql") + ";" + empty + ";" + open;
    Settings.DataTypeCompatibility = "3.0";
    const std::string output = Dir.File("VENDAS_fb5.fdb");
    const auto job = Run(output, false);
    // Bad input is a warning: the job and its errors know nothing of it.
    ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;
    EXPECT_EQ(job->Errors, TStringList{});

    const TAppSqlResult& sql = job->AppSql;
    ASSERT_TRUE(sql.Ran) << LogText;
    ASSERT_EQ(sql.Warnings.size(), 3u) << JoinStrings(sql.Warnings, "\n");
    EXPECT_NE(sql.Warnings[0].find("nao_existe.sql: arquivo não pôde ser lido"), std::string::npos) << sql.Warnings[0];
    EXPECT_EQ(sql.Warnings[1], empty + ": arquivo vazio");
    EXPECT_EQ(sql.Warnings[2], open + ", linha 2: texto entre aspas sem fim");
    // Eleven statements, the last the first one written differently.
    EXPECT_EQ(sql.Statements, 11);
    EXPECT_EQ(Found(sql), kExpected);

    const TAppSqlFinding* failing = FindingOf(sql, "falha_fb5");
    ASSERT_NE(failing, nullptr);
    EXPECT_EQ(failing->Text, "select id, nome, local from cliente where id = :id");
    EXPECT_EQ(failing->Line, 11);
    EXPECT_NE(failing->Message.find("Token unknown"), std::string::npos) << failing->Message;
    EXPECT_NE(failing->Message.find("local"), std::string::npos) << failing->Message;
    const TAppSqlFinding* broken = FindingOf(sql, "falha_ambos");
    ASSERT_NE(broken, nullptr);
    EXPECT_NE(broken->Message.find("Ambiguous field name between table PEDIDO and table CLIENTE"), std::string::npos)
        << broken->Message;
    const TAppSqlFinding* types = FindingOf(sql, "tipos");
    ASSERT_NE(types, nullptr);
    EXPECT_EQ(types->Count, 2);
    EXPECT_EQ(types->Text,
              "select c.id, c.nome, sum(p.total) as total_vendido from cliente c join pedido p on p.cliente_id = c.id "
              "where c.cidade = 'São José' group by c.id, c.nome");
    EXPECT_EQ(types->TypeChanges,
              (std::vector<TAppTypeChange>{{"TOTAL_VENDIDO", "NUMERIC(18,2)", "NUMERIC(38,2) (INT128)", true}}));

    // The server's time Delphi screens ask for is WITH TIME ZONE from Firebird 4 on.
    const auto clock = std::find_if(sql.Findings.begin(), sql.Findings.end(), [](const TAppSqlFinding& finding) {
        return finding.Text.starts_with("select current_timestamp");
    });
    ASSERT_NE(clock, sql.Findings.end());
    EXPECT_EQ(clock->TypeChanges,
              (std::vector<TAppTypeChange>{{"AGORA", "TIMESTAMP", "TIMESTAMP WITH TIME ZONE", true}}));

    const std::string summary =
        "SQL DA APLICAÇÃO: 11 comandos, 1 falham no Firebird 5, 2 com tipos novos, 0 com plano pior, 1 já falhavam "
        "na origem, 1 não verificados";
    EXPECT_NE(LogText.find("INFO    VENDAS_fb5.fdb: " + summary), std::string::npos) << LogText;
    EXPECT_NE(LogText.find("WARNING VENDAS_fb5.fdb: SQL da aplicação: " + empty + ": arquivo vazio"),
              std::string::npos);
    const std::string page = JoinStrings(ResultPageLines(job.get(), ""), "\n");
    EXPECT_NE(page.find("\n\n" + summary + "\nAviso: "), std::string::npos) << page;
    EXPECT_NE(page.find("(coberto por data_type_compatibility = 3.0)"), std::string::npos) << page;

    TReportRun run{"vellup-cli", std::chrono::system_clock::now(), std::chrono::system_clock::now(), &Settings, {}};
    run.Databases.push_back({Source, output, job.get(), "ERRO", ""});
    const std::string report = Dir.File("relatório.json");
    WriteReportFile(report, run);
    EXPECT_EQ(test::ReportSchemaProblems(report), "");
    const std::string json = test::ReadFileBytes(report);
    EXPECT_NE(json.find("\"application_sql\": {"), std::string::npos);
    EXPECT_NE(json.find("\"kind\": \"falha_fb5\""), std::string::npos);

    // The step again, on the published database with the search's index
    // gone (as a restore that could not build it leaves it): the plan is
    // found, and neither side holds anything the statements would have done.
    test::TargetSql(output, "alter index ix_cliente_nome inactive; commit;");
    std::unique_ptr<TFirebirdInstall> sourceInstall, targetInstall;
    LocateFirebird(Base, Settings.VersionOutKey(), sourceInstall, targetInstall);
    TMigLog log(Dir.File("passo.log"), false);
    TProcessRunner runner;
    TTempDir jobs;
    TAppSqlChecker checker(Settings, *sourceInstall, *targetInstall, log, runner, jobs.Path());
    checker.SourceFile = Source;
    checker.TargetDatabase = output;
    const auto checkStep = [&](const std::string& files, TJobResult& result, long& sourceDelta, long& targetDelta) {
        Settings.AppSql = files;
        const long sourceBefore = NextTransaction(sourceInstall->ToolPath("gstat"), Source);
        const long targetBefore = NextTransaction(targetInstall->ToolPath("gstat"), output);
        result.DatabaseName = "VENDAS_fb5.fdb";
        checker.CheckAppSql(result);
        sourceDelta = NextTransaction(sourceInstall->ToolPath("gstat"), Source) - sourceBefore;
        targetDelta = NextTransaction(targetInstall->ToolPath("gstat"), output) - targetBefore;
    };
    const std::string rowsBefore = Rows(test::LegacySql(Source, kRowsQuery));
    EXPECT_EQ(rowsBefore, Rows(test::TargetSql(output, kRowsQuery)));
    EXPECT_EQ(rowsBefore, "2/1820.50/2/2/0/41");
    // What isql spends on its own (its connection's transaction, its reads
    // of the metadata) with one statement, against the whole file.
    const std::string one = Dir.File("um.sql");
    test::WriteFileBytes(one, "select id, nome from cliente where id = 1;\n");
    TJobResult baseline;
    long sourceBaseline = 0, targetBaseline = 0;
    checkStep(one, baseline, sourceBaseline, targetBaseline);
    ASSERT_TRUE(baseline.AppSql.Ran);
    TJobResult again;
    long sourceDelta = 0, targetDelta = 0;
    checkStep(Fixture("app_vendas.sql"), again, sourceDelta, targetDelta);
    ASSERT_TRUE(again.AppSql.Ran) << test::ReadFileBytes(Dir.File("passo.log"));
    EXPECT_EQ(again.AppSql.WorsePlans, 1);
    const TAppSqlFinding* plan = FindingOf(again.AppSql, "plano");
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->Text, "select id, nome, cidade from cliente where nome = :nome");
    EXPECT_EQ(plan->SourcePlan, "PLAN (CLIENTE INDEX (IX_CLIENTE_NOME))");
    EXPECT_EQ(plan->TargetPlan, "PLAN (CLIENTE NATURAL)");
    EXPECT_EQ(sourceDelta, sourceBaseline);
    EXPECT_EQ(targetDelta, targetBaseline);
    EXPECT_EQ(Rows(test::LegacySql(Source, kRowsQuery)), rowsBefore);
    EXPECT_EQ(Rows(test::TargetSql(output, kRowsQuery)), rowsBefore);

    // A side isql cannot open, and a source with no 2.5 database: warnings, no comparison, no error.
    checker.SourceFile = Dir.File("NAO_EXISTE.FDB");
    TJobResult unopened;
    unopened.DatabaseName = "VENDAS_fb5.fdb";
    checker.CheckAppSql(unopened);
    EXPECT_FALSE(unopened.AppSql.Ran);
    ASSERT_EQ(unopened.AppSql.Warnings.size(), 1u);
    EXPECT_TRUE(unopened.AppSql.Warnings[0].starts_with("o isql (origem) não preparou os comandos: "))
        << unopened.AppSql.Warnings[0];
    EXPECT_EQ(unopened.Errors, TStringList{});
    checker.SourceFile = Dir.File("VENDAS.FBK");
    TJobResult backup;
    checker.CheckAppSql(backup);
    EXPECT_FALSE(backup.AppSql.Ran);
    ASSERT_EQ(backup.AppSql.Warnings.size(), 1u);
    EXPECT_TRUE(backup.AppSql.Warnings[0].starts_with("não verificado: precisa de um banco de origem do Firebird 2.5"))
        << backup.AppSql.Warnings[0];
    const std::string backupPage = JoinStrings(ResultPageLines(&backup, ""), "\n");
    EXPECT_NE(backupPage.find("\nAviso: não verificado: precisa"), std::string::npos) << backupPage;
}

TEST_F(AppSqlTest, ACheckRunGivesTheSameListFromATraceLog) {
    Settings.AppSql = Fixture("app_vendas_trace.log");
    const auto job = Run("", true);
    ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;
    const TAppSqlResult& sql = job->AppSql;
    ASSERT_TRUE(sql.Ran) << LogText;
    EXPECT_EQ(sql.Warnings, TStringList{});
    // The trace holds no COMMIT: the rest is the migration's list.
    auto expected = kExpected;
    expected.pop_back();
    EXPECT_EQ(Found(sql), expected);
    EXPECT_EQ(sql.Statements, 10);
    const TAppSqlFinding* failing = FindingOf(sql, "falha_fb5");
    ASSERT_NE(failing, nullptr);
    EXPECT_EQ(failing->Count, 3);
    EXPECT_EQ(failing->File, Fixture("app_vendas_trace.log"));
    const std::string page = JoinStrings(CompactResultPageLines(job.get(), ""), "\n");
    EXPECT_NE(page.find("SQL DA APLICAÇÃO: 10 comandos, 1 falham no Firebird 5, 2 com tipos novos, 0 com plano pior"),
              std::string::npos)
        << page;
}

}  // namespace
}  // namespace vellup
