#include <gtest/gtest.h>

#include <filesystem>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "firebird/ufirebird.h"
#include "support/utestsupport.h"

namespace vellup {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TTempDir;

// Overrides nothing, so the tests run the real steps. The using declarations just make them
// callable from outside, and the constructors are inherited with them.
class TOpenMigrator : public TMigrator {
public:
    using TMigrator::ApplyScriptCharset;
    using TMigrator::DetectScriptCharset;
    using TMigrator::ReportScriptOutcome;
    using TMigrator::RunIsql;
    using TMigrator::TMigrator;
    using TMigrator::WriteScriptFile;
};

class ScriptRunTest : public ::testing::Test {
protected:
    // The one installation serves as source and target alike. The log is opened in debug mode
    // because several tests look for DEBUG entries. The returned reference is good until the next
    // call, which replaces the migrator.
    TOpenMigrator& Make() {
        Log = std::make_unique<TMigLog>(Dir.File("migra.log"), true);
        Migrator = std::make_unique<TOpenMigrator>(Settings, Target, Target, *Log, Runner, Dir.Path());
        return *Migrator;
    }
    // The log without time stamps, one entry a line.
    std::string Lines() {
        std::string result;
        for (const std::string& line : SplitLines(ReadFileBytes(Dir.File("migra.log")))) {
            // A stamp takes 24 characters and is recognised by the hyphen after a four-digit year.
            // The length is tested first, so index 4 is within the line. The further lines of an
            // entry with several lines carry no stamp and stay whole.
            result += line.size() > 24 && line[4] == '-' ? line.substr(24) : line;
            result += "\n";
        }
        return result;
    }

