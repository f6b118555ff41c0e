// The new database's entry in the Firebird 5 server's databases.conf: its
// alias, its path and the DataTypeCompatibility of the settings, for every
// published database; written beside it, logged, shown, and added to a
// server's file when a folder was given. A check tells what its migration
// would need.
#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/umigrator.h"

namespace vellup {

void TMigrator::RunServerConfigStep(TJobResult& job) {
    TServerConfigResult& config = job.ServerConfig;
    config = TServerConfigResult{};
    const std::string compatibility = Trim(Settings.DataTypeCompatibility);
    try {
        if (CheckOnly) {
            // Nothing is published: the entry of the output a migration would make.
            const std::string output = FullPath(DefaultOutputName(SourceFile));
            config = ServerConfigFor(output, compatibility);
            config.Prospective = true;
        } else if (!job.Published) {
            if (!ServerConfigFolder.empty()) {
                config.Apply = TServerConfigApply::saRefused;
                config.ApplyMessage =
                    "Configuração do servidor não aplicada: o novo banco não foi publicado, não há "
                    "banco para o databases.conf apontar.";
                Log.Warning(job.DatabaseName + ": " + config.ApplyMessage);
            }
            return;
        } else {
            config = ServerConfigFor(FullPath(OutputDatabase), compatibility);
            try {
                WriteServerConfigEntry(config);
            } catch (const std::exception& failure) {
                config.Warning = failure.what();
            }
            if (!ServerConfigFolder.empty()) ApplyServerConfig(config, ServerConfigFolder);
        }
    } catch (const std::exception& failure) {
        config.Warning = failure.what();
    }
    for (const std::string& line : ServerConfigPageLines(config, job.TypeChanges)) {
        const bool warning = line.starts_with("ATENÇÃO") || line.starts_with("Sem entrada") ||
                             (line == config.ApplyMessage && config.Apply == TServerConfigApply::saRefused) ||
                             (!config.Warning.empty() && line == "  " + config.Warning);
        if (warning) {
            Log.Warning(job.DatabaseName + ": " + line);
        } else {
            Log.Info(line);
        }
    }
}

}  // namespace vellup
