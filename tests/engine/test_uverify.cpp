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
using test::Crlf;
using test::TTempDir;
using test::WriteFileBytes;

// Makes RestoreCommand callable from a test, so the argument list can be compared without starting
// a restore; the inherited constructors keep it built just like a TMigrator.
class TOpenMigrator : public TMigrator {
public:
    using TMigrator::RestoreCommand;
    using TMigrator::TMigrator;
};

class VerifyTest : public ::testing::Test {
protected:
    // A second call replaces both the log and the migrator, so a reference from an earlier call
    // must not be used after it.
    TOpenMigrator& Make() {
        Log = std::make_unique<TMigLog>(Dir.File("migra.log"), true);
        Migrator = std::make_unique<TOpenMigrator>(Settings, Source, Target, *Log, Runner, Dir.Path());
        return *Migrator;
    }
    // The fixed file name matters: the expected messages quote it.
    std::string WriteLog(const std::string& content) {
        const std::string path = Dir.File("BASE_fb5_rst.log");
        WriteFileBytes(path, content);
        return path;
    }

    // Order matters here: Target's initializer needs Dir, and destruction in reverse order ends
    // Migrator before the Log, Runner and folder it was built with.
    TTempDir Dir;
    TSettings Settings;
    TFirebirdInstall Source{"base", "25"};
    TFirebirdInstall Target{Dir.Path(), "50"};
    TProcessRunner Runner;
    std::unique_ptr<TMigLog> Log;
    std::unique_ptr<TOpenMigrator> Migrator;
};

// Two more lines follow the closing message, so a check of the last line alone would call this
// complete log incomplete.
const std::string kCompleteRestore = Crlf(
    "gbak:opened file stdin\n"
    "gbak:    restoring table CLIENTE\n"
    "gbak:finishing, closing, and going home\n"
    "gbak:total statistics\n"
    "gbak:adjusting the ONLINE and FORCED WRITES flags\n");

TEST_F(VerifyTest, GbakLogProblemsComeInFileOrderThenIncompleteness) {
    TOpenMigrator& migrator = Make();
    struct Case {
        std::string name;
        std::string content;
        TStringList expected;
    };
    std::string line12;
    for (int i = 1; i <= 11; ++i) line12 += "gbak:    restoring line " + std::to_string(i) + "\n";
    line12 += "  gbak: ERROR:unsuccessful metadata update  \ngbak:finishing, closing, and going home\n";
    // A line with two markers is reported once, and markers match in capitals too. The backup's
    // closing text counts as complete even when the operation is a restore. In the last row the
    // blank lines at the end are skipped, so the message quotes the trimmed "restoring index X"
    // line.
    const Case cases[] = {
        {"complete restore", kCompleteRestore, {}},
        {"complete backup", "gbak:closing file, committing, and finishing. 4096000 bytes written\n", {}},
        {"error on line 12",
         Crlf(line12),
         {"log da restauração BASE_fb5_rst.log, linha 12: gbak: ERROR:unsuccessful metadata update"}},
        {"two markers on one line, capitals",
         "GBAK:CANNOT open, not online\nfinishing, closing, and going home\n",
         {"log da restauração BASE_fb5_rst.log, linha 1: GBAK:CANNOT open, not online"}},
        {"stops in the middle with an error",
         Crlf("gbak:    restoring table CLIENTE\ngbak: error: connection lost\ngbak:    restoring index X  \n\n  \n"),
         {"log da restauração BASE_fb5_rst.log, linha 2: gbak: error: connection lost",
          "o log da restauração BASE_fb5_rst.log está incompleto; última linha: gbak:    restoring index X"}},
    };
    for (const Case& c : cases) EXPECT_EQ(migrator.CheckGbakLog("restore", WriteLog(c.content)), c.expected) << c.name;
}

TEST_F(VerifyTest, MissingOrBlankLogNamesTheFullPath) {
    TOpenMigrator& migrator = Make();
    const std::string missing = Dir.File("none_bkp.log");
    EXPECT_EQ(migrator.CheckGbakLog("backup", missing), TStringList{"o log do backup " + missing + " não foi criado"});
    // A file holding just spaces, tabs and line ends counts as empty, not as incomplete.
    const std::string blank = WriteLog(" \r\n\t\r\n\r\n");
    EXPECT_EQ(migrator.CheckGbakLog("restore", blank), TStringList{"o log da restauração " + blank + " está vazio"});
}