    TTempDir Dir;
    TSettings Settings;
    TFirebirdInstall Target{"/fb", "50"};
    TProcessRunner Runner;
    std::unique_ptr<TMigLog> Log;
    // Declared last and so destroyed first, while the log, the runner and the installation it was
    // given still exist.
    std::unique_ptr<TOpenMigrator> Migrator;
};

TEST(IsqlOutputOk, WarningsPassFailedStatementsAndMarkersDoNot) {
    struct Case {
        const char* output;
        const char* errors;
        bool ok;
    };
    // Error output passes if it is blank, or if it mentions a warning and no failed statement,
    // both in any case. A failed statement outweighs a warning next to it. In the normal output
    // the marker #ERRO# fails the run, but just in capitals.
    const Case cases[] = {
        {"", "", true},
        {"CS UTF8\n", " \r\n\t", true},
        {"P1 #ERRO# Token unknown\n", "", false},
        {"#erro# in lower case is no marker", "", true},
        {"", "SQL warning code = 301\n-DATE data type is now called TIMESTAMP", true},
        {"", "Use of WARNING in any case", true},
        {"", "Statement failed, SQLSTATE = 42000\nunsuccessful metadata update\nAfter line 4 in file s02.sys", false},
        {"", "SQL warning code = 301\nSTATEMENT FAILED, SQLSTATE = 42S02\nTable unknown", false},
        {"", "Dynamic SQL Error", false},
    };
    for (const Case& c : cases) {
        // The exit code is 0 throughout, so the verdict rests on the two texts.
        EXPECT_EQ(IsqlOutputOk({0, c.output, c.errors}), c.ok) << c.output << " | " << c.errors;
    }
}

// The error list shows, of a report of objects, the objects that failed,
// each with its error: not the heading, the objects that went well or the
// executor's trace.
TEST(FailedReportEntries, KeepEachFailedObjectWithItsErrorAndLinesOfNoObject) {
    const std::string pad(40, ' ');
    const std::string disabling = "OLOG" + pad + "\n" + std::string(300, '=') + " \n" +
                                  "Desativando Campo calculado RDB$4 (CLIENTE.NOME_LIMPO)" + pad + "\n" +
                                  "#ERRO#: Dynamic SQL Error\nSQL error code = -842\nPositive value expected\n"
                                  "At line 1, column 76\nAt procedure 'SP_XOLT_EXEC' line: 7, col: 5\n"
                                  "At procedure 'SP_XOLT_DESATIVA_DEPENDENCIAS' line: 267, col: 11" +
                                  pad + "\nDesativando View V_Relatório Ação" + pad + "\nOK" + pad + "\n" +
                                  "Desativando Procedure SP_X" + pad + "\n#ERRO# - Impossivel desativar - Falta DDLH\n";
    EXPECT_EQ(FailedReportEntries(disabling),
              "Desativando Campo calculado RDB$4 (CLIENTE.NOME_LIMPO)\r\n#ERRO#: Dynamic SQL Error\r\nSQL error "
              "code = -842\r\nPositive value expected\r\nAt line 1, column 76\r\nDesativando Procedure "
              "SP_X\r\n#ERRO# - Impossivel desativar - Falta DDLH");
    // The clean-up prints one line per function it could not drop.
    EXPECT_EQ(FailedReportEntries("\n#ERRO# Funcao SQRT de ib_udf nao removida; usada por: CC CLIENTE.RAIZ\n\n"),
              "#ERRO# Funcao SQRT de ib_udf nao removida; usada por: CC CLIENTE.RAIZ");
    EXPECT_EQ(FailedReportEntries("OLOG\n====\nExecutando grant select on t to u\nOK\n"), "");
}

TEST(RemovedDeclarations, AreTheMarkedLinesInTheirOrder) {
    EXPECT_EQ(RemovedDeclarations("\n#REMOVIDA# SQRT                \n#ERRO# Funcao LN de ib_udf nao removida\n"
                                  "#REMOVIDA# STRLEN_ANTIGA\n"),
              (TStringList{"SQRT", "STRLEN_ANTIGA"}));
    EXPECT_EQ(RemovedDeclarations(""), TStringList{});
}

TEST(TidyText, TrimsLineEndsAndTheWholeAndJoinsWithCrLf) {
    // The blank before c stays because lines are trimmed at their ends only, and the empty line in
    // the middle stays too. The empty lines at the end go, leaving no line break after c.
    EXPECT_EQ(TidyText("a  \r\nb\t\n\n c \n\n  \n"), "a\r\nb\r\n\r\n c");
    EXPECT_EQ(TidyText(""), "");
}

// The counter grows with each file written, an empty one included, and names the folder with four
// digits. Line feeds must reach the disk unchanged, since the text is compared as bytes.
TEST_F(ScriptRunTest, ScriptFilesGoToNumberedFoldersByteForByte) {
    TOpenMigrator& migrator = Make();
    const std::string first = migrator.WriteScriptFile("s01.sys", "set list on;\nselect 1 from rdb$database;\n");
    const std::string second = migrator.WriteScriptFile("s02.sys", "");
    EXPECT_EQ(first, Dir.Path() + "/0001/s01.sys");
    EXPECT_EQ(second, Dir.Path() + "/0002/s02.sys");
    EXPECT_EQ(ReadFileBytes(first), "set list on;\nselect 1 from rdb$database;\n");
    EXPECT_EQ(ReadFileBytes(second), "");
    EXPECT_EQ(migrator.ScriptCounter, 2);
}

TEST_F(ScriptRunTest, CharsetAndCollateFillTheirPlaceholdersOnlyWhenKnown) {
    TOpenMigrator& migrator = Make();
    const std::string text = "varchar(10) character set <charset> collate <collate>, <charset>";
    migrator.ScriptCharset = "WIN1252";
    // An unknown value leaves its placeholder in the text instead of an empty word. Each
    // occurrence of a known one is replaced, as the second <charset> shows.
    migrator.ScriptCollate = "";
    EXPECT_EQ(migrator.ApplyScriptCharset(text), "varchar(10) character set WIN1252 collate <collate>, WIN1252");
    migrator.ScriptCollate = "PXW_INTL";
    EXPECT_EQ(migrator.ApplyScriptCharset(text), "varchar(10) character set WIN1252 collate PXW_INTL, WIN1252");
}

TEST_F(ScriptRunTest, IsqlArgumentsFollowTheSettings) {
    struct Case {
        std::string charsetIsql, password;
        std::string expected;
    };
    // The -ch option appears just when a character set is configured. The expected line ends right
    // after the database, so a given password and a blank one leave the logged command the same.
    const Case cases[] = {
        {"", "", "/fb/FB/50W/isql -q -pag 10000 -nod -i /t/s01.sys -user SYSDBA /db/x.fdb"},
        {"WIN1252", "   ", "/fb/FB/50W/isql -q -ch WIN1252 -pag 10000 -nod -i /t/s01.sys -user SYSDBA /db/x.fdb"},
        {"", "segredo", "/fb/FB/50W/isql -q -pag 10000 -nod -i /t/s01.sys -user SYSDBA /db/x.fdb"},
    };
    for (const Case& c : cases) {
        Settings.CharsetIsql = c.charsetIsql;
        TOpenMigrator& migrator = Make();
        TCommandOutcome outcome;
        migrator.RunIsql(Target, "/db/x.fdb", "/t/s01.sys", "SYSDBA", c.password, outcome);
        EXPECT_EQ(outcome.ExitCode, -1);  // no such tool here
        // The line feed at the end of the expected text matters: anything added after the database
        // name would make the search fail.
        EXPECT_NE(Lines().find("DEBUG   Command: " + c.expected + "\n"), std::string::npos) << Lines();
    }
}

TEST_F(ScriptRunTest, AFailureAddsOneErrorBlockWhenAsked) {
    TOpenMigrator& migrator = Make();
    TJobResult job;
    // A warning alone is a success: it is logged as WARNING and adds no error block.
    EXPECT_TRUE(migrator.ReportScriptOutcome("Título", {0, "  saída  ", " SQL warning code = 301 "}, true, job));
    EXPECT_FALSE(
        migrator.ReportScriptOutcome("Falha", {1, "", "Statement failed, SQLSTATE = 42000\nerro\n"}, true, job));
    EXPECT_FALSE(migrator.ReportScriptOutcome("Marcador", {0, " A OK\nB #ERRO# falhou \n", ""}, true, job));
    // The third argument decides whether a failure goes into the job's errors. Here it is false,
    // so the step is logged as failed and the list stays as it was.
    EXPECT_FALSE(migrator.ReportScriptOutcome("Relatório", {0, "", "erro"}, false, job));
    // A block is the title, a CR LF and the trimmed text. That text is the error output, or the
    // normal output when the error output is empty, as for the marker.
    EXPECT_EQ(job.Errors, (TStringList{"### Falha:\r\nStatement failed, SQLSTATE = 42000\nerro",
                                       "### Marcador:\r\nA OK\nB #ERRO# falhou"}));
    // A report whose markers stand for objects that failed has not failed itself.
    EXPECT_FALSE(migrator.ReportScriptOutcome("Resumo", {0, "SP X #ERRO#\n", ""}, false, job, true));
    // Its own failure still is one.
    EXPECT_FALSE(
        migrator.ReportScriptOutcome("Resultado", {1, "", "Statement failed, SQLSTATE = 42S02\n"}, false, job, true));
    EXPECT_EQ(job.Errors.size(), 2u);
    const std::string lines = Lines();
    // The job has no database name, so the entries about a failed step begin with a bare colon.
    for (const char* expected :
         {"DEBUG   Saída de Título:\n", "WARNING Título: SQL warning code = 301\n",
          "ERROR   Falha: Statement failed, SQLSTATE = 42000\n", "ERROR   : a etapa \"Falha\" falhou\n",
          "ERROR   : a etapa \"Marcador\" falhou\n", "ERROR   : a etapa \"Relatório\" falhou\n",
          "ERROR   : a etapa \"Resultado\" falhou\n", "DEBUG   Saída de Resumo:\n"}) {
        EXPECT_NE(lines.find(expected), std::string::npos) << expected << "\n" << lines;
    }
    EXPECT_EQ(lines.find("\"Resumo\" falhou"), std::string::npos) << lines;
    EXPECT_EQ(lines.find(" failed\n"), std::string::npos) << lines;
}

TEST_F(ScriptRunTest, CharsetDetectionReadsListOutputAndKeepsConfiguredValues) {
    struct Case {
        std::string charsetScripts, collateScripts, charsetIsql;
        std::string output;
        std::string charset, collate;
        std::string logLine;
        bool warned;
    };
    // Names must match in capitals and values must be a single word, so "cs UTF8" and "CS two
    // words" leave the character set empty. A configured value wins over the detected one, and
    // "from metadata" is logged when the character set was the detected one. The warning needs a
    // CSDB line and compares without regard to case.
    const Case cases[] = {
        {"", "", "", "CS                              UTF8   \nCO    UTF8\nCSDB WIN1252\n", "UTF8", "UTF8",
         "INFO    CHARSET UTF8, COLLATE UTF8 (from metadata)\n", false},
        {"WIN1252", "", "", "CS UTF8\nCO UNICODE\n", "WIN1252", "UNICODE", "INFO    CHARSET WIN1252, COLLATE UNICODE\n",
         false},
        {"", "PXW_INTL", "", "CS UTF8\nCO UTF8\n", "UTF8", "PXW_INTL",
         "INFO    CHARSET UTF8, COLLATE PXW_INTL (from metadata)\n", false},
        {"", "", "", "cs UTF8\nCS two words\nCO\tUTF8\n", "", "UTF8",
         "INFO    CHARSET , COLLATE UTF8 (from metadata)\n", false},
        {"", "", "win1252", "CS UTF8\nCO UTF8\nCSDB WIN1252\n", "UTF8", "UTF8", "", false},
        {"", "", "UTF8", "CS UTF8\nCO UTF8\nCSDB WIN1252\n", "UTF8", "UTF8", "", true},
        {"", "", "UTF8", "CS UTF8\nCO UTF8\n", "UTF8", "UTF8", "", false},
    };
    for (const Case& c : cases) {
        Settings.CharsetScripts = c.charsetScripts;
        Settings.CollateScripts = c.collateScripts;
        Settings.CharsetIsql = c.charsetIsql;
        TOpenMigrator& migrator = Make();
        migrator.DetectScriptCharset(c.output);
        EXPECT_EQ(migrator.ScriptCharset, c.charset) << c.output;
        EXPECT_EQ(migrator.ScriptCollate, c.collate) << c.output;
        const std::string lines = Lines();
        // An empty expected line means that the case is about the warning alone.
        if (!c.logLine.empty()) {
            EXPECT_NE(lines.find(c.logLine), std::string::npos) << lines;
        }
        const std::string warning =
            "WARNING charset_isql (" + c.charsetIsql + ") differs from the database default charset (WIN1252)\n";
        // Compares both ways, so a warning that should not be there fails the case as well.
        EXPECT_EQ(lines.find(warning) != std::string::npos, c.warned) << lines;
    }
}

}  // namespace
}  // namespace vellup
