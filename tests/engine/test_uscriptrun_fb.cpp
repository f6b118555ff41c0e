// The internal script sequence against the real target isql.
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
using test::ReadFileBytes;
using test::TTempDir;

class ScriptSequenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        Base = test::FirebirdBaseFolder();
        ASSERT_FALSE(Base.empty());
        Settings.UpgradeDbs = false;  // recompile the given database in place
        Settings.Debug = true;
    }

    // A legacy database restored into the target, as the backup/restore step leaves it.
    std::string Restored(const std::string& charset, const std::string& name = "BASE_fb5.fdb",
                         const TStringList& fixtures = {"tables.sql", "data.sql"}) {
        // The prefix keeps the legacy file apart from the restored one, as both are in the same
        // folder.
        const std::string legacy = Dir.File("legacy_" + name);
        test::CreateLegacyDatabase(legacy, charset, fixtures);
        const std::string target = Dir.File(name);
        test::RestoreLegacyToTarget(legacy, target);
        return target;
    }

    std::unique_ptr<TJobResult> Run(const std::string& source, const std::string& output,
                                    const std::function<void(TProcessRunner&, const std::string&)>& onStep = {}) {
        fs::create_directories(Jobs.Path());
        std::unique_ptr<TFirebirdInstall> sourceInstall, targetInstall;
        LocateFirebird(Base, Settings.VersionOutKey(), sourceInstall, targetInstall);
        TMigLog log(Dir.File("migra.log"), Settings.Debug);
        TProcessRunner runner;
        TMigrator migrator(Settings, *sourceInstall, *targetInstall, log, runner, Jobs.Path());
        migrator.ReadResultData = ReadResultData;
        migrator.OnStep = [&](const std::string& title, int, int) {
            Titles.push_back(title);
            if (onStep) onStep(runner, title);
        };
        auto job = migrator.Migrate(source, output);
        LogText = ReadFileBytes(Dir.File("migra.log"));
        return job;
    }

    TStringList Folders() {
        TStringList names;
        for (const auto& entry : fs::directory_iterator(Jobs.Path())) {
            // The queries that choose the connection character set, read the
            // types and those of the verifications (the privileges, the data),
            // apart from the numbered ones.
            const std::string name = entry.path().filename().string();
            if (name != "charset" && name != "tipos" && name != "verificacao") names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    bool Logged(const std::string& text) const { return LogText.find(text) != std::string::npos; }

    std::string Base;
    TTempDir Dir;
    TTempDir Jobs;
    TSettings Settings;
    bool ReadResultData = true;
    TStringList Titles;
    std::string LogText;
};

TEST_F(ScriptSequenceTest, AWholeJobRunsEveryScriptInOrderInItsOwnFolder) {
    const std::string legacy = Dir.File("LOJA.FDB");
    test::CreateLegacyDatabase(legacy, "WIN1252", {"tables.sql", "udf.sql", "data.sql"});
    Settings.UpgradeDbs = true;
    Settings.Debug = false;
    const auto job = Run(legacy, Dir.File("LOJA_fb5.fdb"));
    EXPECT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;
    EXPECT_GT(job->RecompileSeconds, 0.0);

    const TSystemScripts scripts = GetSystemScripts(Settings);
    ASSERT_EQ(scripts.size(), 13u);
    TStringList expectedTitles{"Backup e restauração"};
    TStringList expectedFolders;
    size_t from = LogText.find("INFO    LOJA_fb5.fdb: executando os scripts de migração internos\r\n");
    ASSERT_NE(from, std::string::npos) << LogText;
    for (size_t i = 0; i < scripts.size(); ++i) {
        expectedTitles.push_back(scripts[i].Title);
        char folder[32];
        std::snprintf(folder, sizeof folder, "%.4zu", i + 1);
        expectedFolders.push_back(folder);
        EXPECT_TRUE(fs::exists(Jobs.Path() + "/" + folder + "/" + scripts[i].FileName)) << folder;
        const std::string line = "INFO    LOJA_fb5.fdb: " + scripts[i].Title + " (" + scripts[i].FileName + ")\r\n";
        const size_t at = LogText.find(line, from);
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << LogText;
        from = at;
    }
    // The data are verified after the scripts.
    expectedTitles.push_back(kVerifyStepTitle);
    EXPECT_EQ(Titles, expectedTitles);
    EXPECT_EQ(Folders(), expectedFolders);
    // The privileges read before and after the scripts, and the data verification's queries.
    for (const char* file : {"permissoes_antes.sql", "permissoes_depois.sql", "dados_origem.sql"}) {
        EXPECT_TRUE(fs::exists(Jobs.Path() + "/verificacao/" + file)) << file;
    }
    EXPECT_TRUE(fs::exists(Jobs.Path() + "/charset/padrao.sql"));
    EXPECT_TRUE(Logged("INFO    Resultado detalhado:\r\n"));
    EXPECT_TRUE(Logged("INFO    Resumo da migração:\r\n"));
    // The recompiled code is read by the run that reads the per-object
    // result: no isql of its own after the recompilation.
    EXPECT_TRUE(job->CodeProof.Ran);
    EXPECT_GT(job->CodeProof.Objects, 0);
    EXPECT_FALSE(fs::exists(Jobs.Path() + "/0009/prova_codigo.sys"));
    EXPECT_NE(ReadFileBytes(Jobs.Path() + "/0012/resultado.sys").find("from xolt_objetos o\n where o.resultado"),
              std::string::npos);
    EXPECT_TRUE(Logged("INFO    Código verificado: " + std::to_string(job->CodeProof.Objects) +
                       " objetos, texto idêntico ao pretendido\r\n"))
        << LogText;
}

TEST_F(ScriptSequenceTest, WithoutTheResultReadTheProofReadsTheRecompiledCodeOnItsOwn) {
    const std::string target = Restored("WIN1252", "PROVA_fb5.fdb", {"tables.sql", "procedures.sql", "data.sql"});
    ReadResultData = false;
    const auto job = Run(target, target);
    EXPECT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;
    EXPECT_FALSE(job->ResultData.Read);
    EXPECT_TRUE(job->CodeProof.Ran);
    EXPECT_GT(job->CodeProof.Objects, 0);
    EXPECT_EQ(job->CodeProof.Differences, TStringList{});
    EXPECT_TRUE(fs::exists(Jobs.Path() + "/0009/prova_codigo.sys"));
    EXPECT_FALSE(fs::exists(Jobs.Path() + "/0012/resultado.sys"));
    EXPECT_TRUE(Logged("Código verificado: " + std::to_string(job->CodeProof.Objects) + " objetos")) << LogText;
}

TEST_F(ScriptSequenceTest, AWholeMigrationLeavesEveryObjectWorkingAsBefore) {
    const std::string legacy = Dir.File("OBJETOS.FDB");
    test::CreateLegacyDatabase(legacy, "WIN1252",
                               {"tables.sql", "udf.sql", "procedures.sql", "grants.sql", "objects.sql", "data.sql"});
    // Debug stays on here, so the table of objects queried below is still in the database.
    Settings.UpgradeDbs = true;
    const std::string output = Dir.File("OBJETOS_fb5.fdb");
    const auto job = Run(legacy, output);
    ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;
    test::ExpectSameObjectValues(legacy, output, true);
    // A null result counts as a failure too, since an object that was not reached has no text to
    // compare.
    const std::string results = test::TargetSql(
        output, "select count(*) as falhas from xolt_objetos where resultado is null or resultado not starting 'OK';");
    EXPECT_EQ(test::ListValue(results, "FALHAS"), "0");
}

TEST_F(ScriptSequenceTest, CharsetDetectionReadsEveryKindOfDatabase) {
    struct Case {
        std::string charset;
        std::string charsetIsql, charsetScripts;
        std::string expectedLine;
        std::string warning;
    };
    // The character set in the log is that of the metadata, UTF8 whatever the database's own
    // default. The warning compares the isql setting with that default instead. In the NONE case
    // the value is configured, and the line break in the expected text rules out the "from
    // metadata" ending.
    const Case cases[] = {
        {"WIN1252", "", "", "CHARSET UTF8, COLLATE UTF8 (from metadata)", ""},
        {"UTF8", "win1252", "", "CHARSET UTF8, COLLATE UTF8 (from metadata)",
         "WARNING charset_isql (win1252) differs from the database default charset (UTF8)"},
        {"NONE", "", "UTF8", "CHARSET UTF8, COLLATE UTF8\r\n", ""},
        {"WIN1252", "WIN1252", "", "CHARSET UTF8, COLLATE UTF8 (from metadata)", ""},
    };
    int n = 0;
    for (const Case& c : cases) {
        Settings.CharsetIsql = c.charsetIsql;
        Settings.CharsetScripts = c.charsetScripts;
        // Each case gets a file name of its own, db1.fdb, db2.fdb and so on, as the databases of
        // earlier cases are still in the folder.
        const std::string database = Restored(c.charset, "db" + std::to_string(++n) + ".fdb");
        const auto job = Run("", database);
        EXPECT_TRUE(job->Success) << c.charset << ": " << JoinStrings(job->Errors, "\n") << LogText;
        EXPECT_TRUE(Logged("INFO    " + c.expectedLine)) << c.charset << "\n" << LogText;
        // Fails both when an expected warning is missing and when one shows up unasked.
        EXPECT_EQ(Logged("WARNING charset_isql"), !c.warning.empty()) << LogText;
        if (!c.warning.empty()) {
            EXPECT_TRUE(Logged(c.warning)) << LogText;
        }
    }
}

TEST_F(ScriptSequenceTest, RealIsqlWarningsPassAndFailedStatementsFail) {
    const std::string database = Restored("WIN1252");
    // Dialect 1 warns that DATE now means TIMESTAMP; the second script also has a failing statement.
    const TCommandOutcome warned = test::RunTargetScript(database, "create table t1 (d date);\ncommit;\n");
    // Makes sure that isql did warn; without a warning the next check would pass for empty error
    // output and prove nothing.
    ASSERT_TRUE(ContainsText(warned.ErrorOutput, "warning")) << warned.ErrorOutput;
    EXPECT_TRUE(IsqlOutputOk(warned));
    const TCommandOutcome failed =
        test::RunTargetScript(database, "create table t2 (d date);\ninsert into no_such_table values (1);\ncommit;\n");
    ASSERT_TRUE(ContainsText(failed.ErrorOutput, "warning")) << failed.ErrorOutput;
    // Warning and failure have to be present together, as the point is that the failure wins.
    ASSERT_TRUE(ContainsText(failed.ErrorOutput, "Statement failed")) << failed.ErrorOutput;
    EXPECT_FALSE(IsqlOutputOk(failed));
}

TEST_F(ScriptSequenceTest, OneFailingScriptAddsOneErrorBlockAndTheRestStillRun) {
    // The clean-up of standard external functions fails: a check constraint
    // still uses LOG10, whose declaration is to go; it names the constraint.
    // ASCII_VAL, used by another check constraint, keeps a function of its name.
    const auto job = Run("", Restored("UTF8", "BASE_fb5.fdb", {"tables.sql", "data.sql", "udf_in_check.sql"}));
    EXPECT_FALSE(job->Success);
    // One error block for the script; the function left as a placeholder
    // fails, named with the constraint that calls it; every other object
    // compiles.
    ASSERT_EQ(job->Errors.size(), 2u) << JoinStrings(job->Errors, "\n");
    EXPECT_EQ(job->Errors[1],
              "1 objeto(s) com erro de compilação no Firebird 5.0:\r\n  FN LOG10: declaração "
              "provisória de ib_udf não removida; chamada por: CHECK CK_CLIENTE_TAMANHO (CLIENTE)");
    EXPECT_EQ(job->Errors[0].rfind("### Eliminando funções UDF nativas desnecessárias:\r\n", 0), 0u) << job->Errors[0];
    EXPECT_NE(job->Errors[0].find("LOG10"), std::string::npos) << job->Errors[0];
    EXPECT_NE(job->Errors[0].find("CHECK CK_CLIENTE_TAMANHO (CLIENTE)"), std::string::npos) << job->Errors[0];
    EXPECT_EQ(job->Errors[0].find("ASCII_VAL"), std::string::npos) << job->Errors[0];
    EXPECT_EQ(Folders().size(), 12u);
    EXPECT_TRUE(Logged("ERROR   BASE_fb5.fdb: a etapa \"Eliminando funções UDF nativas desnecessárias\" falhou\r\n"));
}

TEST_F(ScriptSequenceTest, AFailedSchemaScriptMakesTheScriptsThatNeedItFailToo) {
    // The schema script puts this name into its column definitions, and the server does not know
    // it. The failure is thus the first one in the list, with those of dependent scripts after it.
    Settings.CharsetScripts = "NO_SUCH_CHARSET";
    const auto job = Run("", Restored("UTF8"));
    EXPECT_FALSE(job->Success);
    ASSERT_FALSE(job->Errors.empty());
    EXPECT_EQ(job->Errors[0].rfind("### Preparando a estrutura de migração:\r\n", 0), 0u) << job->Errors[0];
    EXPECT_EQ(Folders().size(), 12u) << "the sequence went on after the failure";
}

TEST_F(ScriptSequenceTest, WhenNothingWorksOnlyTheReportScriptsStayOutOfTheErrors) {
    const std::string notADatabase = Dir.File("texto.fdb");
    test::WriteFileBytes(notADatabase, "not a database");
    Settings.Debug = false;
    const auto job = Run("", notADatabase);
    EXPECT_FALSE(job->Success);
    // The privileges cannot be read either; every script adds its block.
    ASSERT_FALSE(job->Errors.empty());
    EXPECT_EQ(job->Errors[0].rfind("permissões do banco restaurado não lidas: ", 0), 0u) << job->Errors[0];
    TStringList titles;
    for (const std::string& error : job->Errors) {
        if (error.starts_with("### ")) titles.push_back(error.substr(4, error.find(":\r\n") - 4));
    }
    EXPECT_EQ(titles.size() + 1, job->Errors.size()) << JoinStrings(job->Errors, "\n");
    TStringList expected;
    for (const TSystemScript& script : GetSystemScripts(Settings)) {
        if (script.FileName != "s09.sys" && script.FileName != "s11.sys" && script.FileName != "s12.sys") {
            expected.push_back(script.Title);
        }
    }
    EXPECT_EQ(titles, expected);
    EXPECT_EQ(Folders().size(), 13u);
}

TEST_F(ScriptSequenceTest, AStopDuringAScriptEndsTheSequenceRightAfterIt) {
    const auto job = Run("", Restored("WIN1252"), [](TProcessRunner& runner, const std::string& title) {
        // Cancels when the fifth step is announced. Its folder is there and no later one is, so
        // the stop takes effect between two scripts.
        if (title == "Coletando as dependências") runner.Cancel();
    });
    EXPECT_TRUE(job->Cancelled);
    // The stop is the only error reported; the interrupted script adds no block of its own.
    EXPECT_EQ(job->Errors, TStringList{"Processo interrompido pelo usuário"});
    EXPECT_EQ(Folders(), (TStringList{"0001", "0002", "0003", "0004", "0005"}));
    EXPECT_EQ(Titles.back(), "Coletando as dependências");
    EXPECT_TRUE(fs::exists(Dir.File("BASE_fb5.fdb"))) << "a stop in place never deletes the database";
}

}  // namespace
}  // namespace vellup
