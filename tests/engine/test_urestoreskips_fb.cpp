// Objects the target gbak leaves out of a restore, with a backup made by a
// genuine Firebird 2.5.9 whose database holds three triggers on system
// tables (kept among the test fixtures).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "engine/urestoreskips.h"
#include "firebird/ufirebird.h"
#include "support/ufirebirdenv.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TTempDir;

// The genuine 2.5.9 backup, copied where the target side sees it, or empty.
std::string Genuine25Backup(const TTempDir& dir) {
    const std::string source = std::string(VELLUP_FIXTURES_DIR) + "/gatilhos-em-tabelas-de-sistema-2.5.9.fbk";
    if (!fs::exists(source)) return {};
    const std::string copy = dir.File("GATILHOS.FBK");
    fs::copy_file(source, copy);
    return copy;
}

class RestoreSkipsTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        Base = test::FirebirdBaseFolder();
        ASSERT_FALSE(Base.empty());
        Settings.UpgradeDbs = true;
        Settings.UpgradeDialect = false;
        Settings.Recompile = true;
        Settings.Debug = false;
    }

    std::unique_ptr<TJobResult> Run(const std::string& source, const std::string& output, bool check) {
        auto job = test::RunJob(Base, Settings, source, output, check, Dir.File("migra.log"));
        LogText = ReadFileBytes(Dir.File("migra.log"));
        return job;
    }

    std::string Base;
    TTempDir Dir;
    TSettings Settings;
    std::string LogText;
};

// Where the source database would have to hold them itself, the legacy side
// of the test environment (Firebird 3.0) refuses to make them: "no permission
// for ALTER access to TABLE RDB$RELATIONS". The backup of a genuine 2.5.9 is
// the only source there is.
TEST_P(RestoreSkipsTest, TriggersOnSystemTablesAreNamedAsObjectsNotRestored) {
    const bool check = GetParam();
    const std::string backup = Genuine25Backup(Dir);
    ASSERT_FALSE(backup.empty()) << "the genuine 2.5.9 backup is missing from the fixtures";
    const std::string output = Dir.File("GATILHOS_fb5.fdb");
    const auto job = Run(backup, output, check);
    EXPECT_EQ(job->StatusText(), check ? "ANÁLISE COM ERROS" : "ERRO") << JoinStrings(job->Errors, "\n") << LogText;
    const TStringList expected = {"VERSAO_RELACOES", "VERSAO_PROCEDURES", "AUDITORIA_CAMPOS"};
    ASSERT_EQ(job->NotRestored.size(), expected.size()) << LogText;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(job->NotRestored[i].Name, expected[i]);
        const std::string error = "TR " + expected[i] + ": " + kTriggerOnSystemTableText;
        EXPECT_NE(std::find(job->Errors.begin(), job->Errors.end(), error), job->Errors.end())
            << error << "\n"
            << JoinStrings(job->Errors, "\n");
        EXPECT_NE(LogText.find("ERROR   " + job->DatabaseName + ": " + error), std::string::npos) << LogText;
    }
    // In the per-object result with the rest, failed; the trigger on a user table compiled.
    ASSERT_TRUE(job->ResultData.Read) << LogText;
    int notRestored = 0;
    bool userTrigger = false;
    for (const TObjectResult& object : job->ResultData.Objects) {
        if (object.Result && object.Result->starts_with("não restaurado")) {
            ++notRestored;
            EXPECT_FALSE(object.Compiled);
        }
        if (object.Name == "CLIENTE_BI") userTrigger = object.Compiled;
    }
    EXPECT_EQ(notRestored, 3);
    EXPECT_TRUE(userTrigger);
    if (check) {
        EXPECT_FALSE(fs::exists(output));
        EXPECT_TRUE(job->PendingScript.empty());
        return;
    }
    // Published: every step went through; the objects are listed, with what
    // the administrator needs to make them again.
    EXPECT_TRUE(fs::exists(output));
    ASSERT_EQ(job->PendingScript, Dir.File("GATILHOS_fb5_pendentes.sql"));
    const std::string script = ReadFileBytes(job->PendingScript);
    for (const std::string& name : expected) {
        EXPECT_NE(script.find("-- TR " + name + ": " + kTriggerOnSystemTableText), std::string::npos) << script;
    }
}

