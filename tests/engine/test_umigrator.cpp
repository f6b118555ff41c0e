#include "engine/umigrator.h"

#include <gtest/gtest.h>

#include <optional>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <tuple>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/uresultpage.h"
#include "firebird/ufirebird.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TTempDir;

using TAnnouncement = std::tuple<std::string, int, int>;

// The target gbak's log of a restore into the output.
std::string Dir_RestoreLog(const std::string& output) {
    return RemoveFileExtension(output) + "_rst.log";
}

// A migrator whose step operations are scripted by the test.
class TFakeMigrator : public TMigrator {
public:
    using TMigrator::TMigrator;

    std::function<bool(TJobResult&)> OnBackupRestore = [](TJobResult&) { return true; };
    std::function<bool(TJobResult&)> OnUpgradeDialect = [](TJobResult&) { return true; };
    std::function<bool(TJobResult&)> OnScripts;
    std::function<bool(TJobResult&)> OnVerifyData = [](TJobResult&) { return true; };
    std::function<bool(TJobResult&)> OnListFailedObjects = [](TJobResult&) { return true; };
    std::function<bool(TJobResult&)> OnReadEveryTable = [](TJobResult&) { return true; };
    TStringList Calls;
    // When set, the restore also leaves its two gbak logs with these texts.
    std::optional<std::pair<std::string, std::string>> GbakLogTexts;

    using TMigrator::CheckCancelled;
    using TMigrator::RunTool;

protected:
    // The restore makes the new database under its work name.
    bool RunBackupRestore(TJobResult& job) override {
        Calls.push_back("backup");
        test::WriteFileBytes(TargetDatabase, "new");
        if (GbakLogTexts) {
            BackupLogFile = RemoveFileExtension(SourceFile) + "_bkp.log";
            RestoreLogFile = RemoveFileExtension(OutputDatabase) + "_rst.log";
            test::WriteFileBytes(BackupLogFile, GbakLogTexts->first);
            test::WriteFileBytes(RestoreLogFile, GbakLogTexts->second);
        }
        return OnBackupRestore(job);
    }
    bool UpgradeDialect(TJobResult& job) override {
        Calls.push_back("dialect");
        return OnUpgradeDialect(job);
    }
    bool VerifyData(TJobResult& job) override {
        Calls.push_back("verify");
        return OnVerifyData(job);
    }
    bool ListFailedObjects(TJobResult& job) override {
        Calls.push_back("list");
        return OnListFailedObjects(job);
    }
    bool ReadEveryTable(TJobResult& job) override {
        Calls.push_back("read");
        return OnReadEveryTable(job);
    }
    bool ReadCheckCatalog(TJobResult&) override { return true; }
    bool ReadFirstRowOfEveryTable(TJobResult&) override {
        Calls.push_back("first rows");
        return true;
    }
    bool RunSystemScripts(TJobResult& job) override {
        Calls.push_back("scripts");
        if (OnScripts) return OnScripts(job);
        // The script sequence announces one step per script.
        const int first = StepIndex + 1;
        for (int i = first; i < first + static_cast<int>(JobScripts().size()); ++i) Step("script " + std::to_string(i));
        return true;
    }
};

// Settings, installations, log and runner around one fake migrator.
class MigratorTest : public ::testing::Test {
protected:
    void SetUp() override { Settings.Debug = true; }

    TFakeMigrator& Make() {
        Log = std::make_unique<TMigLog>(Dir.File("migra.log"), Settings.Debug);
        Migrator = std::make_unique<TFakeMigrator>(Settings, Source, Target, *Log, Runner, Dir.Path());
        Migrator->OnStep = [this](const std::string& title, int index, int count) {
            Announced.emplace_back(title, index, count);
        };
        return *Migrator;
    }

    std::string LogText() { return ReadFileBytes(Dir.File("migra.log")); }

    TTempDir Dir;
    TSettings Settings;
    TFirebirdInstall Source{"base", "25"};
    TFirebirdInstall Target{"base", "50"};
    TProcessRunner Runner;
    std::unique_ptr<TMigLog> Log;
    std::unique_ptr<TFakeMigrator> Migrator;
    std::vector<TAnnouncement> Announced;
};

