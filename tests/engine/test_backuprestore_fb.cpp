// The backup/restore and dialect steps against the real Firebird tools of the
// test environment (tests/firebird/setup-env.sh).
#include <gtest/gtest.h>

#include <filesystem>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "firebird/ufirebird.h"
#include "support/ufirebirdenv.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TTempDir;

const TStringList kFixtures = {"tables.sql", "udf.sql", "procedures.sql", "grants.sql", "data.sql"};

class BackupRestoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        Base = test::FirebirdBaseFolder();
        ASSERT_FALSE(Base.empty());
        // Without recompilation the output stays as the restore, and the dialect step where a test
        // asks for it, left it.
        Settings.Recompile = false;
    }

    // targetWorkers: the processors' share of the restore, as on a machine
    // with twice as many processors.
    std::unique_ptr<TJobResult> Run(const std::string& source, const std::string& output, int32_t targetWorkers = 0) {
        std::unique_ptr<TFirebirdInstall> sourceInstall, targetInstall;
        LocateFirebird(Base, Settings.VersionOutKey(), sourceInstall, targetInstall);
        if (targetWorkers > 0) targetInstall->ParallelWorkers = targetWorkers;
        TMigLog log(Dir.File("migra.log"), true);
        TProcessRunner runner;
        TMigrator migrator(Settings, *sourceInstall, *targetInstall, log, runner, Dir.Path());
        auto job = migrator.Migrate(source, output);
        LogText = ReadFileBytes(Dir.File("migra.log"));
        return job;
    }

    // Positions of the texts in the log, which must come in this order.
    void ExpectInOrder(const TStringList& texts) {
        size_t from = 0;
        for (const std::string& text : texts) {
            const size_t at = LogText.find(text, from);
            ASSERT_NE(at, std::string::npos) << "missing or out of order: " << text << "\n" << LogText;
            // Going on behind the match means that a text listed twice must occur twice. Other
            // lines may stand between the texts.
            from = at + text.size();
        }
    }

    std::string Base;
    TTempDir Dir;
    TSettings Settings;
    std::string LogText;
};

// On a machine of many processors a restore the rules keep to one worker
// names none where the server's ParallelWorkers is as shipped: the command
// is the one it always was, and a gbak without -par (the test
// environment's) restores.
TEST_F(BackupRestoreTest, ARestoreOfOneWorkerOnManyProcessorsNamesNoWorkers) {
    const std::string source = Dir.File("PEQUENO.FDB");
    test::CreateLegacyDatabase(source, "WIN1252", {"tables.sql"});
    Settings.VerifyData = false;
    const auto job = Run(source, Dir.File("PEQUENO_fb5.fdb"), 8);
    ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;
    EXPECT_NE(LogText.find("INFO    PEQUENO_fb5.fdb: restauração com 1 processo(s) paralelo(s): banco de 1 MB: pequeno demais"),
              std::string::npos)
        << LogText;
    EXPECT_EQ(LogText.find(" -par "), std::string::npos) << LogText;
}

