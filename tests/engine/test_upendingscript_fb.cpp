// A legacy ERP database migrated with the real Firebird tools: what does not
// compile is named, keeps its code in the pending script, and its stub
// raises instead of doing nothing; the pending script brings it back.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "engine/ureport.h"
#include "engine/uresultpage.h"
#include "firebird/ufirebird.h"
#include "support/ufirebirdenv.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TTempDir;

// Migrates legacy Firebird databases built from SQL files and checks the job result, the log and
// the new database against each other. The fixture keeps the settings and one folder where a
// test's source, output, pending script and log lie side by side. Run builds the migrator from the
// settings as they stand at the call, so a test changes them beforehand, and LogText is empty
// until it has run. Failure and One then query the output with the target server's tools. In the
// first test order matters: the stubs are probed before the pending script replaces them.
class PendingScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        Base = test::FirebirdBaseFolder();
        // A fatal failure here makes gtest skip the test body, so no migration starts with an
        // empty base folder.
        ASSERT_FALSE(Base.empty());
        Settings.UpgradeDbs = true;
        Settings.UpgradeDialect = true;
        Settings.Recompile = true;
        Settings.VerifyData = true;
        Settings.Debug = false;
    }

    // Migrates with the current Settings and hands the job to the caller, who can still read it
    // once the migrator is gone. The installs, log, runner and job folder are declared before the
    // migrator, so they are destroyed after it.
    std::unique_ptr<TJobResult> Run(const std::string& source, const std::string& output) {
        std::unique_ptr<TFirebirdInstall> sourceInstall, targetInstall;
        LocateFirebird(Base, Settings.VersionOutKey(), sourceInstall, targetInstall);
        TMigLog log(Dir.File("migra.log"), Settings.Debug);
        TProcessRunner runner;
        TTempDir jobs;
        TMigrator migrator(Settings, *sourceInstall, *targetInstall, log, runner, jobs.Path());
        auto job = migrator.Migrate(source, output);
        // Read back while the log object is still open, so LogText holds what had reached the file
        // when Migrate returned. A second Run in the same test would replace it.
        LogText = ReadFileBytes(Dir.File("migra.log"));
        return job;
    }

    // What isql says when the statement fails, or nothing.
    static std::string Failure(const std::string& database, const std::string& sql) {
        // The statement must bring its own semicolon; only the line end is added here.
        return test::RunTargetScript(database, sql + "\n").ErrorOutput;
    }

    // Evaluates one expression on the server. rdb$database has exactly one row, so the select
    // gives one value, and Firebird turns the unquoted alias v into upper case, hence the lookup
    // of "V". A subquery must come in its own parentheses.
    static std::string One(const std::string& database, const std::string& expression) {
        return test::ListValue(test::TargetSql(database, "select " + expression + " as v from rdb$database;"), "V");
    }

    std::string Base;
    TTempDir Dir;
    TSettings Settings;
    std::string LogText;
};

