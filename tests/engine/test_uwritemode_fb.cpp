// Forced writes of the new database against the real Firebird tools: off on
// the work file while the steps after the restore run, on again before the
// database is published or kept, never touched in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>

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

// WIN1252 text in data and code.
const TStringList kFixtures = {"tables.sql", "udf.sql", "procedures.sql", "grants.sql", "data.sql"};

constexpr const char* kSwitchedOff =
    ": gravação forçada (forced writes) desligada no banco de trabalho durante as etapas seguintes\r\n";
constexpr const char* kSwitchedOn = ": gravação forçada (forced writes) religada no banco ";

// Reads a database's header with the target gstat; whether it shows forced writes.
bool ForcedWrites(const std::string& database) {
    TProcessRunner runner;
    TCommandOutcome outcome;
    runner.Run({{test::TargetTool("gstat"), "-h", database, "-user", "SYSDBA"}, ""}, "utf8", outcome);
    if (outcome.ExitCode != 0) throw std::runtime_error("gstat -h " + database + ": " + outcome.ErrorOutput);
    return HeaderHasForcedWrites(outcome.Output);
}

void SetWriteMode(const std::string& database, const std::string& mode) {
    TProcessRunner runner;
    TCommandOutcome outcome;
    runner.Run({{test::TargetTool("gfix"), "-write", mode, "-user", "SYSDBA", database}, ""}, "utf8", outcome);
    if (outcome.ExitCode != 0) throw std::runtime_error("gfix -write " + mode + ": " + outcome.ErrorOutput);
}

// A migrator whose steps after the restore can be made to fail, each
// before or after the real step.
class TWriteModeMigrator : public TMigrator {
public:
    using TMigrator::TMigrator;
    std::function<void(TMigrator&)> BeforeScripts;
    std::function<void(TMigrator&)> AfterVerification;

protected:
    bool RunSystemScripts(TJobResult& job) override {
        if (BeforeScripts) BeforeScripts(*this);
        return TMigrator::RunSystemScripts(job);
    }
    bool VerifyData(TJobResult& job) override {
        const bool ok = TMigrator::VerifyData(job);
        if (AfterVerification) AfterVerification(*this);
        return ok;
    }
};

class WriteModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        Base = test::FirebirdBaseFolder();
        ASSERT_FALSE(Base.empty());
        Settings.UpgradeDbs = true;
        Settings.UpgradeDialect = true;
        Settings.Recompile = true;
        Settings.VerifyData = true;
        Settings.Debug = false;
    }

    // Runs the job; at the start of every internal script the database it
    // works on is read with gstat -h and whether it has forced writes is
    // recorded in ScriptSteps.
    std::unique_ptr<TJobResult> Run(const std::string& source, const std::string& output,
                                    const std::function<void(TWriteModeMigrator&)>& prepare = {}) {
        std::unique_ptr<TFirebirdInstall> sourceInstall, targetInstall;
        LocateFirebird(Base, Settings.VersionOutKey(), sourceInstall, targetInstall);
        TMigLog log(Dir.File("migra.log"), true);
        TProcessRunner runner;
        TWriteModeMigrator migrator(Settings, *sourceInstall, *targetInstall, log, runner, Jobs.Path());
        TStringList scriptTitles;
        for (const TSystemScript& script : GetSystemScripts(Settings)) scriptTitles.push_back(script.Title);
        migrator.OnStep = [&](const std::string& title, int, int) {
            if (std::find(scriptTitles.begin(), scriptTitles.end(), title) == scriptTitles.end()) return;
            ScriptSteps.push_back(ForcedWrites(migrator.TargetDatabase));
            WorkDatabase = migrator.TargetDatabase;
        };
        if (prepare) prepare(migrator);
        auto job = migrator.Migrate(source, output);
        LogText = ReadFileBytes(Dir.File("migra.log"));
        return job;
    }

    bool Logged(const std::string& text) const { return LogText.find(text) != std::string::npos; }

    std::string Legacy(const std::string& name, const TStringList& fixtures = kFixtures) {
        const std::string legacy = Dir.File(name);
        test::CreateLegacyDatabase(legacy, "WIN1252", fixtures);
        return legacy;
    }

    std::string Base;
    TTempDir Dir;
    TTempDir Jobs;
    TSettings Settings;
    std::vector<bool> ScriptSteps;
    std::string WorkDatabase;
    std::string LogText;
};

