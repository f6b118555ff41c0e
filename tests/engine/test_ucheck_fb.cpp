// A check run predicts its migration: over every fixture of the suite, the
// check ("análise prévia") and the full migration of the same database come
// to the same verdict and name the same failing objects.
#include <gtest/gtest.h>

#include <algorithm>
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

struct TFixtureCase {
    const char* Name;
    TStringList Fixtures;
    int Dialect;
    const char* Charset;
    const char* Backup = nullptr;  // instead of fixtures: a genuine 2.5.9 backup of the fixtures folder
};

// Every fixture file of tests/firebird/fixtures at least once, in databases
// as the other tests build them.
const TFixtureCase kCases[] = {
    {"Loja",
     {"tables.sql", "udf.sql", "procedures.sql", "grants.sql", "grants_views.sql", "objects.sql", "migration.sql",
      "data.sql"},
     1,
     "WIN1252"},
    {"Incompativel", {"tables.sql", "udf.sql", "grants.sql", "incompatible.sql", "data.sql"}, 1, "WIN1252"},
    {"Dependencias", {"tables.sql", "chain.sql", "dependencies.sql", "identification.sql"}, 1, "WIN1252"},
    {"Udfs", {"tables.sql", "udf.sql", "udf_conversion.sql", "udf_mixed.sql", "data.sql"}, 1, "WIN1252"},
    {"UdfNaCheck", {"tables.sql", "data.sql", "udf_in_check.sql"}, 1, "UTF8"},
    {"BibliotecaUdf", {"udf_library.sql"}, 1, "WIN1252"},
    {"Erp", {"erp.sql"}, 1, "WIN1252"},
    {"Verificacao", {"tables.sql", "data.sql", "verify.sql"}, 1, "WIN1252"},
    {"Dialeto3", {"verify.sql", "dialect3.sql"}, 3, "WIN1252"},
    {"PermissoesDialeto3", {"grants_cases.sql", "grants_views_quoted.sql"}, 3, "WIN1252"},
    {"NomesEstranhos", {"odd_names.sql"}, 3, "UTF8"},
    {"Backup259", {}, 3, "", "gatilhos-em-tabelas-de-sistema-2.5.9.fbk"},
    {"ColunasCalculadas259", {}, 3, "", "colunas-calculadas-udf-2.5.9.fbk"},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in its
// messages; without it the parameter would show up as a dump of raw bytes.
void PrintTo(const TFixtureCase& c, std::ostream* out) {
    *out << c.Name;
}

class CheckAgreementTest : public ::testing::TestWithParam<TFixtureCase> {
protected:
    // A failed ASSERT here is fatal, so GoogleTest skips the test body when no Firebird base
    // folder is found. The settings are filled once and shared by both runs, so the two differ
    // only in CheckOnly, the output path and the log file.
    void SetUp() override {
        Base = test::FirebirdBaseFolder();
        ASSERT_FALSE(Base.empty());
        Settings.UpgradeDbs = true;
        Settings.UpgradeDialect = true;
        Settings.Recompile = true;
        Settings.VerifyData = true;
        Settings.Debug = false;
    }

    std::unique_ptr<TJobResult> Run(const std::string& source, const std::string& output, bool check) {
        return test::RunJob(Base, Settings, source, output, check, Dir.File(check ? "analise.log" : "migra.log"));
    }

    // Takes the list by value, so the job result keeps its own order.
    static TStringList Sorted(TStringList list) {
        std::sort(list.begin(), list.end());
        return list;
    }

    // The type goes in front of the name so that two objects of different types with the same name
    // stay distinct. The order of NotRestored is kept.
    static TStringList NotRestoredNames(const TJobResult& job) {
        TStringList names;
        for (const TObjectResult& object : job.NotRestored) names.push_back(object.Type + " " + object.Name);
        return names;
    }

    // The check's read of every table and the migration's verification name
    // the same tables that cannot be read.
    static TStringList UnreadableTables(const TJobResult& job) {
        // One error may span several lines, so each is split and only lines holding the marker are
        // kept. The whole line is kept, so the text after the marker must agree between the runs
        // too. The marker has to follow the wording of the messages, accents included.
        TStringList tables;
        for (const std::string& error : job.Errors) {
            for (const std::string& line : SplitLines(error)) {
                if (line.find(": não verificada: ") != std::string::npos) tables.push_back(line);
            }
        }
        return Sorted(tables);
    }

    // The privileges the check and the migration name as lost.
    static TStringList LostPrivileges(const TJobResult& job) {
        TStringList texts;
        for (const TPrivilege& privilege : job.Privileges.Lost) texts.push_back(LostPrivilegeText(privilege));
        return Sorted(texts);
    }

    std::string Base;
    // Holds the source database, the migrated output and both logs. GoogleTest creates a new
    // fixture object per case, so cases do not share it.
    TTempDir Dir;
    TSettings Settings;
};

TEST_P(CheckAgreementTest, TheCheckComesToTheMigrationsVerdictAndFailingObjects) {
    const TFixtureCase& c = GetParam();
    std::string source;
    if (c.Backup) {
        const std::string genuine = std::string(VELLUP_FIXTURES_DIR) + "/" + c.Backup;
        ASSERT_TRUE(fs::exists(genuine)) << genuine;
        source = Dir.File(std::string(c.Name) + ".FBK");
        fs::copy_file(genuine, source);
    } else {
        source = Dir.File(std::string(c.Name) + ".FDB");
        test::CreateLegacyDatabase(source, c.Charset, c.Fixtures, c.Dialect);
    }
    const auto check = Run(source, "", true);
    const auto migration = Run(source, Dir.File(std::string(c.Name) + "_fb5.fdb"), false);
    const std::string detail =
        "check:\n" + JoinStrings(check->Errors, "\n") + "\nmigration:\n" + JoinStrings(migration->Errors, "\n");
    EXPECT_EQ(check->Success, migration->Success) << detail;
    EXPECT_EQ(check->StatusText(), migration->Success ? "ANÁLISE OK" : "ANÁLISE COM ERROS") << detail;
    EXPECT_EQ(Sorted(check->FailedObjects), Sorted(migration->FailedObjects)) << detail;
    EXPECT_EQ(NotRestoredNames(*check), NotRestoredNames(*migration)) << detail;
    EXPECT_EQ(UnreadableTables(*check), UnreadableTables(*migration)) << detail;
    EXPECT_EQ(LostPrivileges(*check), LostPrivileges(*migration)) << detail;
    EXPECT_TRUE(check->Privileges.Ran) << detail;
}

INSTANTIATE_TEST_SUITE_P(EveryFixture, CheckAgreementTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TFixtureCase>& info) {
                             // The name becomes the test's suffix, as in ".../Loja", so each must
                             // be unique and use only characters GoogleTest accepts, which rules
                             // out spaces and hyphens.
                             return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace vellup