TEST_F(PendingScriptTest, AnErpDatabaseGoesThroughEveryStepAndWhatFailsIsNamedKeptAndLoud) {
    const std::string legacy = Dir.File("ERP.FDB");
    test::CreateLegacyDatabase(legacy, "WIN1252", {"erp.sql"});
    const std::string output = Dir.File("ERP_fb5.fdb");
    const std::string pending = Dir.File("ERP_fb5_pendentes.sql");
    const auto job = Run(legacy, output);

    // The objects that call the vendor's library fail: ERRO. Every step went
    // through, but the two computed columns that call it give NULL where the
    // source gave values: the data differ, and the database is kept under its
    // work name for the user.
    EXPECT_EQ(job->StatusText(), "ERRO") << JoinStrings(job->Errors, "\n");
    EXPECT_TRUE(job->Verification.Ran);
    EXPECT_TRUE(job->Verification.Failed);
    EXPECT_TRUE(job->Verification.Unreadable.empty()) << JoinStrings(job->Verification.Unreadable, "\n");
    const TStringList& differences = job->Verification.Differences;
    for (const char* expected :
         {"ESTOQUE_PRODUTO (ID = 1).VALOR_CAIXA: na origem 25.00000000000000, no novo banco <null>",
          "ESTOQUE_PRODUTO (ID = 1).ETIQUETA: na origem Caneta esferográfica azul - 1, no novo "
          "banco <null>"}) {
        EXPECT_NE(std::find(differences.begin(), differences.end(), expected), differences.end())
            << JoinStrings(differences, "\n");
    }
    for (const TVerifiedTable& table : job->Verification.Tables) {
        EXPECT_EQ(table.Equal, table.Name != "ESTOQUE_PRODUTO") << table.Name;
    }
    const std::string database = TMigrator::WorkDatabaseName(output);
    EXPECT_FALSE(fs::exists(output));
    ASSERT_TRUE(fs::exists(database)) << LogText;
    EXPECT_EQ(job->KeptWorkFile, database);
    ASSERT_TRUE(job->ResultData.Read) << LogText;

    // The computed column on ib_udf's SUBSTR works on the new server.
    EXPECT_EQ(test::ListValue(test::TargetSql(database, "select resumo from estoque_produto where id = 1;"), "RESUMO"),
              "Caneta esferográfica");

    // Named in the result, the error list and the report.
    const TStringList expectedFailed = {"SP SP_APELIDO_PRODUTO", "TR ESTOQUE_PRODUTO_BU", "TR MOVIMENTO_BI"};
    TStringList failedNames;
    for (const TObjectResult& object : job->ResultData.Objects) {
        if (!object.Compiled && object.Type != "CC") failedNames.push_back(object.Type + " " + object.Name);
    }
    std::sort(failedNames.begin(), failedNames.end());
    EXPECT_EQ(failedNames, expectedFailed);
    int failedColumns = 0;
    for (const TObjectResult& object : job->ResultData.Objects) {
        if (object.Type != "CC") continue;
        const bool quotedString = object.Name.ends_with("(ESTOQUE_PRODUTO.VALOR_CAIXA)") ||
                                  object.Name.ends_with("(ESTOQUE_PRODUTO.ETIQUETA)");
        EXPECT_EQ(object.Compiled, !quotedString) << object.Name;
        failedColumns += quotedString ? 1 : 0;
    }
    EXPECT_EQ(failedColumns, 2);
    const std::string errors = JoinStrings(job->Errors, "\n");
    for (const std::string& name : expectedFailed) {
        EXPECT_NE(errors.find("\r\n  " + name + ": "), std::string::npos) << name << "\n" << errors;
    }
    TReportRun run;
    run.Program = "teste";
    run.Databases.push_back({legacy, output, job.get()});
    const std::string report = ReportJson(run);
    EXPECT_NE(report.find("\"pending_script\": \"" + pending + "\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"name\": \"MOVIMENTO_BI\",\n          \"compiled\": false"), std::string::npos) << report;
    const TStringList page = ResultPageLines(job.get(), "");
    EXPECT_NE(std::find(page.begin(), page.end(), "Código dos objetos não migrados: " + pending), page.end());

    // The pending script: each object's error, the text tried, its original code.
    ASSERT_EQ(job->PendingScript, pending);
    const std::string script = ReadFileBytes(pending);
    for (const char* expected :
         {"-- SP SP_APELIDO_PRODUTO\n", "-- TR MOVIMENTO_BI\n", "-- Erro do Firebird:\n",
          "-- Texto reescrito que foi tentado:\n", "CREATE OR ALTER PROCEDURE  \"SP_APELIDO_PRODUTO\" ",
          "CREATE OR ALTER TRIGGER \"MOVIMENTO_BI\"  FOR \"MOVIMENTO\"\nACTIVE BEFORE INSERT POSITION 0\nas\n",
          "ALTER TABLE \"ESTOQUE_PRODUTO\" ALTER \"ETIQUETA\" COMPUTED BY (cast(substr(descricao, 1, 40) || \" - \" || "
          "id as varchar(64)))^",
          "    /* Preço de venda nunca negativo: estorno é lançado em movimento */\n", "SET TERM ^ ;\n",
          "DROP EXCEPTION VELLUP_OBJETO_NAO_MIGRADO;"}) {
        EXPECT_NE(script.find(expected), std::string::npos) << expected << "\n" << script;
    }
    EXPECT_EQ(script.find("SP_XOLT"), std::string::npos);

    // A stub never does nothing silently: it raises, naming itself and the script.
    const std::string notMigrated = "Objeto não migrado: ";
    const std::string see = " — veja " + pending;
    EXPECT_NE(Failure(database, "select apelido from sp_apelido_produto(1);")
                  .find(notMigrated + "SP SP_APELIDO_PRODUTO" + see),
              std::string::npos);
    EXPECT_NE(Failure(database, "insert into movimento (produto_id, quantidade) values (1, 2);")
                  .find(notMigrated + "TR MOVIMENTO_BI" + see),
              std::string::npos);
    EXPECT_NE(Failure(database, "update estoque_produto set preco = 3 where id = 1;")
                  .find(notMigrated + "TR ESTOQUE_PRODUTO_BU" + see),
              std::string::npos);
    // A failed computed column keeps its type and gives NULL.
    const auto columnType = [&](const std::string& column) {
        return One(database,
                   "(select f.rdb$field_type || '/' || coalesce(f.rdb$character_length, 0) from rdb$relation_fields rf "
                   "join rdb$fields f on f.rdb$field_name = rf.rdb$field_source where rf.rdb$relation_name = "
                   "'ESTOQUE_PRODUTO' and rf.rdb$field_name = '" +
                       column + "')");
    };
    EXPECT_EQ(columnType("VALOR_CAIXA"), "27/0");
    EXPECT_EQ(columnType("ETIQUETA"), "37/64");
    EXPECT_EQ(test::ListValue(test::TargetSql(database, "select valor_caixa from estoque_produto where id = 3;"),
                              "VALOR_CAIXA"),
              "<null>");

    // The log tells the truth.
    for (const TObjectResult& object : job->ResultData.Objects) {
        if (object.Result && !object.Compiled) EXPECT_FALSE(object.Result->ends_with(" - OK")) << *object.Result;
    }
    EXPECT_EQ(LogText.find("a etapa \"Resultado detalhado\" falhou"), std::string::npos) << LogText;
    EXPECT_EQ(LogText.find("a etapa \"Resumo da migração\" falhou"), std::string::npos) << LogText;
    for (const TSystemScript& step : GetSystemScripts(Settings)) {
        EXPECT_EQ(LogText.find(step.Title + " failed"), std::string::npos) << LogText;
    }
    const TResultSummary& summary = job->ResultData.Summary;
    for (const TBalance* balance : {&summary.Procedures, &summary.ColumnDefaults, &summary.Views}) {
        EXPECT_EQ(balance->Total, balance->Analysed);
    }
    EXPECT_EQ(summary.Procedures.Ok + 1, summary.Procedures.Analysed);
    EXPECT_EQ(summary.ObjectsFailed, 5);
    EXPECT_GE(job->TotalSeconds() + 0.002,
              job->BackupRestoreSeconds + job->RecompileSeconds + job->Verification.Seconds);

    // The vendor's functions replaced by stand-ins, the pending script brings every object back.
    const TCommandOutcome standIns =
        test::RunTargetScript(database,
                              "set term ^ ;\n"
                              "alter function zz_minusculas (s varchar(255)) returns varchar(255) as "
                              "begin return lower(s); end^\n"
                              "alter function zz_absoluto (v double precision) returns double precision as "
                              "begin return abs(v); end^\n"
                              "set term ; ^\ncommit;\n");
    ASSERT_EQ(Trim(standIns.ErrorOutput), "");
    ASSERT_EQ(standIns.ExitCode, 0) << standIns.Output;
    ASSERT_EQ(One(database,
                  "(select count(*) from rdb$functions where rdb$function_name starting with 'ZZ_' and "
                  "rdb$module_name is null)"),
              "2");
    // The administrator's edit: dialect 3 writes strings in single quotes.
    test::WriteFileBytes(pending, ReplaceAll(ReplaceAll(script, "\" - \"", "' - '"), "\"0\"", "'0'"));
    TCommandOutcome applied;
    {
        TProcessRunner runner;
        runner.Run({{test::TargetTool("isql"), "-q", "-ch", "UTF8", "-i", pending, "-user", "SYSDBA", database}, ""},
                   "utf8", applied);
    }
    EXPECT_EQ(applied.ExitCode, 0) << applied.ErrorOutput;
    EXPECT_EQ(Trim(applied.ErrorOutput), "");
    EXPECT_EQ(test::ListValue(test::TargetSql(database, "select apelido from sp_apelido_produto(2);"), "APELIDO"),
              "café torrado e moído 500g");
    test::TargetSql(database,
                    "insert into movimento (produto_id, quantidade, observacao) values (1, 3, 'ENTRADA NF 123');"
                    "update estoque_produto set preco = -1 where id = 1; commit;");
    EXPECT_EQ(test::ListValue(test::TargetSql(database, "select id, observacao from movimento;"), "OBSERVACAO"),
              "entrada nf 123");
    EXPECT_EQ(test::ListValue(test::TargetSql(database, "select id from movimento;"), "ID"), "1");
    EXPECT_EQ(test::ListValue(test::TargetSql(database, "select preco from estoque_produto where id = 1;"), "PRECO"),
              "1.000000000000000");
    EXPECT_EQ(
        test::ListValue(test::TargetSql(database, "select etiqueta from estoque_produto where id = 3;"), "ETIQUETA"),
        "Açúcar cristal 1kg - 3");
    EXPECT_EQ(test::ListValue(test::TargetSql(database, "select valor_caixa from estoque_produto where id = 2;"),
                              "VALOR_CAIXA"),
              "56.70000000000000");
    // Nothing uses the stubs' exception any more: the administrator removes it.
    test::TargetSql(database, "drop exception vellup_objeto_nao_migrado; commit;");
}

