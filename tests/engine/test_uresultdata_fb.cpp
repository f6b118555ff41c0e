// The per-object result and the summary read as data, against the real
// target isql: odd names, multi-line results, and the same rows as the text.
#include <gtest/gtest.h>

#include <filesystem>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "firebird/ufirebird.h"
#include "scripts/usqlscripts.h"
#include "support/ufirebirdenv.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;
using test::TTempDir;

// Each test sets Settings first and then calls Migrate, which builds the migrator from them. The
// job comes back as the return value, while the log text and the path of the new database are left
// in members for the checks.
class ResultDataTest : public ::testing::Test {
protected:
    void SetUp() override {
        Base = test::FirebirdBaseFolder();
        // A fatal failure in SetUp keeps the test body from running, so without a Firebird folder
        // no migration is tried.
        ASSERT_FALSE(Base.empty());
        Settings.UpgradeDbs = true;
        Settings.Recompile = true;
    }

    // Creates the legacy database from the fixtures, finds both installations and runs a complete
    // migration. The log, the runner and the migrator live just for this call; the databases stay
    // in Dir until the test ends.
    std::unique_ptr<TJobResult> Migrate(const std::string& name, const TStringList& fixtures, int dialect) {
        const std::string legacy = Dir.File(name + ".FDB");
        test::CreateLegacyDatabase(legacy, "WIN1252", fixtures, dialect);
        Output = Dir.File(name + "_fb5.fdb");
        fs::create_directories(Jobs.Path());
        std::unique_ptr<TFirebirdInstall> sourceInstall, targetInstall;
        LocateFirebird(Base, Settings.VersionOutKey(), sourceInstall, targetInstall);
        TMigLog log(Dir.File("migra.log"), Settings.Debug);
        TProcessRunner runner;
        TMigrator migrator(Settings, *sourceInstall, *targetInstall, log, runner, Jobs.Path());
        auto job = migrator.Migrate(legacy, Output);
        // The log is read while it is still open, so its entries must already have reached the
        // file.
        LogText = test::ReadFileBytes(Dir.File("migra.log"));
        return job;
    }

    // The pointer leads into the given data and is good as long as the job that owns them. A
    // missing object gives null, which callers must test before they use it.
    static const TObjectResult* Find(const TResultData& data, const std::string& type, const std::string& name) {
        for (const TObjectResult& object : data.Objects) {
            if (object.Type == type && object.Name == name) return &object;
        }
        return nullptr;
    }

    // The rows of the detailed result text: the lines after the heading's "=" line.
    static TStringList DetailRows(const std::string& detail) {
        // Nothing is taken until the line of equals signs has passed, so the column titles do not
        // count as a row. Blank lines are skipped. A heading, its rule and one SP line give one
        // row.
        TStringList rows;
        bool body = false;
        for (const std::string& line : SplitLines(detail)) {
            if (line.starts_with("====")) {
                body = true;
            } else if (body && !Trim(line).empty()) {
                rows.push_back(line);
            }
        }
        return rows;
    }

    std::string Base;
    TTempDir Dir;
    TTempDir Jobs;
    TSettings Settings;
    std::string Output;
    std::string LogText;
};

