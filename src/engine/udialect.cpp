// The dialect step: gfix raises the database to SQL dialect 3.
#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"
#include "firebird/ufirebird.h"

namespace vellup {

bool TMigrator::UpgradeDialect(TJobResult& job) {
    Log.Info(job.DatabaseName + ": migrando para o dialeto SQL 3");
    TCommandOutcome outcome;
    RunTool(TargetGfixCommand({"-sql_dialect", "3"}), outcome);

    // gfix prints nothing on success; anything on its error output, a warning
    // included, means the dialect may not have changed.
    const std::string errorOutput = Trim(outcome.ErrorOutput);
    if (outcome.ExitCode == 0 && errorOutput.empty()) {
        // The header shown is the final database's: read it again after gfix.
        if (!Settings.UpgradeDbs) return true;
        const TStringList problems = CheckHeader(job, false);
        for (const std::string& problem : problems) AddJobError(job, problem);
        return problems.empty();
    }
    const std::string detail =
        errorOutput.empty() ? FormatText("código de saída %s", {std::to_string(outcome.ExitCode)}) : errorOutput;
    AddJobError(job, "o gfix falhou: " + detail);
    return false;
}

}  // namespace vellup