TEST_F(BackupRestoreTest, PipedBackupRestoreLeavesTheSourceUntouched) {
    const std::string source = Dir.File("EMPRESA.FDB");
    test::CreateLegacyDatabase(source, "WIN1252", kFixtures);
    // gbak's own transaction writes to the source's header and transaction pages,
    // and does so alike every time: a copy backed up by a plain gbak run must end
    // up byte-for-byte the same as the source the job backed up.
    const std::string reference = Dir.File("reference.fdb");
    fs::copy_file(source, reference);
    const std::string output = Dir.File("saida/EMPRESA_fb5.fdb");  // the folder does not exist yet
    // The data verification reads the source through isql, and every
    // connection advances the header's counters as any reader's does.
    Settings.VerifyData = false;

    const auto job = Run(source, output);
    ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;
    EXPECT_TRUE(job->Errors.empty());
    EXPECT_GT(job->BackupRestoreSeconds, 0.0);
    TProcessRunner plain;
    TCommandOutcome outcome;
    plain.Run({{test::LegacyTool("gbak"), "-b", "-g", "-v", "-nod", "-y", Dir.File("reference_bkp.log"), "-st", "TDRW",
                reference, "stdout", "-user", "SYSDBA"},
               ""},
              "utf8", outcome);
    ASSERT_EQ(outcome.ExitCode, 0) << outcome.ErrorOutput;
    EXPECT_TRUE(ReadFileBytes(source) == ReadFileBytes(reference)) << "the job changed the source beyond gbak's backup";
    EXPECT_EQ(job->HeaderText.rfind("Database header page information", 0), 0u) << job->HeaderText;

    // Both gbak logs complete, next to the source and next to the output.
    TSettings defaults;
    TProcessRunner runner;
    TMigLog log(Dir.File("check.log"), false);
    TFirebirdInstall install(Base, "50");
    TMigrator checker(defaults, install, install, log, runner, Dir.Path());
    EXPECT_EQ(checker.CheckGbakLog("backup", Dir.File("EMPRESA_bkp.log")), TStringList{});
    EXPECT_EQ(checker.CheckGbakLog("restore", Dir.File("saida/EMPRESA_fb5_rst.log")), TStringList{});

    ExpectInOrder({"DEBUG   Command: " + Base + "/FB/25W/bin/gbak -b -g -v -nod -y " + Dir.File("EMPRESA_bkp.log") +
                       " -st TDRW " + source + " stdout -user SYSDBA\r\n",
                   "DEBUG   Command: " + Base + "/FB/50W/gbak -c -v -mode read_write -y " +
                       Dir.File("saida/EMPRESA_fb5_rst.log") +
                       " -st TDRW stdin " + output + ".parcial -user SYSDBA\r\n",
                   "DEBUG   Command: " + Base + "/FB/50W/gstat -h " + output + ".parcial -user SYSDBA\r\n",
                   "DEBUG   gstat -h:\r\nDatabase header page information",
                   "INFO    EMPRESA_fb5.fdb: ODS do novo banco 13.",
                   "INFO    EMPRESA_fb5.fdb: backup/restauração OK ("});
    EXPECT_NE(LogText.find("INFO    EMPRESA_fb5.fdb: backup (Firebird 2.5) e restauração (Firebird 5.0)\r\n"),
              std::string::npos);
    // The test environment's gbak has no -par: its restores run with a
    // single processor's share, and the log says so.
    EXPECT_NE(LogText.find("INFO    EMPRESA_fb5.fdb: restauração com 1 processo(s) paralelo(s): os processadores à "
                           "disposição desta restauração não comportam mais de um processo\r\n"),
              std::string::npos)
        << LogText;

    // The data arrived, and the database is still in dialect 1.
    const std::string rows = test::TargetSql(output,
                                             "select count(*) as clientes, mon$sql_dialect as dialeto "
                                             "from cliente cross join mon$database group by 2;");
    EXPECT_EQ(test::ListValue(rows, "CLIENTES"), "3");
    EXPECT_EQ(test::ListValue(rows, "DIALETO"), "1");
}

TEST_F(BackupRestoreTest, EveryKindOfCodeObjectSurvivesTheRestore) {
    const std::string source = Dir.File("OBJETOS.FDB");
    test::CreateLegacyDatabase(source, "WIN1252",
                               {"tables.sql", "udf.sql", "procedures.sql", "grants.sql", "objects.sql", "data.sql"});
    const std::string output = Dir.File("OBJETOS_fb5.fdb");
    const auto job = Run(source, output);
    ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;
    // With Recompile off, the objects are compared as they came out of the restore, before any
    // recompilation could hide a loss.
    test::ExpectSameObjectValues(source, output, false);
}

TEST_F(BackupRestoreTest, FbkIsRestoredDirectlyAndTheDialectRaised) {
    const std::string database = Dir.File("base.fdb");
    test::CreateLegacyDatabase(database, "UTF8", {"tables.sql", "data.sql"});
    const std::string backup = Dir.File("BASE.FBK");
    TProcessRunner runner;
    TCommandOutcome outcome;
    // Made here with the old gbak, so that the job is given a finished backup and has only the
    // restore to do.
    runner.Run({{test::LegacyTool("gbak"), "-b", database, backup, "-user", "SYSDBA"}, ""}, "utf8", outcome);
    ASSERT_EQ(outcome.ExitCode, 0) << outcome.ErrorOutput;

    Settings.UpgradeDialect = true;
    // For BASE.FBK the file name is BASE_fb5.fdb, which the log lines below carry in front.
    const std::string output = DefaultOutputName(backup);
    const auto job = Run(backup, output);
    ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;
    // gfix comes after the restore has been reported as OK and still works on the ".parcial" file,
    // so the output appears under its own name only with the dialect raised.
    ExpectInOrder({"INFO    BASE_fb5.fdb: restauração do backup (Firebird 5.0)\r\n",
                   "INFO    BASE_fb5.fdb: backup/restauração OK (",
                   "INFO    BASE_fb5.fdb: migrando para o dialeto SQL 3\r\n",
                   "DEBUG   Command: " + Base + "/FB/50W/gfix -sql_dialect 3 -user SYSDBA " + output + ".parcial\r\n"});
    // No backup ran, so there must be no backup log; after a success the work name must be gone
    // too.
    EXPECT_FALSE(fs::exists(Dir.File("BASE_bkp.log")));
    EXPECT_FALSE(fs::exists(output + ".parcial"));
    // The header shown is the one after the dialect step.
    EXPECT_NE(job->HeaderText.find("Database dialect\t3"), std::string::npos) << job->HeaderText;
    // Asked of the database itself as well, since HeaderText is only the text the job kept.
    EXPECT_EQ(
        test::ListValue(test::TargetSql(output, "select mon$sql_dialect as dialeto from mon$database;"), "DIALETO"),
        "3");
}

