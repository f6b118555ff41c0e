#include "support/ufirebirdenv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "firebird/ufirebird.h"
#include "platform/usystem.h"
#include "support/uprocesses.h"
#include "support/utestsupport.h"

namespace vellup::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultBase = "/var/cache/vellup/base";
constexpr const char* kTools[] = {"gbak", "gfix", "gstat", "isql"};

std::string BaseFolderIfPresent() {
    const std::string base = platform::GetEnvVar("VELLUP_FB_BASE").value_or(kDefaultBase);
    for (const char* tool : kTools) {
        for (const std::string& path : {base + "/FB/25W/bin/" + tool, base + "/FB/50W/" + tool}) {
            std::error_code error;
            if (!fs::is_regular_file(path, error)) return {};
        }
    }
    return base;
}

// Gives this test program, and every program and tool it starts, lock
// folders of their own for both Firebird versions (the launchers of the
// environment read them). Stop tests kill tools; one killed while it holds a
// lock of the embedded engine's shared memory would otherwise hang the tools
// of every other test program running at the same time. Set before main, so
// no thread reads the environment meanwhile; a program started by a test
// keeps its parent's folders.
class TPrivateLockFolders {
public:
    TPrivateLockFolders() {
        if (platform::GetEnvVar("VELLUP_TARGET_LOCK") || BaseFolderIfPresent().empty()) return;
        // Under /tmp, which the target side sees at the same path.
        FFolder = "/tmp/vellup-lock-" + std::to_string(platform::CurrentProcessId());
        std::error_code error;
        for (const char* side : {"legacy", "target"}) fs::create_directories(FFolder + "/" + side, error);
        FLegacy.emplace("VELLUP_LEGACY_LOCK", FFolder + "/legacy");
        FTarget.emplace("VELLUP_TARGET_LOCK", FFolder + "/target");
    }
    ~TPrivateLockFolders() {
        if (FFolder.empty()) return;
        FTarget.reset();
        FLegacy.reset();
        std::error_code ignored;
        fs::remove_all(FFolder, ignored);
    }
    TPrivateLockFolders(const TPrivateLockFolders&) = delete;
    TPrivateLockFolders& operator=(const TPrivateLockFolders&) = delete;

private:
    std::string FFolder;
    std::optional<TScopedEnv> FLegacy;
    std::optional<TScopedEnv> FTarget;
};

const TPrivateLockFolders gLockFolders;

std::string RunSql(const std::string& isql, const std::string& database, const std::string& sql) {
    TTempDir dir;
    const std::string script = dir.File("query.sql");
    WriteFileBytes(script, "set list on;\n" + sql + "\n");
    return RunIsqlScript(isql, script, database);
}

}  // namespace

std::string RunIsqlScript(const std::string& isql, const std::string& scriptFile, const std::string& database) {
    TToolCommand command{{isql, "-q", "-ch", "UTF8", "-i", scriptFile}, ""};
    if (!database.empty()) command.Args.insert(command.Args.end(), {"-user", "SYSDBA", database});
    TProcessRunner runner;
    TCommandOutcome outcome;
    runner.Run(command, "utf8", outcome);
    if (outcome.ExitCode != 0 || ContainsText(outcome.ErrorOutput, "Statement failed")) {
        throw std::runtime_error("isql failed (" + std::to_string(outcome.ExitCode) + "): " + outcome.ErrorOutput +
                                 outcome.Output);
    }
    return outcome.Output;
}

std::string FirebirdBaseFolder() {
    const std::string base = BaseFolderIfPresent();
    if (base.empty()) {
        ADD_FAILURE() << "Firebird test environment missing: run `bash " << kSetupScript
                      << "` as root (or set VELLUP_FB_BASE to its base folder)";
    }
    return base;
}

std::string LegacyTool(const std::string& name) {
    return BaseFolderIfPresent() + "/FB/25W/bin/" + name;
}

std::string TargetTool(const std::string& name) {
    return BaseFolderIfPresent() + "/FB/50W/" + name;
}

void CreateLegacyDatabase(const std::string& path, const std::string& charset, const TStringList& fixtures) {
    CreateLegacyDatabase(path, charset, fixtures, 1);
}

void CreateLegacyDatabase(const std::string& path, const std::string& charset, const TStringList& fixtures,
                          int dialect) {
    std::string script = "set sql dialect " + std::to_string(dialect) + ";\nset names UTF8;\ncreate database '" + path +
                         "' user 'SYSDBA' page_size 8192 default character set " + charset + ";\n";
    for (const std::string& fixture : fixtures) {
        script += ReadFileBytes(std::string(VELLUP_FIXTURES_DIR) + "/" + fixture);
        script += "\n";
    }
    TTempDir dir;
    WriteFileBytes(dir.File("create.sql"), script);
    RunIsqlScript(LegacyTool("isql"), dir.File("create.sql"), "");
}