TEST_F(MigratorTest, CountsAndAnnouncesTheChosenStepsInOrder) {
    struct Case {
        bool upgradeDbs, dialect, recompile, debug, verify;
        const char* source;
        int count;
        TStringList calls;
    };
    const Case cases[] = {
        {true, false, false, false, false, "src.fdb", 1, {"backup"}},
        {true, false, false, false, true, "src.fdb", 2, {"backup", "verify"}},
        {true, true, true, false, false, "src.fdb", 15, {"backup", "dialect", "scripts", "list"}},
        // The data are verified after the scripts, which convert the functions tables may call.
        {true, true, true, false, true, "src.fdb", 16, {"backup", "dialect", "scripts", "list", "verify"}},
        {true, true, true, true, true, "src.fdb", 15, {"backup", "dialect", "scripts", "list", "verify"}},
        // A backup file has no database to compare with: its tables are read instead.
        {true, true, true, false, true, "copia.FBK", 16, {"backup", "dialect", "scripts", "list", "first rows"}},
        {true, true, true, false, false, "copia.FBK", 15, {"backup", "dialect", "scripts", "list"}},
        {false, false, true, false, true, "src.fdb", 13, {"scripts", "list"}},
        {false, true, false, false, true, "src.fdb", 1, {"dialect"}},
        {false, false, false, false, true, "src.fdb", 0, {}},
    };
    for (const Case& c : cases) {
        Settings.UpgradeDbs = c.upgradeDbs;
        Settings.UpgradeDialect = c.dialect;
        Settings.Recompile = c.recompile;
        Settings.Debug = c.debug;
        Settings.VerifyData = c.verify;
        Announced.clear();
        TFakeMigrator& migrator = Make();
        const auto job = migrator.Migrate(Dir.File(c.source), Dir.File("NOVO.FDB"));
        EXPECT_TRUE(job->Success);
        EXPECT_EQ(migrator.StepCount, c.count);
        EXPECT_EQ(migrator.Calls, c.calls);
        ASSERT_EQ(static_cast<int>(Announced.size()), c.count);
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(std::get<1>(Announced[i]), i + 1);
            EXPECT_EQ(std::get<2>(Announced[i]), c.count);
        }
        if (c.upgradeDbs) {
            EXPECT_EQ(std::get<0>(Announced[0]), "Backup e restauração");
        }
        if (c.upgradeDbs && c.dialect) {
            EXPECT_EQ(Announced[1], TAnnouncement("Migrando para o dialeto SQL 3", 2, c.count));
        }
        const bool verifies = std::find(c.calls.begin(), c.calls.end(), "verify") != c.calls.end();
        if (verifies) {
            EXPECT_EQ(Announced.back(), TAnnouncement(kVerifyStepTitle, c.count, c.count));
        }
        if (c.upgradeDbs && c.dialect && c.recompile) {
            EXPECT_EQ(Announced[2], TAnnouncement("script 3", 3, c.count));
        }
        if (c.upgradeDbs && c.verify && !verifies) {
            EXPECT_NE(LogText().find("verificação dos dados não executada: a origem é um backup (.fbk)"),
                      std::string::npos);
        }
    }
}

TEST_F(MigratorTest, AFailedVerificationEndsTheJobWithTheNewDatabaseKept) {
    TFakeMigrator& migrator = Make();
    migrator.OnVerifyData = [](TJobResult& job) {
        job.Verification.Failed = true;
        job.Errors.push_back("### Verificação dos dados:\r\nCLIENTE: linhas na origem 3, no novo banco 2");
        return false;
    };
    const auto job = migrator.Migrate(Dir.File("src.fdb"), Dir.File("NOVO.FDB"));
    EXPECT_FALSE(job->Success);
    EXPECT_FALSE(job->Cancelled);
    EXPECT_EQ(job->StatusText(), "ERRO");
    EXPECT_TRUE(job->Verification.Failed);
    EXPECT_TRUE(migrator.RestoreDone);
    EXPECT_EQ(migrator.Calls, (TStringList{"backup", "scripts", "list", "verify"}));
    // Never published: kept under its work name, and said so.
    EXPECT_FALSE(fs::exists(Dir.File("NOVO.FDB")));
    EXPECT_EQ(job->KeptWorkFile, Dir.File("NOVO.FDB.parcial"));
    EXPECT_TRUE(job->KeptWithDifferences);
    EXPECT_NE(LogText().find("WARNING NOVO.FDB: Banco com diferenças mantido em: " + Dir.File("NOVO.FDB.parcial")),
              std::string::npos)
        << LogText();
}