TEST_F(WriteModeTest, TheScriptsRunWithoutForcedWritesAndThePublishedDatabaseHasThemAgain) {
    const std::string output = Dir.File("VENDAS_fb5.fdb");
    const auto job = Run(Legacy("VENDAS.FDB"), output);
    ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;

    ASSERT_EQ(ScriptSteps.size(), GetSystemScripts(Settings).size());
    for (size_t i = 0; i < ScriptSteps.size(); ++i) EXPECT_FALSE(ScriptSteps[i]) << "script " << i + 1;
    EXPECT_EQ(WorkDatabase, TMigrator::WorkDatabaseName(output));
    EXPECT_TRUE(ForcedWrites(output));
    EXPECT_FALSE(fs::exists(TMigrator::WorkDatabaseName(output)));
    // The header on the result page is the one read before the change.
    EXPECT_TRUE(HeaderHasForcedWrites(job->HeaderText)) << job->HeaderText;
    EXPECT_NE(job->HeaderText.find("Database dialect\t3"), std::string::npos) << job->HeaderText;

    // Off after the dialect step, before the first script; on before the publication.
    const std::string work = TMigrator::WorkDatabaseName(output);
    size_t from = 0;
    for (const std::string& text :
         {"DEBUG   Command: " + Base + "/FB/50W/gfix -sql_dialect 3 -user SYSDBA " + work + "\r\n",
          "DEBUG   Command: " + Base + "/FB/50W/gfix -write async -user SYSDBA " + work + "\r\n",
          "INFO    VENDAS_fb5.fdb" + std::string(kSwitchedOff), std::string("(s01.sys)"),
          std::string("INFO    VENDAS_fb5.fdb: verificando os dados copiados"),
          "DEBUG   Command: " + Base + "/FB/50W/gfix -write sync -user SYSDBA " + work + "\r\n",
          "INFO    VENDAS_fb5.fdb" + std::string(kSwitchedOn) + work + "\r\n",
          "DEBUG   Work file published as " + output}) {
        const size_t at = LogText.find(text, from);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << text << "\n" << LogText;
        from = at + text.size();
    }
}

// The user's own database keeps its write mode, whichever it is.
TEST_F(WriteModeTest, InPlaceTheDatabaseKeepsItsWriteMode) {
    Settings.UpgradeDbs = false;
    for (const bool forced : {true, false}) {
        SCOPED_TRACE(forced ? "forced writes on" : "forced writes off");
        ScriptSteps.clear();
        const std::string database = Dir.File(forced ? "SINC_fb5.fdb" : "ASSINC_fb5.fdb");
        test::RestoreLegacyToTarget(Legacy(forced ? "SINC.FDB" : "ASSINC.FDB"), database);
        if (!forced) SetWriteMode(database, "async");
        ASSERT_EQ(ForcedWrites(database), forced);

        const auto job = Run("", database);
        ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;
        ASSERT_EQ(ScriptSteps.size(), GetSystemScripts(Settings).size());
        for (size_t i = 0; i < ScriptSteps.size(); ++i) EXPECT_EQ(ScriptSteps[i], forced) << "script " << i + 1;
        EXPECT_EQ(ForcedWrites(database), forced);
        EXPECT_FALSE(Logged("gravação forçada")) << LogText;
        EXPECT_FALSE(Logged(" -write ")) << LogText;
    }
}

// Whatever keeps the work file after the restore, it is kept with forced
// writes on again.
TEST_F(WriteModeTest, AKeptWorkFileHasForcedWritesAgain) {
    struct Case {
        const char* name;
        // The data cannot be verified (no scripts convert the function a
        // computed column calls), or a fault cuts the job off before the scripts.
        bool verificationFails;
        const char* keptMessage;
    };
    for (const Case& c : {Case{"ERP", true, "Banco com diferenças mantido em: "},
                          Case{"FALHA", false, "Banco incompleto mantido em: "}}) {
        SCOPED_TRACE(c.name);
        const std::string legacy = c.verificationFails ? Legacy(std::string(c.name) + ".FDB", {"erp.sql"})
                                                       : Legacy(std::string(c.name) + ".FDB");
        const std::string output = Dir.File(std::string(c.name) + "_fb5.fdb");
        const std::string work = TMigrator::WorkDatabaseName(output);
        test::WriteFileBytes(output, "saída anterior");
        Settings.Recompile = !c.verificationFails;
        // Whether the work file had forced writes when the job went wrong.
        std::optional<bool> forcedWhenItFailed;
        const auto job = Run(legacy, output, [&](TWriteModeMigrator& migrator) {
            migrator.AfterVerification = [&](TMigrator& m) { forcedWhenItFailed = ForcedWrites(m.TargetDatabase); };
            migrator.BeforeScripts = [&](TMigrator& m) {
                forcedWhenItFailed = ForcedWrites(m.TargetDatabase);
                throw std::runtime_error("falha simulada antes dos scripts");
            };
        });
        EXPECT_EQ(job->StatusText(), "ERRO");
        ASSERT_EQ(job->KeptWorkFile, work) << JoinStrings(job->Errors, "\n") << LogText;
        EXPECT_EQ(ReadFileBytes(output), "saída anterior");
        EXPECT_EQ(forcedWhenItFailed, std::optional<bool>(false));
        EXPECT_TRUE(ForcedWrites(work));
        EXPECT_TRUE(Logged(std::string(c.name) + "_fb5.fdb" + kSwitchedOff)) << LogText;
        const size_t on = LogText.find(std::string(c.name) + "_fb5.fdb" + kSwitchedOn + work + "\r\n");
        const size_t kept = LogText.find(c.keptMessage + work);
        ASSERT_NE(on, std::string::npos) << LogText;
        ASSERT_NE(kept, std::string::npos) << LogText;
        EXPECT_LT(on, kept);
    }
}