void AddLegacyBulkData(const std::string& path, int megabytes) {
    // About 1 KiB a row, in rows that do not compress away.
    const int rows = megabytes * 1024;
    const std::string sql =
        "set term ^ ;\n"
        "execute block as begin\n"
        "  if (not exists(select 1 from rdb$relations where rdb$relation_name = 'BULK')) then\n"
        "    execute statement 'create table bulk (id integer, texto varchar(1000))';\n"
        "end^\n"
        "commit^\n"
        "execute block as\n"
        "  declare i integer = 0;\n"
        "begin\n"
        "  while (i < " +
        std::to_string(rows) +
        ") do begin\n"
        "    insert into bulk values (:i, lpad('', 1000, uuid_to_char(gen_uuid())));\n"
        "    i = i + 1;\n"
        "  end\n"
        "end^\n"
        "set term ; ^\n"
        "commit;\n";
    TTempDir dir;
    WriteFileBytes(dir.File("bulk.sql"), sql);
    RunIsqlScript(LegacyTool("isql"), dir.File("bulk.sql"), path);
}

std::string LegacySql(const std::string& database, const std::string& sql) {
    return RunSql(LegacyTool("isql"), database, sql);
}

std::string TargetSql(const std::string& database, const std::string& sql) {
    return RunSql(TargetTool("isql"), database, sql);
}

void RestoreLegacyToTarget(const std::string& legacyDatabase, const std::string& targetDatabase) {
    TProcessRunner runner;
    TCommandOutcome backup;
    TCommandOutcome restore;
    runner.RunPiped({{LegacyTool("gbak"), "-b", "-g", legacyDatabase, "stdout", "-user", "SYSDBA"}, ""},
                    {{TargetTool("gbak"), "-c", "stdin", targetDatabase, "-user", "SYSDBA"}, ""}, "utf8", backup,
                    restore);
    if (backup.ExitCode != 0 || restore.ExitCode != 0) {
        throw std::runtime_error("backup/restore failed: " + backup.ErrorOutput + " / " + restore.ErrorOutput);
    }
}

TCommandOutcome RunTargetScript(const std::string& database, const std::string& scriptText) {
    TTempDir dir;
    WriteFileBytes(dir.File("script.sql"), scriptText);
    TProcessRunner runner;
    TCommandOutcome outcome;
    runner.Run({{TargetTool("isql"), "-q", "-i", dir.File("script.sql"), "-user", "SYSDBA", database}, ""}, "utf8",
               outcome);
    return outcome;
}

void ExpectSameObjectValues(const std::string& legacyDatabase, const std::string& targetDatabase,
                            bool withExternalFunctions) {
    const std::string query =
        "select (select r_valor from sp_nivel_a(5)) as cadeia, (select r from sp_par_um(4)) as par, "
        "f_dobro_mais_um(3) as funcao, pk_estoque.saldo(10) as pacote, "
        "(select count(*) from v_estoque_critico) as criticos" +
        std::string(withExternalFunctions ? ", (select tamanho from sp_tamanho_nome(1)) as tamanho" : "") +
        " from rdb$database;";
    const std::string before = LegacySql(legacyDatabase, query);
    const std::string after = TargetSql(targetDatabase, query);
    TStringList columns = {"CADEIA", "PAR", "FUNCAO", "PACOTE", "CRITICOS"};
    if (withExternalFunctions) columns.push_back("TAMANHO");
    for (const std::string& column : columns) {
        EXPECT_FALSE(ListValue(before, column).empty()) << column << "\n" << before;
        EXPECT_EQ(ListValue(after, column), ListValue(before, column)) << column;
    }
}

std::unique_ptr<TJobResult> RunJob(const std::string& base, const TSettings& settings, const std::string& source,
                                   const std::string& output, bool check, const std::string& logFile) {
    std::unique_ptr<TFirebirdInstall> sourceInstall, targetInstall;
    LocateFirebird(base, settings.VersionOutKey(), sourceInstall, targetInstall);
    TMigLog log(logFile, settings.Debug);
    TProcessRunner runner;
    TTempDir jobs;
    TMigrator migrator(settings, *sourceInstall, *targetInstall, log, runner, jobs.Path());
    migrator.CheckOnly = check;
    return migrator.Migrate(source, output);
}

std::string ListValue(const std::string& listOutput, const std::string& column) {
    for (const std::string& line : SplitLines(listOutput)) {
        if (line.size() > column.size() && line.compare(0, column.size(), column) == 0 &&
            (line[column.size()] == ' ' || line[column.size()] == '\t')) {
            return Trim(line.substr(column.size()));
        }
    }
    return {};
}

int ChildProcessCount() {
    return static_cast<int>(ChildProcesses(platform::CurrentProcessId()).size());
}

}  // namespace vellup::test
