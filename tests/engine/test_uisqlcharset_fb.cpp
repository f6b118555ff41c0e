// Accented text in code through whole migrations with the real Firebird
// tools, one legacy database per default character set: the recompiled
// sources are the old ones, character for character, and the recompiled code
// returns and refuses what the old code did.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/uisqlcharset.h"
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
using test::WriteFileBytes;

// UTF-8 text of Latin-1 characters as WIN1252 bytes (the fixtures' accents
// all lie there).
std::string Latin1Bytes(std::string_view utf8) {
    std::string bytes;
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else {
            const auto next = static_cast<unsigned char>(utf8[++i]);
            bytes += static_cast<char>(((c & 0x03) << 6) | (next & 0x3F));
        }
    }
    return bytes;
}

// One legacy database and how its application talks to it.
struct TCharsetCase {
    std::string Name;
    std::string Charset;     // the database's default character set
    std::string Connection;  // the application's connection character set
    std::string Fixture;
    int Dialect = 3;
    std::string Table;    // the quoted or plain table the trigger guards
    std::string Trigger;  // as stored
    std::string StatusColumn;
    std::string Literal;    // what sp_texto returns
    std::string Forbidden;  // a status the trigger refuses, and one it takes
    std::string Allowed;
    std::string Message;  // the exception's text
};

void PrintTo(const TCharsetCase& c, std::ostream* out) {
    *out << c.Name;
}

class IsqlCharsetTest : public ::testing::TestWithParam<TCharsetCase> {
protected:
    void SetUp() override {
        Base = test::FirebirdBaseFolder();
        ASSERT_FALSE(Base.empty());
        Settings.UpgradeDbs = true;
        Settings.Recompile = true;
        Settings.Debug = false;
    }

    // Creates the legacy database through the case's connection character
    // set, the fixture's text written in it.
    std::string Legacy(const TCharsetCase& c) {
        const std::string path = Dir.File(c.Name + ".fdb");
        std::string text = ReadFileBytes(std::string(VELLUP_FIXTURES_DIR) + "/" + c.Fixture);
        if (c.Connection == "WIN1252") text = Latin1Bytes(text);
        const std::string script =
            "set sql dialect " + std::to_string(c.Dialect) + ";\nset names " + c.Connection + ";\ncreate database '" +
            path + "' user 'SYSDBA' page_size 8192 default character set " + c.Charset + ";\n" + text + "\n";
        WriteFileBytes(Dir.File(c.Name + ".sql"), script);
        TProcessRunner runner;
        TCommandOutcome outcome;
        runner.Run({{test::LegacyTool("isql"), "-q", "-i", Dir.File(c.Name + ".sql")}, ""}, "utf8", outcome);
        EXPECT_EQ(outcome.ExitCode, 0) << outcome.ErrorOutput;
        EXPECT_EQ(Trim(outcome.ErrorOutput), "");
        return path;
    }

    std::unique_ptr<TJobResult> Run(const std::string& source, const std::string& output) {
        fs::create_directories(Jobs.Path());
        std::unique_ptr<TFirebirdInstall> sourceInstall, targetInstall;
        LocateFirebird(Base, Settings.VersionOutKey(), sourceInstall, targetInstall);
        TMigLog log(Dir.File("migra.log"), Settings.Debug);
        TProcessRunner runner;
        TMigrator migrator(Settings, *sourceInstall, *targetInstall, log, runner, Jobs.Path());
        auto job = migrator.Migrate(source, output);
        LogText = ReadFileBytes(Dir.File("migra.log"));
        return job;
    }

    // A script through one side's isql with a connection character set; the
    // output decoded as that character set's code page reads it.
    static TCommandOutcome Sql(bool legacy, const std::string& database, const std::string& sql,
                               const std::string& connection) {
        TTempDir dir;
        WriteFileBytes(dir.File("q.sql"), connection == "WIN1252" ? Latin1Bytes(sql) : sql);
        TProcessRunner runner;
        TCommandOutcome outcome;
        const std::string isql = legacy ? test::LegacyTool("isql") : test::TargetTool("isql");
        runner.Run({{isql, "-q", "-ch", connection, "-i", dir.File("q.sql"), "-user", "SYSDBA", database}, ""},
                   CharsetToCodePage(connection), outcome);
        return outcome;
    }

