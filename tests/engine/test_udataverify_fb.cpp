// The data verification step against the real Firebird tools of the test
// environment (tests/firebird/setup-env.sh): migrated fixtures verify equal,
// a new database changed after its restore shows exactly that change, and a
// stop ends both isql sessions.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/udataverify.h"
#include "engine/umigrator.h"
#include "engine/uresultpage.h"
#include "firebird/ufirebird.h"
#include "support/ufirebirdenv.h"
#include "support/uprocesses.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TTempDir;

// Expected where dialect 1 is kept. After an upgrade to dialect 3 LOCAL can be quoted, and the
// message must be absent.
constexpr const char* kLocalNotVerified =
    "CLIENTE.LOCAL: não verificada: o nome LOCAL é palavra reservada no Firebird 5 e o banco está no dialeto 1";

// Runs whole migrations in a temporary folder. A test gets a fresh fixture object, but the cases
// looped over inside one test share its settings, folder and runner, so a case has to set what it
// depends on and use file names of its own.
class DataVerifyTest : public ::testing::Test {
protected:
    void SetUp() override {
        Base = test::FirebirdBaseFolder();
        // A failed ASSERT in SetUp keeps the test body from running.
        ASSERT_FALSE(Base.empty());
        Settings.Recompile = false;
        Settings.Debug = true;
    }

    // Runs the job; beforeVerify runs when the verification step is announced.
    std::unique_ptr<TJobResult> Run(const std::string& source, const std::string& output,
                                    const std::function<void()>& beforeVerify = {}) {
        // Declared ahead of the migrator that is built from them, so they are destroyed after it.
        std::unique_ptr<TFirebirdInstall> sourceInstall, targetInstall;
        LocateFirebird(Base, Settings.VersionOutKey(), sourceInstall, targetInstall);
        TMigLog log(Dir.File("migra.log"), true);
        TMigrator migrator(Settings, *sourceInstall, *targetInstall, log, Runner, Dir.Path());
        // The tampering test relies on this being called before the step reads any data, and on
        // the step waiting until it returns: the SQL has to be complete by then. beforeVerify is
        // tested first because calling an empty std::function throws.
        migrator.OnStep = [&](const std::string& title, int, int) {
            if (title == kVerifyStepTitle && beforeVerify) beforeVerify();
        };
        auto job = migrator.Migrate(source, output);
        // Read while the log object still exists, so it holds what has reached the file by the end
        // of the job.
        LogText = ReadFileBytes(Dir.File("migra.log"));
        return job;
    }

    // Returns a pointer into the job's own list, valid only while the job lives and the list stays
    // unchanged, or null when the name is not listed. Letter case counts.
    const TVerifiedTable* Table(const TJobResult& job, const std::string& name) {
        for (const TVerifiedTable& table : job.Verification.Tables) {
            if (table.Name == name) return &table;
        }
        return nullptr;
    }

    std::string Base;
    // Also given to the migrator as its folder, which is why a test can look for the generated
    // script below it.
    TTempDir Dir;
    TSettings Settings;
    // Shared with the migrator, so a Cancel called by a test reaches the processes of the running
    // job.
    TProcessRunner Runner;
    // The log as read after the latest Run.
    std::string LogText;
};

struct TEqualCase {
    const char* Name;
    const char* Charset;
    // Dialect of the source database; the new one keeps it unless UpgradeDialect is set.
    int Dialect;
    bool UpgradeDialect;
    TStringList Fixtures;
    // Compared as a whole list, so the order counts too: by name, with Tab Mista between ITEM and
    // VAZIA.
    TStringList Tables;  // tables the verification must list
    // True in the cases that have CLIENTE and keep dialect 1.
    bool LocalNotVerified;
};

