// What every step of a job uses to run a Firebird tool and to record a
// problem: the tool's command line with its credentials, the run itself
// (logged with the password masked, then a check for a stop) and the
// job's error list.
#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "firebird/ufirebird.h"
#include "firebird/uprocess.h"

namespace vellup {

void TMigrator::CheckCancelled() const {
    if (Runner.IsCancelled()) throw ECancelled();
}

void TMigrator::RunTool(const TToolCommand& command, TCommandOutcome& outcome) {
    RunTool(command, OutputCodePage, outcome);
}

void TMigrator::RunTool(const TToolCommand& command, const std::string& codePage, TCommandOutcome& outcome) {
    Log.Debug("Command: " + MaskedCommandLine(command.Args));
    Runner.Run(command, codePage, outcome);
    CheckCancelled();
}

TToolCommand TMigrator::TargetGfixCommand(const TStringList& switches) const {
    TToolCommand gfix{{TargetInstall.ToolPath("gfix")}, ""};
    gfix.Args.insert(gfix.Args.end(), switches.begin(), switches.end());
    AddCredentials(gfix, Settings.OwnerUser, Settings.OwnerPassword);
    gfix.Args.push_back(TargetDatabase);
    return gfix;
}

void TMigrator::AddJobError(TJobResult& job, const std::string& message) {
    Log.Error(FormatText("%s: %s", {job.DatabaseName, message}));
    job.Errors.push_back(message);
}

TToolCommand CredentialArgs(const std::string& user, const std::string& password) {
    TToolCommand command;
    command.Args = {"-user", user};
    if (!Trim(password).empty()) command.Password = password;
    return command;
}

void AddCredentials(TToolCommand& command, const std::string& user, const std::string& password) {
    TToolCommand credentials = CredentialArgs(user, password);
    command.Args.insert(command.Args.end(), credentials.Args.begin(), credentials.Args.end());
    command.Password = std::move(credentials.Password);
}

}  // namespace vellup