INSTANTIATE_TEST_SUITE_P(MigrationAndCheck, RestoreSkipsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Check") : std::string("Migration");
                         });

// A restore whose log names one more skipped trigger than the real gbak
// did: the legacy side of the test environment cannot hold a trigger on a
// system table, so an ordinary one stands in for it.
class TSkippingMigrator : public TMigrator {
public:
    using TMigrator::TMigrator;

protected:
    bool RunBackupRestore(TJobResult& job) override {
        const bool ok = TMigrator::RunBackupRestore(job);
        const std::string log = RemoveFileExtension(OutputDatabase) + "_rst.log";
        test::WriteFileBytes(log,
                             ReadFileBytes(log) + "gbak:Skipped trigger CLIENTE_BI on system table RDB$RELATIONS\n");
        return ok;
    }
};

// The original code of a trigger left out, read from what the job started
// from: the source database, or the metadata of a backup restored by the
// legacy gbak.
TEST(RestoreSkipsSourceTest, TheOriginalCodeOfATriggerLeftOutComesFromTheSourceDatabaseOrBackup) {
    const std::string base = test::FirebirdBaseFolder();
    ASSERT_FALSE(base.empty());
    TTempDir dir;
    const std::string legacy = dir.File("LOJA.FDB");
    test::CreateLegacyDatabase(legacy, "WIN1252", {"tables.sql", "udf.sql", "data.sql"});
    const std::string backup = Genuine25Backup(dir);
    ASSERT_FALSE(backup.empty());
    struct TSourceCase {
        std::string Source;
        std::string Output;
        TStringList Expected;
    };
    const TSourceCase cases[] = {
        {legacy,
         dir.File("LOJA_fb5.fdb"),
         {"-- TR CLIENTE_BI: não restaurado — trigger em tabela de sistema",
          "--   CREATE OR ALTER TRIGGER \"CLIENTE_BI\" FOR \"CLIENTE\"\n", "--   ACTIVE BEFORE INSERT POSITION 0\n",
          "--       new.nome = rtrim(ltrim(new.nome));\n"}},
        {backup,
         dir.File("GATILHOS_fb5.fdb"),
         {"--   CREATE OR ALTER TRIGGER \"CLIENTE_BI\" FOR \"CLIENTE\"\n",
          "--     if (new.id is null) then new.id = gen_id(gen_versao_metadados, 0) + 1000;\n"}},
    };
    TSettings settings;
    settings.UpgradeDbs = true;
    settings.UpgradeDialect = true;
    settings.Recompile = true;
    settings.Debug = false;
    std::unique_ptr<TFirebirdInstall> sourceInstall, targetInstall;
    LocateFirebird(base, settings.VersionOutKey(), sourceInstall, targetInstall);
    for (const TSourceCase& c : cases) {
        SCOPED_TRACE(c.Source);
        TMigLog log(dir.File("migra.log"), false);
        TProcessRunner runner;
        TTempDir jobs;
        TSkippingMigrator migrator(settings, *sourceInstall, *targetInstall, log, runner, jobs.Path());
        const auto job = migrator.Migrate(c.Source, c.Output);
        EXPECT_EQ(job->StatusText(), "ERRO");
        ASSERT_FALSE(job->NotRestored.empty());
        ASSERT_EQ(job->PendingScript, RemoveFileExtension(c.Output) + "_pendentes.sql")
            << ReadFileBytes(dir.File("migra.log"));
        const std::string script = ReadFileBytes(job->PendingScript);
        for (const std::string& expected : c.Expected) {
            EXPECT_NE(script.find(expected), std::string::npos) << expected << "\n" << script;
        }
    }
}

}  // namespace
}  // namespace vellup