TEST_F(DataVerifyTest, MigratedFixturesVerifyEqual) {
    const TEqualCase cases[] = {
        {"win1252_d1",
         "WIN1252",
         1,
         false,
         {"tables.sql", "data.sql", "verify.sql"},
         {"CLIENTE", "CONTADOR", "DOCUMENTO", "GRANDES", "ITEM", "PEDIDO", "PRODUTO", "VAZIA"},
         true},
        {"utf8_d1_upgraded",
         "UTF8",
         1,
         true,
         {"tables.sql", "data.sql", "verify.sql"},
         {"CLIENTE", "CONTADOR", "DOCUMENTO", "GRANDES", "ITEM", "PEDIDO", "PRODUTO", "VAZIA"},
         false},
        {"none_d1",
         "NONE",
         1,
         false,
         {"tables.sql", "data.sql", "verify.sql"},
         {"CLIENTE", "CONTADOR", "DOCUMENTO", "GRANDES", "ITEM", "PEDIDO", "PRODUTO", "VAZIA"},
         true},
        {"win1252_d3_mixed_case",
         "WIN1252",
         3,
         false,
         {"verify.sql", "dialect3.sql"},
         {"CONTADOR", "DOCUMENTO", "GRANDES", "ITEM", "Tab Mista", "VAZIA"},
         false},
    };
    for (const TEqualCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string source = Dir.File(std::string(c.Name) + ".fdb");
        test::CreateLegacyDatabase(source, c.Charset, c.Fixtures, c.Dialect);
        if (c.Dialect == 3)
            test::LegacySql(source, "insert into \"Tab Mista\" (\"Id\", \"Nome \"\"x\"\"\") values (1, 'ç');");
        // Values whose sums pass 64 bits on either side, and the widest doubles.
        const bool d3 = c.Dialect == 3;
        test::LegacySql(source,
                        FormatText("create table grandes (id integer not null primary key, n %s, "
                                   "d double precision);\ncommit;\n"
                                   "insert into grandes values (1, %s, 1e300);\n"
                                   "insert into grandes values (2, %s, -1e300);\n"
                                   "insert into grandes values (3, %s, 1.79e308);\n"
                                   "insert into grandes values (4, %s, 1e-300);\n",
                                   {d3 ? "bigint" : "double precision", d3 ? "9223372036854775807" : "9.2e18",
                                    d3 ? "9223372036854775806" : "9.2e18", d3 ? "-9223372036854775808" : "-9.2e18",
                                    d3 ? "-9223372036854775807" : "-9.2e18"}));
        Settings.UpgradeDialect = c.UpgradeDialect;
        const auto job = Run(source, Dir.File(std::string(c.Name) + "_fb5.fdb"));
        ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;
        const TDataVerification& verification = job->Verification;
        EXPECT_TRUE(verification.Ran);
        EXPECT_FALSE(verification.Failed);
        TStringList names;
        for (const TVerifiedTable& table : verification.Tables) {
            names.push_back(table.Name);
            EXPECT_TRUE(table.Equal) << table.Name;
            EXPECT_EQ(table.SourceRows, table.TargetRows) << table.Name;
        }
        EXPECT_EQ(names, c.Tables);
        ASSERT_NE(Table(*job, "GRANDES"), nullptr);
        EXPECT_EQ(Table(*job, "GRANDES")->TargetRows, 4);
        ASSERT_NE(Table(*job, "VAZIA"), nullptr);
        EXPECT_EQ(Table(*job, "VAZIA")->SourceRows, 0);
        EXPECT_EQ(Table(*job, "DOCUMENTO")->TargetRows, 3);
        const std::string done = FormatText("Dados verificados: %s tabelas, %s linhas, %s colunas: iguais à origem.",
                                            {std::to_string(verification.Tables.size()),
                                             std::to_string(verification.Rows), std::to_string(verification.Columns)});
        EXPECT_NE(LogText.find("INFO    " + done), std::string::npos) << LogText;
        EXPECT_NE(LogText.find("DOCUMENTO: 3 linhas na origem, 3 no novo banco: OK"), std::string::npos);
        if (c.LocalNotVerified) {
            // The column cannot be named on the new server, its table's rows are still counted.
            EXPECT_EQ(verification.NotVerified, TStringList{kLocalNotVerified});
            EXPECT_NE(LogText.find("WARNING " + job->DatabaseName + ": " + kLocalNotVerified), std::string::npos);
            EXPECT_EQ(Table(*job, "CLIENTE")->SourceRows, 3);
            EXPECT_EQ(Table(*job, "CLIENTE")->TargetRows, 3);
        } else {
            EXPECT_TRUE(verification.NotVerified.empty()) << JoinStrings(verification.NotVerified, "\n");
        }
        const TStringList page = ResultPageLines(job.get(), "");
        EXPECT_NE(std::find(page.begin(), page.end(), "VERIFICAÇÃO DOS DADOS"), page.end());
        // The backup's log counted every table: no table is read for its count, and each
        // fingerprint's prime is the one its rows allow (GRANDES' 4), none the one of an unknown count.
        EXPECT_FALSE(fs::exists(Dir.File("verificacao/contagem_origem.sql")));
        const std::string dataScript = ReadFileBytes(Dir.File("verificacao/dados_origem.sql"));
        EXPECT_NE(dataScript.find(std::to_string(FingerprintPrime(4)) + ")) as V"), std::string::npos) << dataScript;
        EXPECT_EQ(dataScript.find(std::to_string(FingerprintPrime(kDefaultRowBound))), std::string::npos);
    }
}