    // The stored sources of the fixture's objects, each text between markers
    // so that nothing of isql's display is compared.
    static TStringList Sources(bool legacy, const std::string& database, const TCharsetCase& c) {
        const std::string text = Sql(legacy, database,
                                     "set list on;\n"
                                     "select '<<' || rdb$procedure_source || '>>' as s from rdb$procedures\n"
                                     " where rdb$procedure_name in ('SP_TEXTO', 'SP_CONTA_HISTORICO') order by 1;\n"
                                     "select '<<' || rdb$trigger_source || '>>' as s from rdb$triggers\n"
                                     " where rdb$trigger_name = '" +
                                         c.Trigger +
                                         "';\n"
                                         "select '<<' || rdb$view_source || '>>' as s from rdb$relations\n"
                                         " where rdb$relation_name = 'V_TEXTO';\n",
                                     "UTF8")
                                     .Output;
        TStringList sources;
        for (size_t at = text.find("<<"); at != std::string::npos; at = text.find("<<", at)) {
            const size_t end = text.find(">>", at);
            if (end == std::string::npos) break;
            sources.push_back(Trim(text.substr(at + 2, end - at - 2)));
            at = end;
        }
        return sources;
    }

    // What the procedure returns, read as the application reads it.
    static std::string Returned(bool legacy, const std::string& database, const TCharsetCase& c) {
        return test::ListValue(Sql(legacy, database, "set list on;\nselect texto from v_texto;\n", c.Connection).Output,
                               "TEXTO");
    }

    // The rows the trigger refuses, inserted as the application would; the
    // error output tells which were refused and with what message.
    static TCommandOutcome InsertRows(bool legacy, const std::string& database, const TCharsetCase& c) {
        std::string sql;
        for (const std::string& status : {c.Forbidden, c.Allowed}) {
            sql += "insert into " + c.Table + " (id, " + c.StatusColumn + ") values (7, '" + status + "');\n";
        }
        sql += "rollback;\n";
        return Sql(legacy, database, sql, c.Connection);
    }

    std::string Base;
    TTempDir Dir;
    TTempDir Jobs;
    TSettings Settings;
    std::string LogText;
};

