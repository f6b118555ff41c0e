// The new database's work file: built under a name a user recognises as
// unfinished, published onto the output name by one rename when the job
// ends well enough, removed (or kept for inspection in debug mode) otherwise.
#include <chrono>
#include <filesystem>
#include <thread>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/udiskspace.h"
#include "engine/umigrator.h"
#include "platform/ufiles.h"

namespace vellup {

namespace fs = std::filesystem;

std::string TMigrator::WorkDatabaseName(const std::string& outputDatabase) {
    return outputDatabase + ".parcial";
}

bool TMigrator::RemoveStaleWorkFile(TJobResult& job) {
    std::error_code error;
    // A link, even a dangling one, goes too: gbak would create the database through it.
    if (fs::symlink_status(Utf8Path(TargetDatabase), error).type() == fs::file_type::not_found) return true;
    if (!fs::remove(Utf8Path(TargetDatabase), error)) {
        AddJobError(job, FormatText("Não foi possível apagar o arquivo de trabalho antigo %s: %s",
                                    {TargetDatabase, error.message()}));
        return false;
    }
    Log.Info("Arquivo de trabalho antigo removido: " + TargetDatabase);
    return true;
}

bool TMigrator::PublishWorkFile(TJobResult& job) {
    // Never published without forced writes: it is kept instead.
    if (!SwitchForcedWritesBackOn(job, true)) {
        KeepWorkFile(job);
        return false;
    }
    std::string problem;
    if (!platform::ReplaceFileDurably(TargetDatabase, OutputDatabase, problem)) {
        AddJobError(job, FormatText("Não foi possível renomear o novo banco %s para %s: %s",
                                    {TargetDatabase, OutputDatabase, problem}));
        job.KeptWorkFile = TargetDatabase;
        return false;
    }
    FixOutputNameCase();
    Log.Debug("Work file published as " + OutputDatabase);
    return true;
}

void TMigrator::DiscardWorkFile(TJobResult& job) {
    if (!PathExists(TargetDatabase)) {
        if (!Settings.Debug) RemoveEmptyGbakLogs();
        return;
    }
    if (Settings.Debug) {
        SwitchForcedWritesBackOn(job, false);
        job.KeptWorkFile = TargetDatabase;
        Log.Info("Modo debug: banco incompleto mantido em " + TargetDatabase);
        return;
    }
    RemoveIncompleteOutput();
}

void TMigrator::KeepWorkFile(TJobResult& job) {
    if (!PathExists(TargetDatabase)) return;
    SwitchForcedWritesBackOn(job, false);
    job.KeptWorkFile = TargetDatabase;
    job.KeptWithDifferences = job.Verification.Failed;
    Log.Warning(FormatText(
        job.KeptWithDifferences ? "%s: Banco com diferenças mantido em: %s" : "%s: Banco incompleto mantido em: %s",
        {job.DatabaseName, TargetDatabase}));
}

void TMigrator::RemoveDatabaseFile(const std::string& path, const std::string& removed, const std::string& failed) {
    const fs::path target = Utf8Path(path);
    for (int attempt = 1; attempt <= 20; ++attempt) {
        std::error_code error;
        if (!fs::exists(target, error) && !error) return;
        if (fs::remove(target, error)) {
            Log.Info(removed + path);
            return;
        }
        // The tool that had it open may still be letting go of it.
        if (attempt < 20) std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    Log.Warning(failed + path);
}

void TMigrator::RemoveIncompleteOutput() {
    RemoveDatabaseFile(TargetDatabase, "Arquivo de saída incompleto removido: ",
                       "Não foi possível remover o arquivo de saída incompleto: ");
    RemoveEmptyGbakLogs();
}

void TMigrator::RemoveEmptyGbakLogs() {
    for (const std::string& log : {BackupLogFile, RestoreLogFile}) {
        std::error_code error;
        const fs::path path = Utf8Path(log);
        if (log.empty() || !fs::is_regular_file(path, error) || fs::file_size(path, error) != 0 || error) continue;
        if (fs::remove(path, error)) Log.Debug("Log vazio do gbak removido: " + log);
    }
}

void TMigrator::FixOutputNameCase() {
    // A file system that ignores case keeps the case of the file the rename
    // replaced; there the folder lists the output under another case, and
    // one rename straight onto the name asked for sets it. Where the entry
    // has the name asked for, nothing is renamed.
    const fs::path target = Utf8Path(OutputDatabase);
    const std::string wanted = PathToUtf8(target.filename());
    std::optional<fs::path> kept;
    std::error_code error;
    for (fs::directory_iterator entry(target.parent_path(), error), end; !error && entry != end;
         entry.increment(error)) {
        const std::string name = PathToUtf8(entry->path().filename());
        if (name == wanted) return;
        if (SameText(name, wanted)) kept = entry->path();
    }
    if (error || !kept) return;
    fs::rename(*kept, target, error);
    if (error) Log.Warning("Não foi possível ajustar o nome do arquivo de saída: " + OutputDatabase);
}

bool TMigrator::OutputDiskFull() const {
    const std::optional<std::uintmax_t> free = FreeBytes(FolderOfFile(OutputDatabase));
    return free && *free < kDiskFullBytes;
}

}  // namespace vellup