// Names a user with DDL rights can give: a failed procedure whose name holds
// a line break and a statement, a table whose name holds a line break. The
// pending script, run as its header says, runs nothing but the objects'
// code, and the table is verified like any other.
TEST_F(PendingScriptTest, NoNameEndsACommentOrAStatementOfThePendingScript) {
    const std::string legacy = Dir.File("HOSTIL.FDB");
    test::CreateLegacyDatabase(legacy, "UTF8", {"hostile_names.sql"}, 3);
    const std::string output = Dir.File("HOSTIL_fb5.fdb");
    const std::string pending = Dir.File("HOSTIL_fb5_pendentes.sql");
    Settings.UpgradeDialect = false;
    // A link planted under the script's name is replaced, never written through.
    const std::string victim = Dir.File("vitima.txt");
    test::WriteFileBytes(victim, "não mexa");
    fs::create_symlink(victim, pending);
    const auto job = Run(legacy, output);
    EXPECT_EQ(job->StatusText(), "ERRO") << JoinStrings(job->Errors, "\n");
    EXPECT_EQ(ReadFileBytes(victim), "não mexa");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(pending)));
    EXPECT_TRUE(job->Verification.Unreadable.empty()) << JoinStrings(job->Verification.Unreadable, "\n");
    TStringList verified;
    for (const TVerifiedTable& table : job->Verification.Tables) {
        if (table.Verified) verified.push_back(table.Name);
    }
    std::sort(verified.begin(), verified.end());
    EXPECT_EQ(verified, (TStringList{"Linha\nDois", "VITIMA"}));
    ASSERT_EQ(job->PendingScript, pending) << LogText;
    const std::string script = ReadFileBytes(pending);
    EXPECT_NE(script.find("\n-- SP Q\\nDROP TABLE VITIMA^\\n--\n"), std::string::npos) << script;

    TCommandOutcome applied;
    {
        TProcessRunner runner;
        runner.Run({{test::TargetTool("isql"), "-q", "-ch", "UTF8", "-i", pending, "-user", "SYSDBA", output}, ""},
                   "utf8", applied);
    }
    // The procedure fails again as it stands; the table it names is still there.
    EXPECT_NE(applied.ErrorOutput.find("window"), std::string::npos) << applied.ErrorOutput;
    EXPECT_EQ(test::ListValue(test::TargetSql(output, "select nome from vitima;"), "NOME"), "não apagar");
}

