#include "support/ufirebirdusers.h"

#include <stdexcept>

#include "firebird/uprocess.h"
#include "support/ufirebirdenv.h"

namespace vellup::test {

namespace {

TCommandOutcome RunTool(const TStringList& args, const std::string& password = {}) {
    TProcessRunner runner;
    TCommandOutcome outcome;
    runner.Run(TToolCommand{args, password}, "utf8", outcome);
    return outcome;
}

}  // namespace

std::string SecurityFixtureBackup() {
    return std::string(VELLUP_FIXTURES_DIR) + "/security2-2.5.9.fbk";
}

TUsersFirebird::TUsersFirebird(const std::string& firebirdBase, const std::string& extraUsersSql)
    : FServer(firebirdBase), FAppDatabase(FServer.Folder() + "/aplicacao.fdb") {
    const TCommandOutcome restored =
        RunTool({LegacyTool("gbak"), "-c", SecurityFixtureBackup(), SecurityDatabase25(), "-user", "SYSDBA"});
    if (restored.ExitCode != 0) throw std::runtime_error("restore of the 2.5 security database: " + restored.ErrorOutput);
    if (!extraUsersSql.empty()) {
        const std::string file = Folder() + "/extra_users.sql";
        WriteFileBytes(file, extraUsersSql);
        RunIsqlScript(LegacyTool("isql"), file, SecurityDatabase25());
    }
    const std::string file = Folder() + "/app.sql";
    WriteFileBytes(file, "create database '" + FAppDatabase + "' user 'SYSDBA';\n");
    RunIsqlScript(FServer.TargetProgram("isql"), file, "");
}

std::string TUsersFirebird::SecurityDatabase25() const {
    return Base() + "/FB/25W/security2.fdb";
}

std::optional<std::string> TUsersFirebird::Login(const std::string& user, const std::string& password,
                                                 std::string& error) const {
    const std::string file = Folder() + "/login.sql";
    WriteFileBytes(file,
                   "set list on;\nselect current_user as quem, mon$auth_method as metodo from mon$attachments "
                   "where mon$attachment_id = current_connection;\n");
    const TCommandOutcome outcome = RunTool(
        {FServer.TargetProgram("isql"), "-q", "-ch", "UTF8", "-i", file, "-user", user, FServer.Remote(FAppDatabase)},
        password);
    if (outcome.ExitCode != 0 || !Trim(outcome.ErrorOutput).empty()) {
        error = outcome.ErrorOutput;
        return std::nullopt;
    }
    return ListValue(outcome.Output, "METODO");
}

TCommandOutcome TUsersFirebird::ServerSql(const std::string& database, const std::string& sql) const {
    const std::string file = Folder() + "/server.sql";
    WriteFileBytes(file, sql);
    return RunTool({FServer.TargetProgram("isql"), "-q", "-ch", "UTF8", "-i", file, "-user", "SYSDBA",
                    FServer.Remote(database)},
                   kServerSysdbaPassword);
}

}  // namespace vellup::test