TEST_F(ResultDataTest, OddNamesAndMultiLineResultsComeBackExactly) {
    // The names and messages hold accented letters and are compared with UTF-8 literals, though
    // the database itself is WIN1252.
    Settings.CharsetIsql = "UTF8";
    Settings.Debug = true;  // the work tables stay, to compare with
    const auto job = Migrate("ESTRANHO", {"odd_names.sql"}, 3);
    // The job fails because two of the procedures do not compile, yet its rows must still be read:
    // Read tells about the report, not about the migration.
    ASSERT_FALSE(job->Success);
    const TResultData& data = job->ResultData;
    ASSERT_TRUE(data.Read) << LogText;
    ASSERT_EQ(data.Objects.size(), 3u);

    const TObjectResult* quoted = Find(data, "SP", "SP Ação; \"x\" 'q'");
    const TObjectResult* blanks = Find(data, "SP", "sp com espaços");
    const TObjectResult* backslash = Find(data, "SP", "SP\\barra");
    // The pointers, and further down the optional results, are asserted before they are
    // dereferenced, so a missing row ends the test with the report text instead of a crash.
    ASSERT_TRUE(quoted && blanks && backslash) << job->DetailedResult;
    EXPECT_FALSE(quoted->Compiled);
    EXPECT_FALSE(backslash->Compiled);
    EXPECT_TRUE(blanks->Compiled);
    ASSERT_TRUE(quoted->Result && blanks->Result && backslash->Result);
    EXPECT_TRUE(quoted->Result->starts_with("#ERRO#")) << *quoted->Result;
    EXPECT_NE(quoted->Result->find("Token unknown"), std::string::npos) << *quoted->Result;
    EXPECT_NE(quoted->Result->find('\n'), std::string::npos) << "line breaks kept";
    EXPECT_TRUE(blanks->Result->starts_with("OK"));

    // Each whole text is the one stored in the database, and the text report
    // shows it with its line feeds as blanks.
    for (const TObjectResult* object : {quoted, blanks, backslash}) {
        // Asks the database for the length of the stored text and the place of its first line
        // feed, not for the text. Both count characters, hence CodePointCount and not the byte
        // size. Quotes in the name are doubled because it goes into an SQL literal.
        const std::string stored =
            test::TargetSql(Output,
                            "select char_length(resultado) as tamanho, position(ascii_char(10) in resultado) as quebra "
                            "from xolt_objetos where tipo = 'SP' and nome = '" +
                                ReplaceAll(object->Name, "'", "''") + "';");
        EXPECT_EQ(test::ListValue(stored, "TAMANHO"), std::to_string(CodePointCount(*object->Result))) << stored;
        // SQL positions start at 1 and 0 means not found. For a first line of 25 characters, such
        // as "#ERRO#: Dynamic SQL Error", the line feed is at 26, which is the count before it
        // plus one.
        EXPECT_EQ(test::ListValue(stored, "QUEBRA"),
                  std::to_string(object->Result->find('\n') == std::string::npos
                                     ? 0
                                     : CodePointCount(object->Result->substr(0, object->Result->find('\n'))) + 1));
        EXPECT_NE(job->DetailedResult.find(ReplaceAll(*object->Result, "\n", " ")), std::string::npos)
            << *object->Result;
    }

    const TResultSummary& summary = data.Summary;
    EXPECT_EQ(summary.Tables, 1);
    // The last number is the one that drops to 1, as one of the three procedures compiles. This
    // agrees with the two failed objects below.
    EXPECT_EQ(summary.Procedures, (TBalance{3, 3, 1, false}));
    // Nothing to compare counts as balanced.
    EXPECT_EQ(summary.Views, (TBalance{0, 0, 0, true}));
    EXPECT_EQ(summary.ObjectsFailed, 2);
    EXPECT_EQ(summary.ObjectsNeedingTreatment, 2);
    EXPECT_EQ(summary.Findings, (TStringList{"ERRO COMPILACAO"}));
    EXPECT_EQ(summary.ObjectsTreatedAutomatically, 0);
    EXPECT_TRUE(summary.TypesTreatedAutomatically.empty());
}