TEST(ExtractOdsVersion, TakesDigitsAndDotsAfterTheLabel) {
    const std::pair<const char*, const char*> cases[] = {
        {"Database header page information:\n\tODS version\t\t13.1\n\tFlags\t0\n", "13.1"},
        {"\tODS version   12.0\n", "12.0"},
        {"\tODS version\t   x13\n", ""},
        {"no label here", ""},
        {"\tODS versions\t\t13.0\n", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(ExtractOdsVersion(text), expected) << text;
}

// What the target's tools print for a database of another ODS, and what
// they print for every other failure, which is no ODS refusal.
TEST(RefusedOdsVersion, ReadsTheOdsTheToolsRefused) {
    const std::pair<std::string, std::string> cases[] = {
        {"Wrong ODS version, expected 13, encountered 11\n", "11"},
        {"Wrong ODS version, expected 13, encountered 12", "12"},
        {"Statement failed, SQLSTATE = HY000\nunsupported on-disk structure for file /dados/VENDAS.FDB; found 11.2, "
         "support 13.1\nUse CONNECT or CREATE DATABASE to specify a database\n",
         "11.2"},
        {"unsupported on-disk structure for file /dados/x; found 9/Filial; found 12.0, support 13.0\n", "12.0"},
        {"\nDatabase header page information:\n\tFlags\t\t\t0\n\tODS version\t\t13.1\n", ""},
        {"I/O error during \"open\" operation for file \"/dados/NADA.FDB\"\n-Error while trying to open file\n"
         "-No such file or directory\n",
         ""},
        {"Your user name and password are not defined. Ask your database administrator to set up a Firebird login.\n",
         ""},
        {"", ""},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(RefusedOdsVersion(text), expected) << text;
    EXPECT_EQ(InPlaceOdsMessage("11.2", "5.0"),
              "o banco tem a ODS 11.2 (Firebird 2.5), que o Firebird 5.0 não abre: não pode ser recompilado no "
              "próprio arquivo. Um banco ODS 11 precisa do backup e restauração (\"Backup e restauração\" marcado, "
              "upgrade_dbs = true), que o copia para um banco novo do Firebird 5.0.");
    EXPECT_NE(InPlaceOdsMessage("12", "4.0").find("ODS 12 (Firebird 3.0), que o Firebird 4.0 não abre"),
              std::string::npos);
}

TEST(SourceNeedsBackup, OnlyAFbkExtensionIsRestoredDirectly) {
    // Case does not matter, and the extension is that of the last path component, so the dot in
    // "/da.fbk/base" does not count. An empty path needs no backup.
    const std::pair<const char*, bool> cases[] = {
        {"/dados/BASE.FBK", false},
        {"/dados/base.fbk", false},
        {"/dados/base.fdb", true},
        {"/dados/base.GDB", true},
        {"/dados/base", true},
        {"/da.fbk/base", true},
        {"", false},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(TMigrator::SourceNeedsBackup(path), expected) << path;
}

TEST(ReadMaxParallelWorkers, ReadsTheActiveEntryOfFirebirdConf) {
    TTempDir dir;
    const std::pair<const char*, int> cases[] = {
        {"#MaxParallelWorkers = 1\n", 1},
        {"MaxParallelWorkers = 8\n", 8},
        {"  maxparallelworkers=6   # raised for restores\r\n", 6},
        {"# MaxParallelWorkers = 64\nMaxParallelWorkers = 4\n", 4},
        {"MaxParallelWorkers = 4\nMaxParallelWorkers = 2\n", 2},
        {"MaxParallelWorkers = many\n", 1},
        {"MaxParallelWorkers = 0\n", 1},
        {"ParallelWorkers = 4\n", 1},
        {"", 1},
    };
    for (const auto& [content, expected] : cases) {
        WriteFileBytes(dir.File("firebird.conf"), content);
        EXPECT_EQ(ReadMaxParallelWorkers(dir.File("firebird.conf")), expected) << content;
    }
    EXPECT_EQ(ReadMaxParallelWorkers(dir.File("missing.conf")), 1);
    // ParallelWorkers, as the engine takes it: never above MaxParallelWorkers.
    const std::pair<const char*, int> defaults[] = {
        {"#ParallelWorkers = 1\n", 1},
        {"ParallelWorkers = 4\nMaxParallelWorkers = 8\n", 4},
        {"ParallelWorkers = 4\n", 1},
        {"MaxParallelWorkers = 8\n", 1},
        {"MaxParallelWorkers = 2\nParallelWorkers = 6 # all of them\n", 2},
    };
    for (const auto& [content, expected] : defaults) {
        WriteFileBytes(dir.File("firebird.conf"), content);
        EXPECT_EQ(ReadParallelWorkers(dir.File("firebird.conf")), expected) << content;
    }
}

// The workers chosen go on the command line, one included, unless the restore
// options name their own; a job with one processor's share gets no -par.
TEST_F(VerifyTest, RestoreCommandCarriesTheChosenWorkersUnlessTheOptionsNameThem) {
    const std::string small = Dir.File("PEQUENO.FDB");
    WriteFileBytes(small, std::string(4096, 'x'));
    const std::string oneShare =
        "restauração com 1 processo(s) paralelo(s): os processadores à disposição desta restauração não comportam "
        "mais de um processo";
    const std::string ownWorkers = "restauração com os processos paralelos das opções de restauração (rst)";
    struct Case {
        std::string rst;
        int share;
        std::string source;
        bool check;
        TStringList middle;
        std::string logged;
    };
    const Case cases[] = {
        {"",
         4,
         small,
         false,
         {"-v", "-par", "1", "-mode", "read_write"},
         "restauração com 1 processo(s) paralelo(s): banco de 0 MB"},
        {"",
         4,
         Dir.File("CONCEIÇÃO.FBK"),
         false,
         {"-v", "-par", "1", "-mode", "read_write"},
         "restauração com 1 processo(s) paralelo(s): o que um backup (.fbk) contém"},
        {"",
         4,
         small,
         true,
         {"-v", "-par", "1", "-mode", "read_write"},
         "restauração com 1 processo(s) paralelo(s): a análise prévia restaura só os metadados"},
        {"", 1, small, false, {"-v", "-mode", "read_write"}, oneShare},
        {"-par 2", 4, small, false, {"-par", "2", "-v", "-mode", "read_write"}, ownWorkers},
        {"-PARALLEL 2 -verbose", 4, small, false, {"-PARALLEL", "2", "-verbose", "-mode", "read_write"}, ownWorkers},
        // The user's own access mode wins.
        {"-MODE read_only", 1, small, false, {"-MODE", "read_only", "-v"}, oneShare},
    };
    fs::create_directories(fs::path(Target.ConfigFile()).parent_path());
    // A server whose ParallelWorkers would build the indexes with more
    // workers: one is named.
    WriteFileBytes(Target.ConfigFile(), "MaxParallelWorkers = 8\nParallelWorkers = 4\n");
    for (const Case& c : cases) {
        Settings.RstOptions = c.rst;
        Target.ParallelWorkers = c.share;
        TOpenMigrator& migrator = Make();
        migrator.SourceFile = c.source;
        migrator.OutputDatabase = Dir.File("SAIDA_fb5.fdb");
        migrator.CheckOnly = c.check;
        const TToolCommand command = migrator.RestoreCommand("r.log");
        TStringList expected{Target.ToolPath("gbak"), "-c"};
        expected.insert(expected.end(), c.middle.begin(), c.middle.end());
        expected.insert(expected.end(), {"-y", "r.log", "-st", "TDRW"});
        EXPECT_EQ(command.Args, expected) << c.rst << " " << c.share;
        const std::string pending = Log->TakePending();
        EXPECT_NE(pending.find("INFO    " + std::string(c.check ? "PEQUENO.FDB" : "SAIDA_fb5.fdb") + ": " + c.logged),
                  std::string::npos)
            << pending;
        EXPECT_EQ(pending.find("WARNING"), std::string::npos) << pending;
    }
    // With ParallelWorkers as shipped one worker needs no -par.
    WriteFileBytes(Target.ConfigFile(), "MaxParallelWorkers = 8\n");
    Settings.RstOptions = "";
    Target.ParallelWorkers = 4;
    TOpenMigrator& migrator = Make();
    migrator.SourceFile = small;
    migrator.OutputDatabase = Dir.File("SAIDA_fb5.fdb");
    migrator.CheckOnly = false;
    EXPECT_EQ(migrator.RestoreCommand("r.log").Args,
              (TStringList{Target.ToolPath("gbak"), "-c", "-v", "-mode", "read_write", "-y", "r.log", "-st", "TDRW"}));
}

}  // namespace
}  // namespace vellup
