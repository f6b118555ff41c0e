#include "engine/umigrator.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "firebird/ufirebird.h"
#include "scripts/usqlscripts.h"

namespace vellup {

namespace fs = std::filesystem;

namespace {

// Position where the file-name part of a path starts.
size_t FileNameStart(const std::string& path) {
    for (size_t i = path.size(); i > 0; --i) {
        if (IsPathDelimiter(path[i - 1])) return i;
    }
    return 0;
}

// Stores the seconds since its creation into the target when it goes away,
// so a step's duration is recorded also when the step fails or raises.
class TElapsedRecorder {
public:
    explicit TElapsedRecorder(double& target) : FTarget(target), FStarted(std::chrono::steady_clock::now()) {}
    ~TElapsedRecorder() {
        const auto elapsed = std::chrono::steady_clock::now() - FStarted;
        FTarget = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) / 1000.0;
    }
    TElapsedRecorder(const TElapsedRecorder&) = delete;
    TElapsedRecorder& operator=(const TElapsedRecorder&) = delete;

private:
    double& FTarget;
    std::chrono::steady_clock::time_point FStarted;
};

}  // namespace

ECancelled::ECancelled() : std::runtime_error(kCancelledMessage) {}

std::string TJobResult::StatusText() const {
    if (Success) return CheckRun ? "ANÁLISE OK" : "SUCESSO";
    if (Cancelled) return "CANCELADO";
    return CheckRun ? "ANÁLISE COM ERROS" : "ERRO";
}

TMigrator::TMigrator(const TSettings& settings, const TFirebirdInstall& sourceInstall,
                     const TFirebirdInstall& targetInstall, TMigLog& log, TProcessRunner& runner, std::string tempDir)
    : Settings(settings),
      SourceInstall(sourceInstall),
      TargetInstall(targetInstall),
      Log(log),
      Runner(runner),
      TempDir(std::move(tempDir)),
      OutputCodePage(CharsetToCodePage(settings.CharsetIsql)),
      ScriptCharset(settings.CharsetScripts),
      ScriptCollate(settings.CollateScripts),
      IsqlCharset(Trim(settings.CharsetIsql)),
      IsqlCodePage(CharsetToCodePage(settings.CharsetIsql)) {}

TMigrator::~TMigrator() = default;

std::unique_ptr<TJobResult> TMigrator::Migrate(const std::string& sourceFile, const std::string& outputDatabase) {
    SourceFile = sourceFile;
    if (CheckOnly) {
        // A check works on a copy of its own in TempDir, logs included, and
        // never publishes it: the output is not even named.
        TargetDatabase = OutputDatabase = CheckDatabasePath(sourceFile);
    } else {
        OutputDatabase = outputDatabase;
        // A new database is built under a work name and takes the output's name
        // only once it is whole, so neither a failure nor a stop nor a crash ever
        // leaves a half-made database, or none at all, where the old output was.
        TargetDatabase = Settings.UpgradeDbs ? WorkDatabaseName(outputDatabase) : outputDatabase;
    }
    const bool publishes = Settings.UpgradeDbs && !CheckOnly;
    const auto started = std::chrono::steady_clock::now();
    ScriptCounter = 0;
    RestoreDone = false;
    Publishable = false;
    StepFailed = false;
    ForcedWritesSwitchedOff = false;
    PendingObjects.clear();
    KeptDefinitions.clear();
    UnprovedCode.clear();
    InactiveIndexes.clear();
    StepIndex = 0;
    StepCount = CountSteps();

    auto job = std::make_unique<TJobResult>();
    job->DatabaseName = JobName();
    job->CheckRun = CheckOnly;
    try {
        bool ok = RunSteps(*job);
        if (publishes) {
            // One rule: the output's name only for a database that went
            // through every step with its data shown equal; objects that did
            // not compile are listed, not a reason to hold it back. After the
            // restore anything else keeps the work file for inspection, and
            // an existing output stays as it was.
            if (Publishable) {
                job->Published = PublishWorkFile(*job);
                ok = job->Published && ok;
            } else if (RestoreDone) {
                KeepWorkFile(*job);
            } else {
                DiscardWorkFile(*job);
            }
        } else if (!CheckOnly) {
            job->Published = Publishable;
        }
        if (!CheckOnly) ok = WritePendingScript(*job) && ok;
        RunServerConfigStep(*job);
        if (UsersSelected()) RunUsersStep(*job);
        job->Success = ok;
    } catch (const ECancelled& stop) {
        Log.Error(stop.what());
        job->Cancelled = true;
        if (publishes) RemoveIncompleteOutput();
        job->Errors.emplace_back(stop.what());
    } catch (const std::exception& failure) {
        Log.Error(FormatText("%s: %s", {job->DatabaseName, failure.what()}));
        job->Errors.emplace_back(failure.what());
        // A script sequence cut off half-way may have left objects as stubs.
        if (publishes) {
            if (RestoreDone) {
                KeepWorkFile(*job);
            } else {
                DiscardWorkFile(*job);
            }
        }
    }
    if (CheckOnly) RemoveCheckDatabase();
    job->JobSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return job;
}

std::string TMigrator::JobName() const {
    return ExtractFileName(CheckOnly ? SourceFile : OutputDatabase);
}

int TMigrator::CountSteps() const {
    int count = 0;
    if (Settings.UpgradeDbs) ++count;
    if (Settings.UpgradeDialect) ++count;
    if (RunsScripts()) count += static_cast<int>(JobScripts().size());
    if (UsersSelected()) ++count;
    if (Settings.UpgradeDbs && (Settings.VerifyData || CheckOnly)) ++count;
    return count;
}