TEST_F(MigratorTest, ACheckRunAlwaysRecompilesWithoutTheCleanUpScriptAndNeverTouchesTheOutput) {
    struct Case {
        bool dialect, recompile, debug;
        int count;
        TStringList calls;
    };
    // Twelve scripts whatever debug says: the clean-up one is left out.
    const Case cases[] = {
        {false, false, false, 14, {"backup", "scripts", "list", "read"}},
        {true, true, false, 15, {"backup", "dialect", "scripts", "list", "read"}},
        {false, true, true, 14, {"backup", "scripts", "list", "read"}},
    };
    const std::string output = Dir.File("NOVO.FDB");
    test::WriteFileBytes(output, "earlier output");
    for (const Case& c : cases) {
        Settings.UpgradeDialect = c.dialect;
        Settings.Recompile = c.recompile;
        Settings.Debug = c.debug;
        Announced.clear();
        TFakeMigrator& migrator = Make();
        migrator.CheckOnly = true;
        std::string worked;
        migrator.OnBackupRestore = [&](TJobResult&) {
            worked = migrator.TargetDatabase;
            test::WriteFileBytes(worked, "work database");
            return true;
        };
        const auto job = migrator.Migrate(Dir.File("EMPRESA.FDB"), output);
        EXPECT_TRUE(job->Success);
        EXPECT_TRUE(job->CheckRun);
        EXPECT_EQ(job->StatusText(), "ANÁLISE OK");
        EXPECT_EQ(job->DatabaseName, "EMPRESA.FDB");
        EXPECT_EQ(migrator.StepCount, c.count);
        EXPECT_EQ(static_cast<int>(Announced.size()), c.count);
        EXPECT_EQ(migrator.Calls, c.calls);
        EXPECT_EQ(Announced.back(), TAnnouncement(kReadTablesStepTitle, c.count, c.count));
        EXPECT_EQ(worked, Dir.File("EMPRESA_analise.fdb"));
        EXPECT_FALSE(fs::exists(worked)) << "the work database is deleted at the end";
        EXPECT_EQ(ReadFileBytes(output), "earlier output");
    }
}

TEST_F(MigratorTest, ACheckRunDeletesItsWorkDatabaseAfterAFailureAndAStopAndNeedsBackupAndRestore) {
    const auto run = [this](const std::function<bool(TJobResult&)>& scripts) {
        TFakeMigrator& migrator = Make();
        migrator.CheckOnly = true;
        migrator.OnBackupRestore = [&migrator](TJobResult&) {
            test::WriteFileBytes(migrator.TargetDatabase, "work database");
            return true;
        };
        migrator.OnScripts = scripts;
        migrator.OnListFailedObjects = [](TJobResult& job) {
            job.FailedObjects = {"SP SP_X: Token unknown"};
            return false;
        };
        return migrator.Migrate(Dir.File("EMPRESA.FDB"), "");
    };
    const auto failed = run([](TJobResult&) { return false; });
    EXPECT_FALSE(failed->Success);
    EXPECT_EQ(failed->StatusText(), "ANÁLISE COM ERROS");
    EXPECT_EQ(failed->FailedObjects, TStringList{"SP SP_X: Token unknown"});
    EXPECT_FALSE(fs::exists(Dir.File("EMPRESA_analise.fdb")));

    const auto stopped = run([this](TJobResult&) -> bool {
        Runner.Cancel();
        Migrator->CheckCancelled();
        return true;
    });
    EXPECT_TRUE(stopped->Cancelled);
    EXPECT_EQ(stopped->StatusText(), "CANCELADO");
    EXPECT_FALSE(fs::exists(Dir.File("EMPRESA_analise.fdb")));
    // The removal of a stopped migration's output is not what removed it.
    EXPECT_EQ(LogText().find("Arquivo de saída incompleto removido"), std::string::npos) << LogText();
    EXPECT_NE(LogText().find("INFO    Banco de trabalho da análise removido: " + Dir.File("EMPRESA_analise.fdb")),
              std::string::npos)
        << LogText();

    Settings.UpgradeDbs = false;
    TFakeMigrator& migrator = Make();
    migrator.CheckOnly = true;
    const auto refused = migrator.Migrate(Dir.File("EMPRESA.FDB"), "");
    EXPECT_FALSE(refused->Success);
    EXPECT_EQ(refused->Errors, TStringList{kCheckNeedsBackupMessage});
    EXPECT_EQ(migrator.Calls, TStringList{});
}