size_t Count(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

TEST_P(IsqlCharsetTest, RecompiledCodeKeepsItsTextAndDoesWhatTheOldCodeDid) {
    const TCharsetCase& c = GetParam();
    const std::string source = Legacy(c);
    const std::string output = Dir.File(c.Name + "_fb5.fdb");
    Settings.UpgradeDialect = c.Dialect == 1;
    if (c.Charset == "NONE") {
        // Without the setting the program cannot know the bytes the old
        // literals wrote: refused before anything runs, and said why.
        const auto refused = Run(source, output);
        EXPECT_FALSE(refused->Success);
        EXPECT_EQ(refused->Errors, TStringList{kNoneCharsetMessage});
        EXPECT_NE(LogText.find("objetos com texto acentuado: "), std::string::npos) << LogText;
        EXPECT_EQ(LogText.find("Backup"), std::string::npos) << LogText;
        EXPECT_FALSE(fs::exists(output));
        Settings.CharsetIsql = c.Connection;
    }
    const auto job = Run(source, output);
    ASSERT_TRUE(job->Success) << JoinStrings(job->Errors, "\n") << LogText;
    const std::string reason = c.Charset == "NONE" ? "charset_isql" : "o padrão do banco";
    EXPECT_NE(LogText.find("conjunto de caracteres das conexões do isql com o novo banco: " +
                           (c.Charset == "NONE" ? c.Connection : c.Charset) + " (" + reason + ")"),
              std::string::npos)
        << LogText;

    // The proof ran over every recompiled object and found them identical.
    ASSERT_TRUE(job->CodeProof.Ran);
    EXPECT_GE(job->CodeProof.Objects, 4);
    EXPECT_EQ(job->CodeProof.Differences, TStringList{});
    EXPECT_NE(LogText.find("Código verificado: " + std::to_string(job->CodeProof.Objects) +
                           " objetos, texto idêntico ao pretendido"),
              std::string::npos);

    // The sources are the old ones, character for character.
    const TStringList before = Sources(true, source, c);
    const TStringList after = Sources(false, output, c);
    ASSERT_EQ(before.size(), 4u) << JoinStrings(before, "\n");
    EXPECT_EQ(after, before);
    EXPECT_NE(before[0].find(c.Literal), std::string::npos) << before[0];

    // The procedure returns the same text, the trigger refuses the same rows
    // with the same message.
    EXPECT_EQ(Returned(false, output, c), Returned(true, source, c));
    EXPECT_EQ(Returned(false, output, c), c.Literal);
    const TCommandOutcome oldRows = InsertRows(true, source, c);
    const TCommandOutcome newRows = InsertRows(false, output, c);
    EXPECT_EQ(Count(oldRows.ErrorOutput, "Statement failed"), 1u) << oldRows.ErrorOutput;
    EXPECT_EQ(Count(newRows.ErrorOutput, "Statement failed"), 1u) << newRows.ErrorOutput;
    EXPECT_EQ(Count(newRows.ErrorOutput, c.Message), 1u) << newRows.ErrorOutput;
    EXPECT_EQ(Count(oldRows.ErrorOutput, c.Message), 1u) << oldRows.ErrorOutput;

    // The names and texts reach the result rows, the result page and the
    // report intact.
    ASSERT_TRUE(job->ResultData.Read);
    bool triggerListed = false;
    for (const TObjectResult& object : job->ResultData.Objects) {
        if (object.Type == "TR" && object.Name == c.Trigger) triggerListed = object.Compiled;
    }
    EXPECT_TRUE(triggerListed) << job->DetailedResult;
    EXPECT_NE(JoinStrings(CompactResultPageLines(job.get(), ""), "\n").find(c.Trigger), std::string::npos);
    TReportRun run;
    run.Program = "vellup-cli";
    run.Databases.push_back({source, output, job.get(), "", ""});
    const auto document = nlohmann::json::parse(ReportJson(run));
    const auto& database = document["databases"][0];
    EXPECT_EQ(database["code_proof"]["objects"], job->CodeProof.Objects);
    EXPECT_EQ(database["code_proof"]["identical"], true);
    bool inReport = false;
    for (const auto& object : database["objects"]) inReport = inReport || object["name"] == c.Trigger;
    EXPECT_TRUE(inReport);
}

INSTANTIATE_TEST_SUITE_P(
    Charsets, IsqlCharsetTest,
    ::testing::Values(
        TCharsetCase{"win1252", "WIN1252", "UTF8", "charset_pt.sql", 3, "\"Histórico\"", "Histórico_BI", "\"Situação\"",
                     "Nota em digitação", "NÃO APROVADO", "NAO APROVADO", "Situação proibida: lançamento não aprovado"},
        TCharsetCase{"win1252_dialeto1", "WIN1252", "UTF8", "charset_pt_dialect1.sql", 1, "historico", "HISTORICO_BI",
                     "situacao", "Nota em digitação", "NÃO APROVADO", "NAO APROVADO",
                     "Situação proibida: lançamento não aprovado"},
        TCharsetCase{"win1251", "WIN1251", "UTF8", "charset_ru.sql", 3, "\"Журнал\"", "Журнал_BI", "\"Состояние\"",
                     "Черновик документа", "НЕ УТВЕРЖДЁН", "УТВЕРЖДЁН", "Состояние запрещено: не утверждено"},
        TCharsetCase{"utf8", "UTF8", "UTF8", "charset_utf8.sql", 3, "\"Histórico Ω\"", "Histórico_BI", "\"Situação\"",
                     "elaboração ✓ Черновик Ω", "ESTORNADO ✗", "ESTORNADO", "Situação proibida ✗ Состояние запрещено"},
        TCharsetCase{"none", "NONE", "WIN1252", "charset_pt.sql", 3, "\"Histórico\"", "Histórico_BI", "\"Situação\"",
                     "Nota em digitação", "NÃO APROVADO", "NAO APROVADO",
                     "Situação proibida: lançamento não aprovado"}),
    [](const ::testing::TestParamInfo<TCharsetCase>& param) { return param.param.Name; });

// A check run says the same before copying anything.
TEST_F(IsqlCharsetTest, ACheckRunOfANoneDatabaseWithAccentedCodeSaysWhichSettingIsMissing) {
    const TCharsetCase c{"none_check", "NONE", "WIN1252", "charset_pt.sql", 3, "", "", "", "", "", "", ""};
    const std::string source = Legacy(c);
    Settings.UpgradeDialect = false;
    fs::create_directories(Jobs.Path());
    std::unique_ptr<TFirebirdInstall> sourceInstall, targetInstall;
    LocateFirebird(Base, Settings.VersionOutKey(), sourceInstall, targetInstall);
    TMigLog log(Dir.File("migra.log"), Settings.Debug);
    TProcessRunner runner;
    TMigrator migrator(Settings, *sourceInstall, *targetInstall, log, runner, Jobs.Path());
    migrator.CheckOnly = true;
    const auto job = migrator.Migrate(source, "");
    LogText = ReadFileBytes(Dir.File("migra.log"));
    EXPECT_EQ(job->StatusText(), "ANÁLISE COM ERROS");
    EXPECT_EQ(job->Errors, TStringList{kNoneCharsetMessage});
    EXPECT_NE(LogText.find("objetos com texto acentuado: "), std::string::npos) << LogText;
    EXPECT_NE(LogText.find("SP SP_TEXTO"), std::string::npos) << LogText;
    EXPECT_NE(LogText.find("TR Histórico_BI"), std::string::npos) << LogText;
    EXPECT_EQ(LogText.find("Backup"), std::string::npos) << LogText;
}

// Connected as NONE the old fault comes back: the proof catches every
// damaged object and the job ends in error.
TEST_F(IsqlCharsetTest, AConnectionThatLosesTheAccentsIsCaughtByTheProof) {
    const TCharsetCase c{"damaged", "WIN1252", "UTF8", "charset_pt.sql", 3, "", "", "", "", "", "", ""};
    const std::string source = Legacy(c);
    Settings.UpgradeDialect = false;
    Settings.CharsetIsql = "NONE";
    const auto job = Run(source, Dir.File("damaged_fb5.fdb"));
    EXPECT_FALSE(job->Success);
    ASSERT_TRUE(job->CodeProof.Ran);
    EXPECT_GE(job->CodeProof.Differences.size(), 3u) << JoinStrings(job->CodeProof.Differences, "\n");
    const std::string errors = JoinStrings(job->Errors, "\n");
    EXPECT_NE(errors.find("Procedure SP_TEXTO: o código gravado difere do pretendido a partir do caractere"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("Trigger Histórico_BI: "), std::string::npos) << errors;
    EXPECT_NE(errors.find("pretendido \"…"), std::string::npos) << errors;
    EXPECT_NE(LogText.find("com texto diferente do pretendido"), std::string::npos);
    // None of them is an "OK" of the object table.
    ASSERT_TRUE(job->ResultData.Read);
    int unproved = 0;
    for (const TObjectResult& object : job->ResultData.Objects) {
        if (object.Type == "SP" && object.Name == "SP_TEXTO") {
            EXPECT_FALSE(object.Compiled);
            EXPECT_EQ(object.Result.value_or("").rfind(
                          "#ERRO#: compilou, mas o código gravado não é o pretendido: o código gravado difere", 0),
                      0u)
                << object.Result.value_or("");
        }
        if (object.Result.value_or("").starts_with("#ERRO#: compilou, mas")) ++unproved;
    }
    EXPECT_EQ(static_cast<size_t>(unproved), job->CodeProof.Differences.size());
}

// Written through a connection that could not carry them into the sources,
// the accented letters of the old literals are "?" in the stored sources
// while the compiled code keeps them: recompiled from those sources the
// objects would write and compare "?" instead. The job is refused before
// anything is copied, naming them, whatever the connection character set; a
// "?" the code itself asks is no loss.
TEST_F(IsqlCharsetTest, SourcesThatLostTheirAccentedLettersRefuseTheJob) {
    for (const std::string charset : {"NONE", "WIN1252"}) {
        const std::string path = Dir.File("perdido_" + charset + ".fdb");
        const std::string script = Latin1Bytes(
            "set names NONE;\ncreate database '" + path + "' user 'SYSDBA' default character set " + charset +
            ";\ncreate table cliente (id integer, nome varchar(40));\nset term ^;\n"
            "create procedure sp_situacao returns (s varchar(40)) as begin s = 'Nota em digitação'; suspend; end^\n"
            "create procedure sp_pergunta returns (s varchar(40)) as begin s = 'Confirma?'; suspend; end^\n"
            "create trigger cliente_bi for cliente before insert as begin\n"
            "  if (new.nome = 'SÃO PAULO') then new.nome = 'SP';\nend^\nset term ;^\ncommit;\n");
        WriteFileBytes(Dir.File("perdido.sql"), script);
        TProcessRunner runner;
        TCommandOutcome created;
        runner.Run({{test::LegacyTool("isql"), "-q", "-i", Dir.File("perdido.sql")}, ""}, "utf8", created);
        ASSERT_EQ(created.ExitCode, 0) << created.ErrorOutput;
        // The legacy server did store the "?" (the fault this is about).
        ASSERT_NE(Sql(true, path, "select rdb$procedure_source from rdb$procedures;\n", "UTF8")
                      .Output.find("'Nota em digita??o'"),
                  std::string::npos);
        for (const std::string configured : {"", "WIN1252"}) {
            Settings.CharsetIsql = configured;
            const std::string output = Dir.File("perdido_" + charset + configured + "_fb5.fdb");
            const auto job = Run(path, output);
            const std::string label = charset + "/" + configured;
            EXPECT_FALSE(job->Success) << label;
            EXPECT_EQ(job->Errors, TStringList{FormatText(kDamagedSourceMessage, {"SP SP_SITUACAO, TR CLIENTE_BI"})})
                << label;
            EXPECT_EQ(LogText.find("Backup"), std::string::npos) << label << LogText;
            EXPECT_FALSE(fs::exists(output)) << label;
        }
    }
}

}  // namespace
}  // namespace vellup