TEST_F(BackupRestoreTest, ASourceThatIsNotADatabaseReportsBothToolsThenBothLogs) {
    const std::string source = Dir.File("texto.fdb");
    test::WriteFileBytes(source, "this is not a Firebird database\n");
    const auto job = Run(source, Dir.File("texto_fb5.fdb"));
    EXPECT_FALSE(job->Success);
    // A tool that fails must not be taken for a job that was cancelled.
    EXPECT_FALSE(job->Cancelled);
    // Each tool's entries, then each log's, in the order the runs were made.
    TStringList kinds;
    for (const std::string& error : job->Errors) {
        const auto starts = [&error](const char* text) { return error.rfind(text, 0) == 0; };
        // This message begins with "backup: " too, so it has to be tested ahead of the general
        // prefix, or each exit entry would count as stderr. The same goes for the restore's pair.
        if (starts("backup: o gbak terminou com o código"))
            kinds.push_back("backup exit");
        else if (starts("backup: "))
            kinds.push_back("backup stderr");
        else if (starts("restauração: o gbak terminou com o código"))
            kinds.push_back("restore exit");
        else if (starts("restauração: "))
            kinds.push_back("restore stderr");
        else if (starts("o log do backup ") || starts("log do backup "))
            kinds.push_back("backup log");
        else if (starts("o log da restauração ") || starts("log da restauração "))
            kinds.push_back("restore log");
        else
            kinds.push_back("other: " + error);
    }
    ASSERT_FALSE(kinds.empty());
    EXPECT_EQ(kinds.front(), "backup exit") << JoinStrings(job->Errors, "\n");
    // A text that fits no prefix was filed as "other: ...", which is not in this list, so the loop
    // below fails and shows it.
    const TStringList order = {"backup exit",    "backup stderr", "restore exit",
                               "restore stderr", "backup log",    "restore log"};
    size_t position = 0;
    for (const std::string& kind : kinds) {
        // The search starts at the last position found, so a kind may repeat or be absent but
        // never return after a later one. "backup exit", "backup stderr", "backup stderr", "backup
        // log" passes; "backup log" followed by "backup stderr" does not.
        const auto found = std::find(order.begin() + static_cast<long>(position), order.end(), kind);
        ASSERT_NE(found, order.end()) << "out of order: " << kind << "\n" << JoinStrings(job->Errors, "\n");
        position = static_cast<size_t>(found - order.begin());
    }
    // The loop lets absent kinds pass, so the entry about the backup log has to be asked for on
    // its own.
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), "backup log"), kinds.end()) << JoinStrings(job->Errors, "\n");
    for (const std::string& error : job->Errors) {
        EXPECT_NE(LogText.find("ERROR   texto_fb5.fdb: " + error), std::string::npos) << error;
    }
}

TEST_F(BackupRestoreTest, AnOldLogThatCannotBeDeletedStopsBeforeAnyTool) {
    const std::string source = Dir.File("base.fdb");
    test::CreateLegacyDatabase(source, "NONE", {"tables.sql"});
    const std::string output = Dir.File("base_fb5.fdb");
    // Stands for the output of an earlier run, which a job that stops this early must leave in
    // place.
    test::WriteFileBytes(output, "previous output");
    // A non-empty folder where the restore log goes cannot be removed, not even by root.
    const std::string restoreLog = Dir.File("base_fb5_rst.log");
    fs::create_directories(restoreLog + "/keep");
    const auto job = Run(source, output);
    EXPECT_FALSE(job->Success);
    // The whole list is compared: the folder in the way is the one error, with nothing from the
    // tools behind it.
    EXPECT_EQ(job->Errors, TStringList{"não foi possível apagar " + restoreLog});
    EXPECT_TRUE(ReadFileBytes(output) == "previous output");
    // The obstacle lies where the restore log goes, yet the backup must not have started either.
    // With debug on, a tool that was run would have left a "Command:" line.
    EXPECT_FALSE(fs::exists(Dir.File("base_bkp.log")));
    EXPECT_EQ(LogText.find("Command:"), std::string::npos);
}

}  // namespace
}  // namespace vellup