// A database without forced writes is never published: when they cannot be
// switched on again, the job fails naming the file and gfix's message, and
// the work file is kept.
TEST_F(WriteModeTest, ADatabaseWhoseForcedWritesCannotBeSwitchedOnAgainIsNotPublished) {
    Settings.Recompile = false;
    const std::string output = Dir.File("ESTOQUE_fb5.fdb");
    const std::string work = TMigrator::WorkDatabaseName(output);
    test::WriteFileBytes(output, "saída anterior");
    const auto job = Run(Legacy("ESTOQUE.FDB"), output, [&](TWriteModeMigrator& migrator) {
        // Once the data are verified, the work file is no database gfix can open.
        migrator.AfterVerification = [&](TMigrator& m) {
            fs::rename(m.TargetDatabase, Dir.File("verificado.fdb"));
            test::WriteFileBytes(m.TargetDatabase, "não é um banco");
        };
    });
    EXPECT_EQ(job->StatusText(), "ERRO");
    EXPECT_TRUE(job->Verification.Ran);
    EXPECT_FALSE(job->Verification.Failed);
    const std::string prefix = "não foi possível religar a gravação forçada (forced writes) no banco " + work + ": ";
    const auto error = std::find_if(job->Errors.begin(), job->Errors.end(),
                                    [&](const std::string& e) { return e.starts_with(prefix); });
    ASSERT_NE(error, job->Errors.end()) << JoinStrings(job->Errors, "\n");
    EXPECT_TRUE(error->ends_with("; sem ela o banco não é publicado")) << *error;
    // gfix's own message follows, naming the file too.
    EXPECT_NE(error->find(work, prefix.size()), std::string::npos) << *error;
    EXPECT_EQ(std::count_if(job->Errors.begin(), job->Errors.end(),
                            [&](const std::string& e) { return e.find("gravação forçada") != std::string::npos; }),
              1);
    EXPECT_EQ(ReadFileBytes(output), "saída anterior");
    EXPECT_EQ(job->KeptWorkFile, work);
    EXPECT_TRUE(Logged("ESTOQUE_fb5.fdb: Banco incompleto mantido em: " + work)) << LogText;
    EXPECT_FALSE(Logged("Work file published")) << LogText;
    // The database the job verified is whole, still without forced writes.
    EXPECT_FALSE(ForcedWrites(Dir.File("verificado.fdb")));
}

// A check works on its own copy, deleted at the end: forced writes go off
// there and nothing is left behind.
TEST_F(WriteModeTest, ACheckRunWorksWithoutForcedWritesAndLeavesNothingBehind) {
    const std::string legacy = Legacy("ANALISE.FDB");
    const std::string output = Dir.File("ANALISE_fb5.fdb");
    const auto job = Run(legacy, output, [](TWriteModeMigrator& migrator) { migrator.CheckOnly = true; });
    EXPECT_EQ(job->StatusText(), "ANÁLISE OK") << JoinStrings(job->Errors, "\n") << LogText;
    ASSERT_FALSE(ScriptSteps.empty());
    for (size_t i = 0; i < ScriptSteps.size(); ++i) EXPECT_FALSE(ScriptSteps[i]) << "script " << i + 1;
    EXPECT_TRUE(WorkDatabase.starts_with(Jobs.Path())) << WorkDatabase;
    EXPECT_FALSE(fs::exists(WorkDatabase));
    EXPECT_TRUE(Logged("ANALISE.FDB" + std::string(kSwitchedOff))) << LogText;
    EXPECT_FALSE(Logged(kSwitchedOn)) << LogText;
    EXPECT_TRUE(HeaderHasForcedWrites(job->HeaderText)) << job->HeaderText;
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(fs::exists(TMigrator::WorkDatabaseName(output)));
    for (const auto& entry : fs::recursive_directory_iterator(Jobs.Path())) {
        EXPECT_NE(entry.path().extension(), ".fdb") << entry.path();
    }
}

}  // namespace
}  // namespace vellup