struct TTamperCase {
    const char* Name;
    const char* Sql;          // run through the target isql after the restore
    const char* Table;        // the one table that must differ
    TStringList Differences;  // in order, after the table's fingerprints
};

TEST_F(DataVerifyTest, ANewDatabaseChangedAfterItsRestoreShowsExactlyThatChange) {
    const std::string source = Dir.File("ORIGEM.FDB");
    test::CreateLegacyDatabase(source, "WIN1252", {"tables.sql", "data.sql", "verify.sql"});
    const TTamperCase cases[] = {
        {"swap_between_rows",
         "update pedido set cliente_id = 3 - cliente_id where id in (100, 101);",
         "PEDIDO",
         {"PEDIDO (ID = 100).CLIENTE_ID: na origem 1, no novo banco 2",
          "PEDIDO (ID = 101).CLIENTE_ID: na origem 2, no novo banco 1"}},
        {"one_character",
         "update cliente set nome = 'João Pereirá' where id = 2;",
         "CLIENTE",
         {"CLIENTE (ID = 2).NOME: na origem João Pereira, no novo banco João Pereirá",
          "CLIENTE (ID = 2).NOME_MAIUSCULO: na origem JOÃO PEREIRA, no novo banco JOÃO PEREIRÁ"}},
        {"null_for_a_value",
         "update documento set taxa = null where id = 1;",
         "DOCUMENTO",
         {"DOCUMENTO (ID = 1).TAXA: na origem 0.1000000000000000, no novo banco <null>"}},
        {"row_replaced_same_count_and_sums",
         "delete from documento where id = 2;\n"
         "insert into documento values (2, null, 10.00, 0.2, null, '2020-01-02', null, 'segunda', null);",
         "DOCUMENTO",
         {"DOCUMENTO (ID = 2).TEXTO: na origem 7 bytes, hash "}},
        {"computed_column_null",
         "alter table cliente alter nome_maiusculo computed by (cast(null as varchar(60)));",
         "CLIENTE",
         {"CLIENTE (ID = 1).NOME_MAIUSCULO: na origem ANA SOUZA, no novo banco <null>",
          "CLIENTE (ID = 2).NOME_MAIUSCULO: na origem JOÃO PEREIRA, no novo banco <null>",
          "CLIENTE (ID = 3).NOME_MAIUSCULO: na origem MÁRCIA LIMA, no novo banco <null>"}},
        {"row_deleted",
         "delete from pedido where id = 101;",
         "PEDIDO",
         {"PEDIDO (ID = 101): linha ausente no novo banco"}},
        {"row_without_key_deleted", "delete from item where id = 2;", "ITEM", {}},
        {"null_to_zero",
         "update documento set codigo = 0 where id = 2;",
         "DOCUMENTO",
         {"DOCUMENTO (ID = 2).CODIGO: na origem <null>, no novo banco 0"}},
        {"text_cut",
         "update documento set nota = substring(nota from 1 for char_length(nota) - 1) where id = 1;",
         "DOCUMENTO",
         {"DOCUMENTO (ID = 1).NOTA: na origem Observação, no novo banco Observaçã"}},
        {"blob_cut",
         "update documento set arquivo = substring(arquivo from 1 for 2) where id = 1;",
         "DOCUMENTO",
         {"DOCUMENTO (ID = 1).ARQUIVO: na origem 3 bytes, hash "}},
        {"last_decimal",
         "update documento set valor = valor + 0.01 where id = 1;",
         "DOCUMENTO",
         {"DOCUMENTO (ID = 1).VALOR: na origem 1234.56, no novo banco 1234.57"}},
        {"date_moved",
         "update documento set emitido = emitido + 1 where id = 1;",
         "DOCUMENTO",
         {"DOCUMENTO (ID = 1).EMITIDO: na origem 2021-03-04 00:00:00.0000, no novo banco 2021-03-05 00:00:00.0000"}},
    };
    for (const TTamperCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string output = Dir.File(std::string(c.Name) + "_fb5.fdb");
        // The steps work on the work file, published under the output's name at the end.
        const auto job = Run(source, output, [&] { test::TargetSql(TMigrator::WorkDatabaseName(output), c.Sql); });
        EXPECT_FALSE(job->Success);
        EXPECT_FALSE(job->Cancelled);
        EXPECT_EQ(job->StatusText(), "ERRO");
        EXPECT_TRUE(job->Verification.Ran);
        EXPECT_TRUE(job->Verification.Failed);
        // Never published: the new database stays under its work name for the user to inspect.
        EXPECT_FALSE(fs::exists(output));
        EXPECT_TRUE(fs::exists(TMigrator::WorkDatabaseName(output)));
        EXPECT_EQ(job->KeptWorkFile, TMigrator::WorkDatabaseName(output));
        EXPECT_TRUE(job->KeptWithDifferences);
        // The table's row count when it changed, its fingerprint, then where it differs.
        TStringList found = job->Verification.Differences;
        const std::string table = c.Table;
        EXPECT_EQ(found.size() > 0 && found[0].rfind(table + ": linhas na origem ", 0) == 0,
                  std::string(c.Name).find("deleted") != std::string::npos)
            << JoinStrings(found, "\n");
        std::erase_if(found, [&](const std::string& line) {
            return line.rfind(table + ": linhas na origem ", 0) == 0 ||
                   line.rfind(table + ": impressão digital dos valores na origem ", 0) == 0;
        });
        EXPECT_EQ(job->Verification.Differences.size() - found.size(),
                  std::string(c.Name).find("deleted") != std::string::npos ? 2u : 1u)
            << JoinStrings(job->Verification.Differences, "\n");
        ASSERT_EQ(found.size(), c.Differences.size()) << JoinStrings(job->Verification.Differences, "\n");
        for (size_t i = 0; i < found.size(); ++i) EXPECT_EQ(found[i].rfind(c.Differences[i], 0), 0u) << found[i];
        for (const TVerifiedTable& verified : job->Verification.Tables) {
            EXPECT_EQ(verified.Equal, verified.Name != table) << verified.Name;
        }
        ASSERT_EQ(job->Errors.size(), 1u);
        EXPECT_EQ(job->Errors[0],
                  "### Verificação dos dados:\r\n" + JoinStrings(job->Verification.Differences, "\r\n"));
        EXPECT_NE(LogText.find("ERROR   " + job->DatabaseName + ": os dados do novo banco diferem da origem:"),
                  std::string::npos);
        EXPECT_EQ(LogText.find("Dados verificados:"), std::string::npos);
    }
}