TEST(JobStatusText, SaysWhetherACheckFoundErrors) {
    struct Case {
        bool check, success, cancelled;
        const char* status;
    };
    const Case cases[] = {
        {false, true, false, "SUCESSO"},   {false, false, true, "CANCELADO"}, {false, false, false, "ERRO"},
        {true, true, false, "ANÁLISE OK"}, {true, false, true, "CANCELADO"},  {true, false, false, "ANÁLISE COM ERROS"},
    };
    for (const Case& c : cases) {
        TJobResult job;
        job.CheckRun = c.check;
        job.Success = c.success;
        job.Cancelled = c.cancelled;
        EXPECT_EQ(job.StatusText(), c.status);
    }
}

TEST_F(MigratorTest, SuccessfulJobRecordsItsDurations) {
    Settings.Recompile = false;
    TFakeMigrator& migrator = Make();
    migrator.OnBackupRestore = [](TJobResult&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        return true;
    };
    const auto job = migrator.Migrate(Dir.File("src.fdb"), Dir.File("NOVO.FDB"));
    EXPECT_TRUE(job->Success);
    EXPECT_EQ(job->StatusText(), "SUCESSO");
    EXPECT_EQ(job->DatabaseName, "NOVO.FDB");
    EXPECT_GE(job->BackupRestoreSeconds, 0.05);
    EXPECT_EQ(job->RecompileSeconds, 0.0);
    EXPECT_TRUE(migrator.RestoreDone);
    EXPECT_TRUE(job->Errors.empty());
}

TEST_F(MigratorTest, FailedBackupStopsTheSequenceButKeepsItsDuration) {
    Settings.UpgradeDialect = true;
    TFakeMigrator& migrator = Make();
    migrator.OnBackupRestore = [&migrator](TJobResult& job) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        migrator.Log.Error(job.DatabaseName + ": gbak falhou");
        job.Errors.push_back("gbak falhou");
        return false;
    };
    const auto job = migrator.Migrate(Dir.File("src.fdb"), Dir.File("NOVO.FDB"));
    EXPECT_FALSE(job->Success);
    EXPECT_FALSE(job->Cancelled);
    EXPECT_EQ(job->StatusText(), "ERRO");
    EXPECT_FALSE(migrator.RestoreDone);
    EXPECT_EQ(migrator.Calls, TStringList{"backup"});
    EXPECT_GE(job->BackupRestoreSeconds, 0.02);
    EXPECT_EQ(job->Errors, TStringList{"gbak falhou"});
}