// Nothing failed: no pending script, and the stubs' exception is gone.
TEST_F(PendingScriptTest, ACleanMigrationWritesNoPendingScriptAndLeavesNoException) {
    const std::string legacy = Dir.File("LIMPO.FDB");
    test::CreateLegacyDatabase(legacy, "WIN1252", {"tables.sql", "udf.sql", "data.sql"});
    const std::string output = Dir.File("LIMPO_fb5.fdb");
    const std::string pending = Dir.File("LIMPO_fb5_pendentes.sql");
    // Plants a leftover script under the name this migration would use, so the check below proves
    // removal and not just that none was written.
    test::WriteFileBytes(pending, "-- de uma execução anterior\n");
    const auto job = Run(legacy, output);
    ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;
    EXPECT_TRUE(job->PendingScript.empty());
    EXPECT_FALSE(fs::exists(pending)) << "an earlier run's script would name objects that are fine now";
    EXPECT_EQ(
        One(output, "(select count(*) from rdb$exceptions where rdb$exception_name = 'VELLUP_OBJETO_NAO_MIGRADO')"),
        "0");
}

// Without the scripts no function is converted: a table whose computed
// column calls one cannot be read on the new server. It is named, counts as
// an error, and the database is kept under its work name.
TEST_F(PendingScriptTest, ATableThatCannotBeReadIsNamedNotVerifiedAndTheDatabaseIsKept) {
    const std::string legacy = Dir.File("ERP.FDB");
    test::CreateLegacyDatabase(legacy, "WIN1252", {"erp.sql"});
    const std::string output = Dir.File("ERP_fb5.fdb");
    // Plants an earlier output, so the byte comparison at the end can show that a failed
    // verification leaves it untouched.
    test::WriteFileBytes(output, "saída anterior");
    // Must come before Run, which passes Settings to the migrator.
    Settings.Recompile = false;
    const auto job = Run(legacy, output);
    EXPECT_EQ(job->StatusText(), "ERRO");
    // Ran and Failed are separate: the verification was carried out, and its outcome is what
    // failed.
    EXPECT_TRUE(job->Verification.Ran) << JoinStrings(job->Errors, "\n");
    EXPECT_TRUE(job->Verification.Failed);
    // Fatal, because the checks below index the first entry.
    ASSERT_EQ(job->Verification.Unreadable.size(), 1u) << JoinStrings(job->Errors, "\n");
    EXPECT_TRUE(job->Verification.Unreadable[0].starts_with("ESTOQUE_PRODUTO: não verificada: "))
        << job->Verification.Unreadable[0];
    EXPECT_NE(job->Verification.Unreadable[0].find("is not defined"), std::string::npos)
        << job->Verification.Unreadable[0];
    // The other table was read and compared.
    for (const TVerifiedTable& table : job->Verification.Tables) {
        // Verified must be false for ESTOQUE_PRODUTO and true for any other table listed.
        EXPECT_EQ(table.Verified, table.Name != "ESTOQUE_PRODUTO") << table.Name;
    }
    EXPECT_EQ(ReadFileBytes(output), "saída anterior");
    // The new database stays under its work name, and the job and the log must both give that same
    // path.
    EXPECT_EQ(job->KeptWorkFile, TMigrator::WorkDatabaseName(output));
    EXPECT_TRUE(job->KeptWithDifferences);
    EXPECT_NE(LogText.find("Banco com diferenças mantido em: " + TMigrator::WorkDatabaseName(output)),
              std::string::npos);
}