// The fingerprints' primes come from the rows the backup logged. A source
// that gained many rows after its backup (a user still writing to it) passes
// 64 bits in the legacy side's sum: the table is reported unreadable there,
// the job fails, and it is never shown equal.
TEST_F(DataVerifyTest, ASourceThatGainedRowsAfterItsBackupIsNeverShownEqual) {
    const std::string source = Dir.File("CRESCEU.FDB");
    test::CreateLegacyDatabase(source, "WIN1252", {"tables.sql", "data.sql"});
    const auto job = Run(source, Dir.File("CRESCEU_fb5.fdb"), [&] {
        test::LegacySql(source,
                        "insert into pedido (id, cliente_id, produto_id) "
                        "select 1000 + rdb$relation_id, 1, 10 from rdb$relations;");
    });
    EXPECT_FALSE(job->Success);
    EXPECT_TRUE(job->Verification.Ran);
    EXPECT_TRUE(job->Verification.Failed);
    for (const TVerifiedTable& table : job->Verification.Tables) {
        EXPECT_EQ(table.Equal, table.Name != "PEDIDO") << table.Name;
    }
    ASSERT_EQ(job->Verification.Unreadable.size(), 1u) << JoinStrings(job->Verification.Differences, "\n");
    EXPECT_EQ(job->Verification.Unreadable[0].rfind("PEDIDO: não verificada na origem: ", 0), 0u)
        << job->Verification.Unreadable[0];
    EXPECT_NE(job->Verification.Unreadable[0].find("overflow"), std::string::npos) << job->Verification.Unreadable[0];
}