// How a job ends decides what the output's name holds afterwards: the new
// database only when it is whole, otherwise the old output untouched, and
// never a half-made file.
// Every way a job can end, with and without an output of an earlier run:
// which files exist afterwards, and with which bytes.
TEST_F(MigratorTest, TheOutputNameGetsTheNewDatabaseOnlyWhenEveryStepWentThroughAndTheDataAreEqual) {
    enum class Fault {
        None,
        ObjectsFail,
        NotRestored,
        ScriptStepFails,
        Backup,
        Dialect,
        DataDiffer,
        StopInBackup,
        StopInVerify,
        StopInScripts,
        ThrowInScripts
    };
    enum class Kept { No, Incomplete, WithDifferences };
    struct Case {
        const char* name;
        Fault fault;
        bool debug;
        bool published;  // the output's name holds the new database afterwards
        Kept kept;       // the work file stays, and how the page names it
        bool pending;    // the pending script is written beside the output
        const char* status;
    };
    const Case cases[] = {
        {"success", Fault::None, false, true, Kept::No, false, "SUCESSO"},
        // The user needs the new database to fix the objects.
        {"objects that do not compile", Fault::ObjectsFail, false, true, Kept::No, false, "ERRO"},
        {"objects the restore left out", Fault::NotRestored, false, true, Kept::No, true, "ERRO"},
        {"a script fails", Fault::ScriptStepFails, false, false, Kept::Incomplete, false, "ERRO"},
        {"backup fails", Fault::Backup, false, false, Kept::No, false, "ERRO"},
        {"backup fails in debug", Fault::Backup, true, false, Kept::Incomplete, false, "ERRO"},
        {"dialect fails", Fault::Dialect, false, false, Kept::Incomplete, false, "ERRO"},
        {"data differ", Fault::DataDiffer, false, false, Kept::WithDifferences, false, "ERRO"},
        {"stop in verification", Fault::StopInVerify, false, false, Kept::No, false, "CANCELADO"},
        {"stop in backup", Fault::StopInBackup, false, false, Kept::No, false, "CANCELADO"},
        {"stop in scripts, debug", Fault::StopInScripts, true, false, Kept::No, false, "CANCELADO"},
        {"failure in scripts", Fault::ThrowInScripts, false, false, Kept::Incomplete, false, "ERRO"},
    };
    for (const bool earlierOutput : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (earlierOutput ? ", earlier output" : ", no earlier output"));
            TProcessRunner runner;
            Settings.UpgradeDbs = true;
            Settings.UpgradeDialect = true;
            Settings.Debug = c.debug;
            const std::string output = Dir.File("NOVO.FDB");
            const std::string work = TMigrator::WorkDatabaseName(output);
            const std::string pending = Dir.File("NOVO_pendentes.sql");
            fs::remove(output);
            fs::remove(pending);
            if (earlierOutput) test::WriteFileBytes(output, "old");
            Log = std::make_unique<TMigLog>(Dir.File("migra.log"), true);
            TFakeMigrator migrator(Settings, Source, Target, *Log, runner, Dir.Path());
            auto stop = [&migrator, &runner](TJobResult&) -> bool {
                runner.Cancel();
                migrator.CheckCancelled();
                return true;
            };
            auto failure = [](TJobResult& job) {
                job.Errors.push_back("falhou");
                return false;
            };
            if (c.fault == Fault::Backup) migrator.OnBackupRestore = failure;
            if (c.fault == Fault::Dialect) migrator.OnUpgradeDialect = failure;
            if (c.fault == Fault::ObjectsFail) migrator.OnScripts = failure;
            if (c.fault == Fault::ScriptStepFails) {
                migrator.OnScripts = [&migrator](TJobResult& job) {
                    migrator.StepFailed = true;
                    job.Errors.push_back("### Preparando a estrutura de migração:\r\nfalhou");
                    return false;
                };
            }
            if (c.fault == Fault::NotRestored) {
                migrator.OnBackupRestore = [&output](TJobResult&) {
                    test::WriteFileBytes(Dir_RestoreLog(output),
                                         "gbak:    restoring trigger VERSAO_RELACOES\n"
                                         "gbak:Skipped trigger VERSAO_RELACOES on system table RDB$RELATIONS\n");
                    return true;
                };
            }
            if (c.fault == Fault::DataDiffer) {
                migrator.OnVerifyData = [](TJobResult& job) {
                    job.Verification.Failed = true;
                    job.Errors.push_back("### Verificação dos dados:\r\nPEDIDO: linhas na origem 3, no novo banco 2");
                    return false;
                };
            }
            if (c.fault == Fault::StopInVerify) migrator.OnVerifyData = stop;
            if (c.fault == Fault::StopInBackup) migrator.OnBackupRestore = stop;
            if (c.fault == Fault::StopInScripts) migrator.OnScripts = stop;
            if (c.fault == Fault::ThrowInScripts) {
                migrator.OnScripts = [](TJobResult&) -> bool { throw std::runtime_error("sem espaço"); };
            }

            const auto job = migrator.Migrate(Dir.File("src.fdb"), output);
            EXPECT_EQ(job->StatusText(), c.status);
            if (c.published) {
                EXPECT_EQ(ReadFileBytes(output), "new");
            } else if (earlierOutput) {
                EXPECT_EQ(ReadFileBytes(output), "old");
            } else {
                EXPECT_FALSE(fs::exists(output));
            }
            EXPECT_EQ(fs::exists(work), c.kept != Kept::No);
            if (c.kept != Kept::No) EXPECT_EQ(ReadFileBytes(work), "new");
            EXPECT_EQ(job->KeptWorkFile, c.kept != Kept::No ? work : "");
            EXPECT_EQ(fs::exists(pending), c.pending);
            EXPECT_EQ(job->PendingScript, c.pending ? pending : "");
            const TStringList page = ResultPageLines(job.get(), "");
            EXPECT_EQ(std::count(page.begin(), page.end(), "Banco incompleto mantido em: " + work),
                      c.kept == Kept::Incomplete ? 1 : 0);
            EXPECT_EQ(std::count(page.begin(), page.end(), "Banco com diferenças mantido em: " + work),
                      c.kept == Kept::WithDifferences ? 1 : 0);
            if (c.fault == Fault::StopInBackup) {
                EXPECT_NE(LogText().find("INFO    Arquivo de saída incompleto removido: " + work), std::string::npos);
            }
            fs::remove(work);
            fs::remove(Dir_RestoreLog(output));
        }
    }
}