// From a backup there is nothing to compare with, but every table is read:
// the one the new database cannot read holds the database back all the same.
TEST_F(PendingScriptTest, ATableABackupsNewDatabaseCannotReadIsNamedAndTheDatabaseIsKept) {
    const std::string legacy = Dir.File("ERP.FDB");
    test::CreateLegacyDatabase(legacy, "WIN1252", {"erp.sql"});
    const std::string backup = Dir.File("ERP.FBK");
    TProcessRunner runner;
    TCommandOutcome made;
    runner.Run({{test::LegacyTool("gbak"), "-b", legacy, backup, "-user", "SYSDBA"}, ""}, "utf8", made);
    ASSERT_EQ(made.ExitCode, 0) << made.ErrorOutput;
    const std::string output = Dir.File("ERP_fb5.fdb");
    Settings.Recompile = false;
    const auto job = Run(backup, output);
    EXPECT_EQ(job->StatusText(), "ERRO");
    EXPECT_FALSE(job->Verification.Ran);
    const std::string errors = JoinStrings(job->Errors, "\n");
    EXPECT_NE(errors.find("### Leitura de todas as tabelas:\r\nESTOQUE_PRODUTO: não verificada: "), std::string::npos)
        << errors;
    EXPECT_NE(errors.find("is not defined"), std::string::npos) << errors;
    // One table failed: the other was read.
    EXPECT_EQ(errors.find("MOVIMENTO"), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_EQ(job->KeptWorkFile, TMigrator::WorkDatabaseName(output));

    // With the functions converted, every table reads and the database is published.
    Settings.Recompile = true;
    const std::string converted = Dir.File("ERP_convertido_fb5.fdb");
    const auto whole = Run(backup, converted);
    EXPECT_NE(LogText.find(": 2 tabelas lidas\r\n"), std::string::npos) << LogText;
    EXPECT_EQ(JoinStrings(whole->Errors, "\n").find("Leitura de todas as tabelas"), std::string::npos)
        << JoinStrings(whole->Errors, "\n");
}

}  // namespace
}  // namespace vellup