// The second of three tables fails while its rows are read (a computed
// column that cannot convert a value), on the legacy and on the new isql:
// the failure is put on that table, not on the one before it.
TEST_F(DataVerifyTest, TheTableWhoseStatementFailedIsTheOneNamed) {
    const std::string legacy = Dir.File("TRES.FDB");
    test::CreateLegacyDatabase(legacy, "WIN1252", {});
    test::LegacySql(legacy,
                    "create table primeira (id integer not null primary key, nome varchar(20));\n"
                    "create table segunda (id integer not null primary key, s varchar(10), n computed by (cast(s as "
                    "integer)));\n"
                    "create table terceira (id integer not null primary key, quando date);\ncommit;\n"
                    "insert into primeira values (1, 'ação');\ninsert into segunda values (1, 'x');\n"
                    "insert into terceira values (1, '2020-01-02');\n");
    const std::string target = Dir.File("TRES_fb5.fdb");
    test::RestoreLegacyToTarget(legacy, target);
    TProcessRunner runner;
    for (const auto& [isql, database] :
         {std::pair{test::LegacyTool("isql"), legacy}, std::pair{test::TargetTool("isql"), target}}) {
        SCOPED_TRACE(isql);
        auto run = [&](const std::string& script) {
            const std::string file = Dir.File("script.sql");
            test::WriteFileBytes(file, script);
            TCommandOutcome outcome;
            runner.Run({{isql, "-q", "-ch", "UTF8", "-s", "3", "-i", file, "-user", "SYSDBA", database}, ""}, "utf8",
                       outcome);
            return outcome;
        };
        const TCatalog catalog = ParseCatalog(run(CatalogScript()).Output);
        const TVerifyPlan plan = BuildVerifyPlan(catalog, catalog);
        ASSERT_EQ(plan.Tables.size(), 3u);
        EXPECT_EQ(plan.Tables[1].Name, "SEGUNDA");
        std::vector<TStatementLines> lines;
        const TCommandOutcome outcome = run(DataScript(plan, true, &lines));
        TStringList unmatched;
        const TTableErrors errors = StatementErrors(outcome.ErrorOutput, lines, unmatched);
        EXPECT_EQ(errors, (TTableErrors{{1, "conversion error from string \"x\""}})) << outcome.ErrorOutput;
        EXPECT_TRUE(unmatched.empty()) << JoinStrings(unmatched, "\n");
        // The other two were read.
        const TDataVerification result = CompareVerifyOutputs(plan, outcome.Output, outcome.Output, errors);
        EXPECT_EQ(result.Unreadable,
                  TStringList{"SEGUNDA: não verificada na origem: conversion error from string \"x\""});
        EXPECT_EQ(result.Tables[0].SourceRows, 1);
        EXPECT_EQ(result.Tables[2].SourceRows, 1);
    }
}

TEST_F(DataVerifyTest, AStopDuringTheStepEndsBothIsqlSessionsAtOnce) {
    const std::string source = Dir.File("GRANDE.FDB");
    test::CreateLegacyDatabase(source, "WIN1252", {"tables.sql", "data.sql"});
    // The added rows keep both sessions reading long enough for the stop to arrive in the middle;
    // with too little data the job could finish first.
    test::AddLegacyBulkData(source, 200);
    const std::string output = Dir.File("GRANDE_fb5.fdb");
    const std::string dataScript = Dir.File("verificacao/dados_novo.sql");
    // These two flags pass between the test's thread and the stopper, hence atomic.
    std::atomic<bool> ended{false};
    std::atomic<bool> sawBoth{false};
    // Declared outside the hook because the hook must return at once: the step starts its isql
    // processes only afterwards, so the watching has to go on in a thread of its own.
    std::thread stopper;
    const auto job = Run(source, output, [&] {
        // The stop comes while both sides' isql read the tables: their data
        // script is written and both have used CPU time beyond their start.
        // (An embedded Firebird tool ended in the middle of its attachment
        // can leave the shared lock memory locked for every other process.)
        stopper = std::thread([&] {
            // Ends when both sessions were seen at work or when the job is over. Without the
            // second way out, the join below would wait forever if the two were never seen
            // together.
            while (!ended) {
                // Taken anew on each turn, so the count and both CPU checks refer to the same list
                // of processes.
                const std::vector<int> children = test::ChildProcesses(getpid());
                if (fs::exists(dataScript) && children.size() == 2 && test::ProcessCpuTicks(children[0]) >= 3 &&
                    test::ProcessCpuTicks(children[1]) >= 3) {
                    sawBoth = true;
                    Runner.Cancel();
                    return;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    });
    ended = true;
    // The thread is not joinable if the step was never announced. Otherwise it must be joined,
    // since destroying a joinable std::thread terminates the program.
    if (stopper.joinable()) stopper.join();
    // Comes after the join, because a failed ASSERT leaves the function at once. If it fails, no
    // stop was sent and the checks below would prove nothing about one.
    ASSERT_TRUE(sawBoth) << LogText;
    EXPECT_TRUE(job->Cancelled);
    EXPECT_EQ(job->StatusText(), "CANCELADO");
    EXPECT_EQ(job->Errors, TStringList{kCancelledMessage});
    // Neither isql process may outlive the job that started it.
    EXPECT_EQ(test::ChildProcessCount(), 0);
    EXPECT_EQ(LogText.find("Dados verificados:"), std::string::npos);
    // A stopped job leaves no new database, not even its work file.
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(TMigrator::WorkDatabaseName(output)));
}

}  // namespace
}  // namespace vellup