// A gbak log that holds nothing (its tool stopped or refused before the
// first line) goes with the work file; one with lines stays to be read.
TEST_F(MigratorTest, EmptyGbakLogsGoWithTheWorkFile) {
    struct Case {
        const char* name;
        bool stop;
        bool debug;
        bool emptyLogsRemoved;
    };
    const Case cases[] = {
        {"stop", true, false, true},
        {"failure", false, false, true},
        {"failure in debug", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings.Debug = c.debug;
        Log = std::make_unique<TMigLog>(Dir.File("migra.log"), true);
        const std::string output = Dir.File("NOVO.FDB");
        for (const auto& [backupText, restoreText] :
             {std::pair<std::string, std::string>{"", ""}, {"gbak:readied database for backup\n", ""}}) {
            // A stop is for one job: each one has a runner of its own.
            TProcessRunner runner;
            TFakeMigrator migrator(Settings, Source, Target, *Log, runner, Dir.Path());
            migrator.GbakLogTexts = {backupText, restoreText};
            migrator.OnBackupRestore = [&](TJobResult& job) {
                if (c.stop) {
                    runner.Cancel();
                    migrator.CheckCancelled();
                }
                job.Errors.push_back("disco cheio");
                return false;
            };
            migrator.Migrate(Dir.File("origem.fdb"), output);
            const bool backupEmpty = backupText.empty();
            EXPECT_EQ(fs::exists(Dir.File("origem_bkp.log")), !(backupEmpty && c.emptyLogsRemoved)) << backupText;
            EXPECT_EQ(fs::exists(Dir.File("NOVO_rst.log")), !c.emptyLogsRemoved) << backupText;
            fs::remove(Dir.File("origem_bkp.log"));
            fs::remove(Dir.File("NOVO_rst.log"));
            fs::remove(TMigrator::WorkDatabaseName(output));
        }
    }
}

TEST_F(MigratorTest, AWorkFileLeftByAKilledRunIsRemovedFirst) {
    const std::string output = Dir.File("NOVO.FDB");
    test::WriteFileBytes(TMigrator::WorkDatabaseName(output), "stale");
    Settings.Recompile = false;
    TFakeMigrator& migrator = Make();
    const auto job = migrator.Migrate(Dir.File("src.fdb"), output);
    EXPECT_TRUE(job->Success);
    EXPECT_EQ(ReadFileBytes(output), "new");
    EXPECT_NE(LogText().find("INFO    Arquivo de trabalho antigo removido: " + output + ".parcial"), std::string::npos);
}

// Publishing renames through no other name: the user's files beside the
// output, whatever their names, stay as they were.
TEST_F(MigratorTest, PublishingLeavesEveryOtherFileOfTheFolderAsItWas) {
    const std::string output = Dir.File("Novo_fb5.fdb");
    const TStringList others = {output + ".tmp", Dir.File("NOVO_FB5.FDB.tmp"), output + ".bak"};
    for (const std::string& other : others) test::WriteFileBytes(other, "do usuário: " + other);
    test::WriteFileBytes(output, "old");
    Settings.Recompile = false;
    const auto job = Make().Migrate(Dir.File("src.fdb"), output);
    EXPECT_TRUE(job->Success);
    EXPECT_EQ(ReadFileBytes(output), "new");
    for (const std::string& other : others) EXPECT_EQ(ReadFileBytes(other), "do usuário: " + other);
}

// In place there is no work file: a stop leaves the database where it is.
TEST_F(MigratorTest, AStopInPlaceLeavesTheDatabase) {
    Settings.UpgradeDbs = false;
    const std::string database = Dir.File("BANCO.FDB");
    test::WriteFileBytes(database, "db");
    TFakeMigrator& migrator = Make();
    migrator.OnScripts = [this, &migrator](TJobResult&) -> bool {
        Runner.Cancel();
        migrator.CheckCancelled();
        return true;
    };
    const auto job = migrator.Migrate("", database);
    EXPECT_TRUE(job->Cancelled);
    EXPECT_EQ(job->Errors, TStringList{"Processo interrompido pelo usuário"});
    EXPECT_NE(LogText().find("ERROR   Processo interrompido pelo usuário\r\n"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(database), "db");
}

TEST_F(MigratorTest, UnexpectedFailureIsLoggedWithTheDatabaseNameAndLeavesTheOutput) {
    TFakeMigrator& migrator = Make();
    const std::string output = Dir.File("NOVO.FDB");
    test::WriteFileBytes(output, "db");
    migrator.OnUpgradeDialect = [](TJobResult&) -> bool { throw std::runtime_error("recurso ausente"); };
    Settings.UpgradeDialect = true;
    const auto job = migrator.Migrate(Dir.File("src.fdb"), output);
    EXPECT_FALSE(job->Success);
    EXPECT_FALSE(job->Cancelled);
    EXPECT_EQ(job->Errors, TStringList{"recurso ausente"});
    EXPECT_NE(LogText().find("ERROR   NOVO.FDB: recurso ausente\r\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(output));
}

TEST_F(MigratorTest, ExceptionDuringScriptsStillRecordsTheirDuration) {
    TFakeMigrator& migrator = Make();
    migrator.OnScripts = [](TJobResult&) -> bool {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        throw std::runtime_error("falha");
    };
    const auto job = migrator.Migrate(Dir.File("src.fdb"), Dir.File("NOVO.FDB"));
    EXPECT_GE(job->RecompileSeconds, 0.02);
    EXPECT_FALSE(job->Success);
}

TEST_F(MigratorTest, RunToolLogsTheMaskedCommandAndHandsThePasswordOverSeparately) {
    TFakeMigrator& migrator = Make();
    TToolCommand command{{test::TestToolPath(), "env", "ISC_PASSWORD", "-password", "typed by hand"}, ""};
    AddCredentials(command, "SYSDBA", "s3cr3t");
    TCommandOutcome outcome;
    migrator.RunTool(command, outcome);
    EXPECT_EQ(outcome.ExitCode, 0);
    EXPECT_EQ(Trim(outcome.Output), "s3cr3t");
    const std::string log = LogText();
    EXPECT_NE(
        log.find("DEBUG   Command: " + test::TestToolPath() + " env ISC_PASSWORD -password **** -user SYSDBA\r\n"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("s3cr3t"), std::string::npos);
    EXPECT_EQ(log.find("typed by hand"), std::string::npos);
}

TEST_F(MigratorTest, RunToolRaisesTheStopAfterTheToolReturned) {
    TFakeMigrator& migrator = Make();
    Runner.Cancel();
    TCommandOutcome outcome;
    EXPECT_THROW(migrator.RunTool({{test::TestToolPath(), "exit", "0"}, ""}, outcome), ECancelled);
    EXPECT_EQ(outcome.ExitCode, -1);
    EXPECT_EQ(outcome.ErrorOutput, "cancelled");
}

TEST(FormatDuration, RoundsHalfToEvenAndShowsDays) {
    const std::pair<double, const char*> cases[] = {
        {0, "00:00:00"},          {0.5, "00:00:00"},      {1.5, "00:00:02"},
        {59.5, "00:01:00"},       {3725.4, "01:02:05"},   {86399.4, "23:59:59"},
        {86399.6, "1d 00:00:00"}, {90061, "1d 01:01:01"}, {10 * 86400.0 + 1, "10d 00:00:01"},
    };
    for (const auto& [seconds, expected] : cases) EXPECT_EQ(FormatDuration(seconds), expected) << seconds;
}

TEST(PathNames, OutputNameAndFileNameFollowTheLastSeparatorAndDot) {
    const std::string s(1, static_cast<char>(fs::path::preferred_separator));
    struct Case {
        std::string source, output;
    };
    const Case cases[] = {
        {s + "dados" + s + "EMPRESA.FDB", s + "dados" + s + "EMPRESA_fb5.fdb"},
        {s + "dados" + s + "copia.2024.fbk", s + "dados" + s + "copia.2024_fb5.fdb"},
        {s + "dados" + s + ".oculto", s + "dados" + s + ".oculto_fb5.fdb"},
        {s + "da.dos" + s + "semextensao", s + "da.dos" + s + "semextensao_fb5.fdb"},
        {"base.fdb", "base_fb5.fdb"},
    };
    for (const Case& c : cases) EXPECT_EQ(DefaultOutputName(c.source), c.output) << c.source;
    EXPECT_EQ(ExtractFileName(s + "x" + s + "NOVO.FDB"), "NOVO.FDB");
    EXPECT_EQ(ExtractFileName("NOVO.FDB"), "NOVO.FDB");
}

TEST(ReadTextFile, ReadsBytesUnchangedAndReportsMissingFiles) {
    TTempDir dir;
    const std::string bytes("a\r\nb\0c\xe9\n", 8);
    test::WriteFileBytes(dir.File("t.txt"), bytes);
    EXPECT_EQ(ReadTextFile(dir.File("t.txt")), bytes);
    test::WriteFileBytes(dir.File("empty.txt"), "");
    EXPECT_EQ(ReadTextFile(dir.File("empty.txt")), "");
    try {
        ReadTextFile(dir.File("missing.txt"));
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find("missing.txt"), std::string::npos);
    }
}

TEST(SplitLines, DropsCarriageReturnsAndTheFinalEmptyLine) {
    const std::pair<const char*, TStringList> cases[] = {
        {"", {}},     {"a", {"a"}},       {"a\r\nb\r\n", {"a", "b"}}, {"a\n\nb", {"a", "", "b"}}, {"a\n\n", {"a", ""}},
        {"\n", {""}}, {"x\ry\n", {"xy"}},
    };
    for (const auto& [text, lines] : cases) EXPECT_EQ(SplitLines(text), lines) << text;
}

TEST(CredentialArgs, PasswordTravelsBesideTheArgumentsAndOnlyWhenNotBlank) {
    struct Case {
        std::string user, password;
        TStringList args;
        std::string carried;
    };
    const Case cases[] = {
        {"SYSDBA", "masterkey", {"-user", "SYSDBA"}, "masterkey"},
        {"SYSDBA", "  ", {"-user", "SYSDBA"}, ""},
        {"", "", {"-user", ""}, ""},
        {"dono", " com espaço ", {"-user", "dono"}, " com espaço "},
    };
    for (const Case& c : cases) {
        const TToolCommand credentials = CredentialArgs(c.user, c.password);
        EXPECT_EQ(credentials.Args, c.args);
        EXPECT_EQ(credentials.Password, c.carried);
        TToolCommand command{{"gfix", "-sql_dialect", "3"}, ""};
        AddCredentials(command, c.user, c.password);
        TStringList expected{"gfix", "-sql_dialect", "3"};
        expected.insert(expected.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(command.Args, expected);
        EXPECT_EQ(command.Password, c.carried);
    }
}

}  // namespace
}  // namespace vellup
