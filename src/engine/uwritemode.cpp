// Forced writes on the new database's work file. The scripts commit once per
// batch of objects and every commit of a database with forced writes waits
// for the disk; on a work file that wait buys nothing, since a crash during
// those steps discards the file anyway. So forced writes go off once the
// restore (and the dialect step) made the work file, and come on again
// before it is published or kept: a database in use without them can lose
// committed work at a power failure. A database recompiled in place is the
// user's own and keeps its setting.
#include <string>
#include <string_view>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "engine/ureport.h"
#include "firebird/ufirebird.h"

namespace vellup {

namespace {

constexpr std::string_view kForcedWriteAttribute = "force write";

}  // namespace

std::string GfixProblem(const TCommandOutcome& outcome) {
    const std::string errorOutput = Trim(outcome.ErrorOutput);
    if (outcome.ExitCode == 0 && errorOutput.empty()) return {};
    if (!errorOutput.empty()) return errorOutput;
    const std::string output = Trim(outcome.Output);
    if (!output.empty()) return output;
    return FormatText("código de saída %s", {std::to_string(outcome.ExitCode)});
}

bool HeaderHasForcedWrites(std::string_view headerText) {
    // "Attributes<TAB><TAB>force write, no reserve"; empty when none is set.
    const std::string attributes = HeaderField(headerText, "Attributes");
    size_t start = 0;
    while (start <= attributes.size()) {
        size_t end = attributes.find(',', start);
        if (end == std::string::npos) end = attributes.size();
        if (Trim(std::string_view(attributes).substr(start, end - start)) == kForcedWriteAttribute) return true;
        start = end + 1;
    }
    return false;
}

TToolCommand TMigrator::WriteModeCommand(const std::string& mode) const {
    return TargetGfixCommand({"-write", mode});
}

void TMigrator::SwitchForcedWritesOff(TJobResult& job) {
    // Only a work file, only when a step follows that writes to it or reads
    // it, and only when forced writes are on (the header of the restore,
    // read again after the dialect step, says so).
    if (!Settings.UpgradeDbs || !(RunsScripts() || VerificationSelected())) return;
    if (!HeaderHasForcedWrites(job.HeaderText)) return;
    TCommandOutcome outcome;
    RunTool(WriteModeCommand("async"), outcome);
    const std::string problem = GfixProblem(outcome);
    if (!problem.empty()) {
        // The steps are only slower with forced writes on.
        Log.Warning(
            FormatText("%s: não foi possível desligar a gravação forçada (forced writes) do banco de "
                       "trabalho; as etapas seguintes continuam com ela: %s",
                       {job.DatabaseName, problem}));
        return;
    }
    ForcedWritesSwitchedOff = true;
    Log.Info(
        FormatText("%s: gravação forçada (forced writes) desligada no banco de trabalho durante as etapas "
                   "seguintes",
                   {job.DatabaseName}));
}

bool TMigrator::SwitchForcedWritesBackOn(TJobResult& job, bool publishing) {
    if (!ForcedWritesSwitchedOff) return true;
    // One attempt: a failure on the way to publishing keeps the work file,
    // which must not try again and report the same failure twice.
    ForcedWritesSwitchedOff = false;
    const TToolCommand gfix = WriteModeCommand("sync");
    TCommandOutcome outcome;
    if (publishing) {
        // A stop while gfix runs removes the work file like any other stop.
        RunTool(gfix, outcome);
    } else {
        // Keeping the work file also ends a job cut off by an unexpected
        // fault: nothing here may raise.
        Log.Debug("Command: " + MaskedCommandLine(gfix.Args));
        Runner.Run(gfix, OutputCodePage, outcome);
    }
    const std::string problem = GfixProblem(outcome);
    if (problem.empty()) {
        Log.Info(FormatText("%s: gravação forçada (forced writes) religada no banco %s",
                            {job.DatabaseName, TargetDatabase}));
        return true;
    }
    if (publishing) {
        AddJobError(job, FormatText("não foi possível religar a gravação forçada (forced writes) no banco %s: %s; "
                                    "sem ela o banco não é publicado",
                                    {TargetDatabase, problem}));
    } else {
        Log.Warning(FormatText("%s: não foi possível religar a gravação forçada (forced writes) no banco %s: %s",
                               {job.DatabaseName, TargetDatabase, problem}));
    }
    return false;
}

}  // namespace vellup