TEST_F(ResultDataTest, RowsFollowTheDetailedResultAndTheSummaryCountersMatchItsText) {
    Settings.UpgradeDialect = true;
    const auto job = Migrate(
        "LOJA", {"tables.sql", "udf.sql", "procedures.sql", "grants.sql", "objects.sql", "migration.sql", "data.sql"},
        1);
    ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;
    const TResultData& data = job->ResultData;
    ASSERT_TRUE(data.Read) << LogText;

    // One row per line of the text, in its order, with the same name and outcome.
    const TStringList rows = DetailRows(job->DetailedResult);
    // The loop below pairs rows and objects by index, so the sizes have to agree before it starts.
    ASSERT_EQ(rows.size(), data.Objects.size()) << job->DetailedResult;
    bool anyFlag = false;
    for (size_t i = 0; i < rows.size(); ++i) {
        const TObjectResult& object = data.Objects[i];
        EXPECT_TRUE(rows[i].starts_with(object.Type + " ")) << rows[i];
        EXPECT_NE(rows[i].find(" " + object.Name + " "), std::string::npos) << rows[i];
        // The blanks around the word make it match a whole column and not a part of a name.
        EXPECT_NE(rows[i].find(object.Compiled ? " TRUE " : " FALSE "), std::string::npos) << rows[i];
        anyFlag = anyFlag || object.SuspendWithoutReturn || object.ReservedWord || object.TimeZone;
        // The search for a second TRUE starts one character after the Compiled column's value. In
        // a row with TRUE for Compiled the first hit is that column itself, and any later one has
        // to come from a flag. So the text shows a TRUE there exactly when the object has at least
        // one flag set.
        EXPECT_EQ(rows[i].find(" TRUE ", rows[i].find(object.Compiled ? " TRUE " : " FALSE ") + 1) != std::string::npos,
                  object.SuspendWithoutReturn || object.TimeZone || object.ReservedWord || object.NativeUdf ||
                      object.ThirdPartyUdf || object.DialectIncompatibility)
            << rows[i];
    }
    // Without this the flag comparison could pass on rows that have no flag at all.
    EXPECT_TRUE(anyFlag);
    EXPECT_EQ(data.FailedCount(), 0);

    const TResultSummary& summary = data.Summary;
    EXPECT_EQ(summary.Grants, (TBalance{6, 6, 6, true}));
    EXPECT_EQ(summary.ColumnDefaults, (TBalance{0, 4, 4, true}));
    EXPECT_EQ(summary.ObjectsFailed, 0);
    EXPECT_EQ(summary.ColumnsNamedLocal, 1);
    ASSERT_EQ(summary.ColumnsNamedLocalList.size(), 1u);
    EXPECT_NE(job->Summary.find(summary.ColumnsNamedLocalList[0]), std::string::npos);
    for (const char* finding : {"SUSPEND SEM RETORNO", "PALAVRA RESERVADA", "TIMEZONE"}) {
        EXPECT_NE(std::find(summary.Findings.begin(), summary.Findings.end(), finding), summary.Findings.end())
            << finding;
    }
    // An object whose flags are just NativeUdf or ThirdPartyUdf is not counted as treated, so
    // those two are left out of the condition on purpose.
    EXPECT_EQ(summary.ObjectsTreatedAutomatically,
              std::count_if(data.Objects.begin(), data.Objects.end(), [](const TObjectResult& object) {
                  return object.SuspendWithoutReturn || object.ReservedWord || object.TimeZone ||
                         object.DialectIncompatibility;
              }));
    // These balances are checked by rule and not by number, so added fixtures do not break them.
    // Grants and column defaults have exact numbers above.
    for (const TBalance* balance : {&summary.Procedures, &summary.Triggers, &summary.Functions, &summary.Views,
                                    &summary.PackageHeaders, &summary.PackageBodies, &summary.ComputedColumns}) {
        EXPECT_TRUE(balance->Balanced);
        EXPECT_EQ(balance->Total, balance->Ok);
    }
    // Balances of zero would satisfy the loop as well; this shows that there was something to
    // compare.
    EXPECT_GT(summary.Procedures.Total, 0);
}

TEST_F(ResultDataTest, AJobWithoutMigrationSchemaHasNoRowsAndSaysWhy) {
    // An unknown script charset makes the schema script fail, and every
    // report after it.
    Settings.CharsetScripts = "NAO_EXISTE";
    // The migration still returns a job. With the schema missing there are no rows to read, so the
    // data stay unread and empty, and the reason is found in the log.
    const auto job = Migrate("SEMESQUEMA", {"tables.sql"}, 1);
    EXPECT_FALSE(job->Success);
    EXPECT_FALSE(job->ResultData.Read);
    EXPECT_TRUE(job->ResultData.Objects.empty());
    EXPECT_NE(LogText.find("resultado por objeto não lido"), std::string::npos) << LogText;
}

}  // namespace
}  // namespace vellup