bool TMigrator::RunSteps(TJobResult& job) {
    if (CheckOnly) {
        if (!Settings.UpgradeDbs) throw std::runtime_error(kCheckNeedsBackupMessage);
        Log.Info(FormatText("%s: análise prévia: somente os metadados, no banco de trabalho %s",
                            {job.DatabaseName, TargetDatabase}));
    }
    // The scripts' character set comes from the source database before
    // anything runs; a backup file or a database upgraded in place is read
    // once it is the new database, before anything else is done to it.
    // A database of an older ODS is refused before any step: every tool of
    // the target would fail on it, one message per statement.
    if (!Settings.UpgradeDbs && !CheckInPlaceOds(job)) {
        StepFailed = true;
        return false;
    }
    const bool charsetFromSource = Settings.UpgradeDbs && SourceNeedsBackup(SourceFile);
    if (charsetFromSource && !SelectIsqlCharset(job, true)) return false;
    if (Settings.UpgradeDbs) {
        if (!RemoveStaleWorkFile(job)) return false;
        bool ok = false;
        {
            const TElapsedRecorder timer(job.BackupRestoreSeconds);
            Step("Backup e restauração");
            ok = RunBackupRestore(job);
        }
        if (!ok) return false;
        RestoreDone = true;
        RecordNotRestored(job, RemoveFileExtension(OutputDatabase) + "_rst.log");
    }
    if (!charsetFromSource && !SelectIsqlCharset(job, false)) return false;
    if (Settings.UpgradeDialect) {
        Step("Migrando para o dialeto SQL 3");
        if (!UpgradeDialect(job)) {
            StepFailed = true;
            return false;
        }
    }
    SwitchForcedWritesOff(job);
    bool ok = job.NotRestored.empty();
    if (CheckOnly && !ReadCheckCatalog(job)) return false;
    if (RunsScripts()) {
        {
            const TElapsedRecorder timer(job.RecompileSeconds);
            ok = RunSystemScripts(job) && ok;
        }
        ok = ListFailedObjects(job) && ok;
    }
    ok = ActivateInactiveIndexes(job) && ok;
    // The data are read after the scripts: a table whose computed column
    // calls a legacy external function can be read only once the function
    // has been converted.
    bool dataOk = true;
    if (CheckOnly) {
        if (Settings.VerifyData) {
            Log.Info(job.DatabaseName +
                     ": verificação dos dados não executada: a análise prévia copia só os metadados; "
                     "as tabelas são lidas vazias");
        }
        Step(kReadTablesStepTitle);
        dataOk = ReadEveryTable(job);
    } else if (Settings.UpgradeDbs && Settings.VerifyData) {
        if (!VerificationSelected()) {
            // Nothing to compare with; a table the new database cannot read
            // (a computed column over a function it lacks) still holds it back.
            Log.Info(job.DatabaseName +
                     ": verificação dos dados não executada: a origem é um backup (.fbk), "
                     "não há banco de origem para comparar; cada tabela é lida (uma linha)");
            Step(kReadTablesStepTitle);
            dataOk = ReadCheckCatalog(job) && ReadFirstRowOfEveryTable(job);
        } else {
            const TElapsedRecorder timer(job.Verification.Seconds);
            Step(kVerifyStepTitle);
            dataOk = VerifyData(job);
        }
    }
    CheckAppSql(job);
    // A database whose data could not be shown equal is never published.
    Publishable = !StepFailed && dataOk;
    return ok && dataOk;
}

bool TMigrator::VerificationSelected() const {
    // A check run restores the metadata only: there is no data to compare.
    return Settings.UpgradeDbs && Settings.VerifyData && !CheckOnly && SourceNeedsBackup(SourceFile);
}

void TMigrator::Step(const std::string& title) {
    ++StepIndex;
    if (OnStep) OnStep(title, StepIndex, StepCount);
}

std::string FormatDuration(double seconds) {
    // llrint rounds in the default mode, to nearest with ties to even.
    const long long total = std::llrint(seconds);
    const long long days = total / 86400;
    long long rest = total % 86400;
    const long long hours = rest / 3600;
    rest %= 3600;
    const long long minutes = rest / 60;
    const long long secs = rest % 60;
    char text[64];
    if (days > 0) {
        std::snprintf(text, sizeof text, "%lldd %.2lld:%.2lld:%.2lld", days, hours, minutes, secs);
    } else {
        std::snprintf(text, sizeof text, "%.2lld:%.2lld:%.2lld", hours, minutes, secs);
    }
    return text;
}

std::string ExtractFileName(const std::string& path) {
    return path.substr(FileNameStart(path));
}

std::string RemoveFileExtension(const std::string& path) {
    const size_t nameStart = FileNameStart(path);
    const size_t dot = path.rfind('.');
    // A dot that opens the file name (".config") does not start an extension.
    if (dot == std::string::npos || dot <= nameStart) return path;
    return path.substr(0, dot);
}

std::string DefaultOutputName(const std::string& sourcePath) {
    return RemoveFileExtension(sourcePath) + "_fb5.fdb";
}

std::string ReadTextFile(const std::string& path) {
    std::ifstream in(Utf8Path(path), std::ios::binary);
    if (!in) {
        const int code = errno;
        throw std::runtime_error(
            FormatText("Não foi possível abrir o arquivo %s: %s", {path, std::generic_category().message(code)}));
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw std::runtime_error(FormatText("Falha ao ler o arquivo %s", {path}));
    return content.str();
}

std::optional<std::string> ReadFirstLine(const std::string& path) {
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(Utf8Path(path), error))) return std::nullopt;
    std::ifstream in(Utf8Path(path), std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line)) return std::nullopt;
    if (line.ends_with('\r')) line.pop_back();
    return line;
}

TStringList SplitLines(std::string_view text) {
    TStringList lines;
    std::string current;
    for (const char c : text) {
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(std::move(current));
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

}  // namespace vellup
