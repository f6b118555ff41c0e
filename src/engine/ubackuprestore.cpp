// The backup/restore step: the legacy gbak streams the backup into the target
// gbak through a pipe (or a .fbk is restored directly), then both logs, the
// output file and the new database's header are verified.
#include <cstdio>
#include <filesystem>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/udiskspace.h"
#include "engine/ufolderaccess.h"
#include "engine/uinactiveindexes.h"
#include "engine/umigrator.h"
#include "engine/uprogress.h"
#include "firebird/ufirebird.h"
#include "platform/uopenfile.h"
#include "platform/usystem.h"

namespace vellup {

namespace fs = std::filesystem;

namespace {

struct TGbakRun {
    std::string Name;   // "backup" or "restore", as the log check knows them
    std::string Label;  // as the user reads it
    TCommandOutcome Outcome;
    std::string LogFile;
};

// "1536,0" for 1610612736 bytes where the decimal separator is a comma.
std::string MegabytesText(const std::string& path) {
    std::error_code error;
    const auto bytes = fs::file_size(Utf8Path(path), error);
    char text[64];
    std::snprintf(text, sizeof text, "%.1f", error ? 0.0 : static_cast<double>(bytes) / 1048576.0);
    std::string result = text;
    const size_t dot = result.find('.');
    if (dot != std::string::npos) result.replace(dot, 1, platform::DecimalSeparator());
    return result;
}

std::uint64_t FileSizeOrZero(const std::string& path) {
    std::error_code error;
    const auto bytes = fs::file_size(Utf8Path(path), error);
    return error ? 0 : static_cast<std::uint64_t>(bytes);
}

// Announces the stream to the job's owner for as long as its tools run.
class TTransferScope {
public:
    TTransferScope(const TTransferCallback& callback, const TTransferSource& source) : FCallback(callback) {
        if (FCallback) FCallback(&source);
    }
    ~TTransferScope() {
        try {
            if (FCallback) FCallback(nullptr);
        } catch (...) {  // progress shown a little longer never outweighs the job's own outcome
        }
    }
    TTransferScope(const TTransferScope&) = delete;
    TTransferScope& operator=(const TTransferScope&) = delete;

private:
    const TTransferCallback& FCallback;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The last non-blank lines of a text, trimmed and joined by a blank.
std::string LastLines(const std::string& text, size_t count) {
    TStringList lines;
    for (const std::string& line : SplitLines(text)) {
        if (!Trim(line).empty()) lines.push_back(Trim(line));
    }
    if (lines.size() > count) lines.erase(lines.begin(), lines.end() - static_cast<long>(count));
    return JoinStrings(lines, " ");
}

bool HasOption(const TStringList& options, std::string_view prefix) {
    for (const std::string& option : options) {
        if (LowerCase(option.substr(0, prefix.size())) == prefix) return true;
    }
    return false;
}

}  // namespace

bool TMigrator::SourceNeedsBackup(const std::string& sourcePath) {
    if (sourcePath.empty()) return false;
    const std::string withoutExtension = RemoveFileExtension(sourcePath);
    return LowerCase(sourcePath.substr(withoutExtension.size())) != ".fbk";
}

std::optional<TRestoreShape> TMigrator::ReadRestoreShape(std::string& problem) {
    const std::string script = WriteJobFile("restauracao", "estrutura.sql", RestoreShapeScript());
    TCommandOutcome outcome;
    RunVerifyIsql(VerifyIsqlCommand(true, script), outcome);
    std::optional<TRestoreShape> shape;
    if (IsqlOutputOk(outcome) && outcome.ExitCode == 0) shape = ParseRestoreShape(outcome.Output);
    if (!shape) {
        // isql's message without the script line it closes with.
        TStringList lines;
        for (const std::string& line : SplitLines(outcome.ErrorOutput)) {
            if (!Trim(line).empty() && !Trim(line).starts_with("After line ")) lines.push_back(Trim(line));
        }
        problem = lines.empty() ? "isql exit code " + std::to_string(outcome.ExitCode) : JoinStrings(lines, " ");
    }
    return shape;
}

TRestoreWorkersChoice TMigrator::RestoreWorkers() {
    TRestoreWorkersInput input;
    input.Share = TargetInstall.ParallelWorkers;
    input.ConfigFile = TargetInstall.ConfigFile();
    input.Allowed = ReadMaxParallelWorkers(input.ConfigFile);
    input.EngineDefault = ReadParallelWorkers(input.ConfigFile);
    input.MetadataOnly = CheckOnly;
    input.FromBackupFile = !SourceNeedsBackup(SourceFile);
    if (!input.FromBackupFile) input.SourceBytes = FileSizeOrZero(SourceFile);
    if (RestoreShapeMatters(input)) input.Shape = ReadRestoreShape(input.ShapeProblem);
    const TRestoreWorkersChoice choice = ChooseRestoreWorkers(input);
    Log.Debug(
        FormatText("Restauração: os processadores e os trabalhos simultâneos permitem até %s processo(s) paralelo(s)",
                   {std::to_string(input.Share)}));
    Log.Info(FormatText("%s: restauração com %s processo(s) paralelo(s): %s",
                        {JobName(), std::to_string(choice.Workers), choice.Reason}));
    return choice;
}

TToolCommand TMigrator::RestoreCommand(const std::string& restoreLog) {
    TToolCommand restore{{TargetInstall.ToolPath("gbak"), "-c"}, ""};
    const TStringList restoreOptions = Settings.RestoreOptionList();
    restore.Args.insert(restore.Args.end(), restoreOptions.begin(), restoreOptions.end());
    if (!HasOption(restoreOptions, "-par")) {
        const TRestoreWorkersChoice workers = RestoreWorkers();
        if (workers.Explicit) restore.Args.insert(restore.Args.end(), {"-par", std::to_string(workers.Workers)});
    } else {
        Log.Info(JobName() + ": restauração com os processos paralelos das opções de restauração (rst)");
    }
    // gbak gives the new database the source's access mode: a read-only
    // source (a copy on a read-only medium) would give a new database the
    // scripts cannot change.
    if (!HasOption(restoreOptions, "-mo")) restore.Args.insert(restore.Args.end(), {"-mode", "read_write"});
    restore.Args.insert(restore.Args.end(), {"-y", restoreLog, "-st", "TDRW"});
    return restore;
}

bool TMigrator::RunBackupRestore(TJobResult& job) {
    std::error_code ignored;
    const fs::path outputFolder = Utf8Path(OutputDatabase).parent_path();
    if (!outputFolder.empty()) fs::create_directories(outputFolder, ignored);

    // A check's log has a name of its own: a migration's log beside the
    // source is never replaced by a check's.
    std::string backupLog = RemoveFileExtension(SourceFile) + (CheckOnly ? "_analise_bkp.log" : "_bkp.log");
    // gbak cannot create its log in a folder that takes no new file (a
    // read-only share or medium): the log then goes beside the output.
    if (SourceNeedsBackup(SourceFile)) {
        const std::string problem = FolderWriteProblem(FolderOfFile(SourceFile));
        if (!problem.empty()) {
            backupLog = RemoveFileExtension(OutputDatabase) + "_bkp.log";
            Log.Info(FormatText("%s: a pasta do banco de origem não permite gravação (%s); o log do backup fica em %s",
                                {job.DatabaseName, problem, backupLog}));
        }
    }
    const std::string restoreLog = RemoveFileExtension(OutputDatabase) + "_rst.log";
    BackupLogFile = backupLog;
    RestoreLogFile = restoreLog;
    TStringList errors;
    // Only the old logs go now: an old output is replaced by the rename of
    // the finished work file, and stays as it was when the job fails.
    for (const std::string& file : {backupLog, restoreLog}) {
        std::error_code error;
        if (PathExists(file) && !fs::remove(Utf8Path(file), error)) {
            errors.push_back("não foi possível apagar " + file);
            break;
        }
    }

    std::vector<TGbakRun> runs;
    if (errors.empty()) {
        TToolCommand restore = RestoreCommand(restoreLog);

        if (SourceNeedsBackup(SourceFile)) {
            Log.Info(FormatText("%s: backup (Firebird %s) e restauração (Firebird %s)",
                                {job.DatabaseName, SourceInstall.VersionText(), TargetInstall.VersionText()}));
            TToolCommand backup{{SourceInstall.ToolPath("gbak"), "-b"}, ""};
            const TStringList backupOptions = Settings.BackupOptionList();
            backup.Args.insert(backup.Args.end(), backupOptions.begin(), backupOptions.end());
            // A check needs the metadata only: its time does not grow with the data.
            if (CheckOnly) backup.Args.push_back("-m");
            backup.Args.insert(backup.Args.end(), {"-nod", "-y", backupLog, "-st", "TDRW", SourceFile, "stdout"});
            AddCredentials(backup, Settings.SysdbaUser, Settings.SysdbaPassword);
            restore.Args.insert(restore.Args.end(), {"stdin", TargetDatabase});
            AddCredentials(restore, Settings.OwnerUser, Settings.OwnerPassword);
            Log.Debug("Command: " + MaskedCommandLine(backup.Args));
            Log.Debug("Command: " + MaskedCommandLine(restore.Args));
            TCommandOutcome backupOutcome;
            TCommandOutcome restoreOutcome;
            // The stream is usually smaller than the database it comes from:
            // its size is only an estimate of the stream's; of the metadata
            // alone it is none at all.
            TTransferSource source;
            source.Expected = CheckOnly ? 0 : FileSizeOrZero(SourceFile);
            source.Bytes = [&runner = Runner] { return std::optional<std::uint64_t>(runner.RelayedBytes()); };
            source.Finished = [&runner = Runner] { return runner.RelayFinished(); };
            const auto started = std::chrono::steady_clock::now();
            {
                const TTransferScope transfer(OnTransfer, source);
                Runner.RunPiped(backup, restore, OutputCodePage, backupOutcome, restoreOutcome);
            }
            CheckCancelled();
            RecordTransfer(job, Runner.RelayedBytes(), SecondsSince(started));
            runs.push_back({"backup", "backup", std::move(backupOutcome), backupLog});
            runs.push_back({"restore", "restauração", std::move(restoreOutcome), restoreLog});
        } else {
            Log.Info(
                FormatText("%s: restauração do backup (Firebird %s)", {job.DatabaseName, TargetInstall.VersionText()}));
            if (CheckOnly) restore.Args.push_back("-m");
            restore.Args.insert(restore.Args.end(), {SourceFile, TargetDatabase});
            AddCredentials(restore, Settings.OwnerUser, Settings.OwnerPassword);
            TCommandOutcome restoreOutcome;
            // The restore reads the backup file itself: its progress is how
            // far it has read, where the system lets that be seen.
            TTransferSource source;
            source.Expected = FileSizeOrZero(SourceFile);
            source.ExpectedExact = true;
            source.Bytes = [&runner = Runner, file = SourceFile]() -> std::optional<std::uint64_t> {
                if (!platform::CanSeeOpenFilePositions()) return std::nullopt;
                return runner.FileReadPosition(file).value_or(0);
            };
            const auto started = std::chrono::steady_clock::now();
            {
                const TTransferScope transfer(OnTransfer, source);
                RunTool(restore, restoreOutcome);
            }
            // A restore that ended well has read its whole file.
            if (restoreOutcome.ExitCode == 0) RecordTransfer(job, source.Expected, SecondsSince(started));
            runs.push_back({"restore", "restauração", std::move(restoreOutcome), restoreLog});
        }

        // A restore whose only fault is an index it could not activate (its
        // expression calls a legacy function) has restored every row.
        TStringList inactive;
        if (!runs.empty() && runs.back().Name == "restore" && runs.back().Outcome.ExitCode != 0 &&
            (runs.size() == 1 || runs.front().Outcome.ExitCode == 0) && Trim(runs.back().Outcome.ErrorOutput).empty() &&
            PathExists(runs.back().LogFile)) {
            inactive = IndexesLeftInactive(ReadTextFile(runs.back().LogFile));
        }
        for (const TGbakRun& run : runs) {
            if (run.Name == "restore" && !inactive.empty()) continue;
            if (run.Outcome.ExitCode != 0) {
                errors.push_back(FormatText("%s: o gbak terminou com o código %s",
                                            {run.Label, std::to_string(run.Outcome.ExitCode)}));
            }
            const std::string errorOutput = Trim(run.Outcome.ErrorOutput);
            if (!errorOutput.empty()) errors.push_back(run.Label + ": " + errorOutput);
            // gbak prints some failures (a cut backup) on standard output even with -y.
            const std::string output = LastLines(run.Outcome.Output, 3);
            if (run.Outcome.ExitCode != 0 && !output.empty()) errors.push_back(run.Label + ": " + output);
        }
        for (const TGbakRun& run : runs) {
            if (run.Name == "restore" && !inactive.empty()) continue;
            const TStringList problems = CheckGbakLog(run.Name, run.LogFile);
            errors.insert(errors.end(), problems.begin(), problems.end());
        }
        if (errors.empty() && !PathExists(TargetDatabase)) {
            errors.push_back(FormatText("o banco restaurado %s não foi criado", {TargetDatabase}));
        }
        if (errors.empty() && !inactive.empty() && !BringRestoredDatabaseOnline(job, inactive)) return false;
        if (errors.empty()) {
            errors = CheckHeader(job);
        } else if (OutputDiskFull()) {
            errors.push_back(FormatText("O disco de %s ficou sem espaço.", {PathToUtf8(outputFolder)}));
        }
    }

    for (const std::string& error : errors) AddJobError(job, error);
    if (!errors.empty()) return false;
    Log.Info(FormatText("%s: backup/restauração OK (%s MB)", {job.DatabaseName, MegabytesText(TargetDatabase)}));
    return true;
}

void TMigrator::RecordTransfer(TJobResult& job, std::uint64_t bytes, double seconds) {
    job.BackupRestoreBytes = bytes;
    job.BackupRestoreBytesPerSecond = seconds > 0 ? static_cast<double>(bytes) / seconds : 0.0;
    if (bytes > 0) Log.Info(TransferSummaryText(job.DatabaseName, bytes, seconds));
}

}  // namespace vellup
