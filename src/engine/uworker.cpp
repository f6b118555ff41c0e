#include "engine/uworker.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "config/ulog.h"
#include "engine/uresultpage.h"
#include "firebird/ufirebird.h"
#include "firebird/uprocess.h"
#include "platform/ufiles.h"
#include "platform/usystem.h"

namespace vellup {

namespace fs = std::filesystem;

TMigrationThread::TMigrationThread(const TSettings& settings, std::string baseFolder, std::string sourceFile,
                                   std::string outputFile, TMigLog& log, TProcessRunner& runner)
    : BaseFolder(std::move(baseFolder)),
      SourceFile(std::move(sourceFile)),
      OutputFile(std::move(outputFile)),
      Settings(settings),
      Log(log),
      Runner(runner) {}

TMigrationThread::~TMigrationThread() {
    if (!FThread.joinable()) return;
    // Destroyed from inside the end notification: the body has returned, and
    // a thread cannot wait for itself.
    if (FThread.get_id() == std::this_thread::get_id()) {
        FThread.detach();
    } else {
        FThread.join();
    }
}

void TMigrationThread::Start() {
    // The body waits until FThread is assigned: the end notification may
    // destroy this object on the worker, and the destructor looks at FThread.
    const std::lock_guard<std::mutex> starting(FNotifyLock);
    if (FThread.joinable()) return;
    FThread = std::thread([this] {
        { const std::lock_guard<std::mutex> started(FNotifyLock); }
        Execute();
        std::function<void()> notification;
        {
            const std::lock_guard<std::mutex> lock(FNotifyLock);
            notification = std::move(FOnTerminate);
        }
        // The notification is the last use of this object on this thread: it may destroy it.
        if (notification) {
            try {
                notification();
            } catch (...) {  // an owner's failure must not end the program from a worker thread
            }
        }
    });
}

void TMigrationThread::SetOnTerminate(std::function<void()> notification) {
    const std::lock_guard<std::mutex> lock(FNotifyLock);
    FOnTerminate = std::move(notification);
}

long long TMigrationThread::ElapsedMinutes(std::chrono::milliseconds elapsed) {
    return std::llrint(static_cast<double>(elapsed.count()) / 60000.0);
}

void TMigrationThread::WaitFor() {
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

void TMigrationThread::GetProgress(std::string& text, int& step, int& total) const {
    const std::lock_guard<std::mutex> lock(ProgressLock);
    text = ProgressText;
    step = ProgressStep;
    total = ProgressTotal;
}

void TMigrationThread::GetProgress(TRunProgress& progress) const {
    std::optional<TTransferSource> source;
    std::uint64_t serial = 0;
    {
        const std::lock_guard<std::mutex> lock(ProgressLock);
        progress.Title = ProgressText;
        progress.Step = ProgressStep;
        progress.Total = ProgressTotal;
        source = FTransfer;
        serial = FTransferSerial;
    }
    progress.Transfer = TTransferProgress{};
    if (!source || !source->Bytes) return;
    // Read outside the lock, which the worker must never wait behind. The
    // end is read first: once it is seen, the bytes read after it are all.
    const bool finished = source->Finished && source->Finished();
    const std::optional<std::uint64_t> bytes = source->Bytes();
    if (!bytes) return;
    const auto now = TRateMeter::TClock::now();

    const std::lock_guard<std::mutex> lock(ProgressLock);
    if (serial != FTransferSerial) return;
    // A tool that closes its file before it ends shows no position any more:
    // what was read stays read.
    FTransferBytes = std::max(FTransferBytes, *bytes);
    FTransferFinished = FTransferFinished || finished ||
                        (source->ExpectedExact && source->Expected > 0 && FTransferBytes >= source->Expected);
    FTransferRate.Add(now, FTransferBytes);
    progress.Transfer.Active = true;
    progress.Transfer.Bytes = FTransferBytes;
    progress.Transfer.Expected = source->Expected;
    progress.Transfer.ExpectedExact = source->ExpectedExact;
    progress.Transfer.Finished = FTransferFinished;
    progress.Transfer.BytesPerSecond = FTransferRate.PerSecond();
}

void TMigrationThread::HandleTransfer(const TTransferSource* source) {
    const std::lock_guard<std::mutex> lock(ProgressLock);
    FTransfer.reset();
    if (source != nullptr) FTransfer = *source;
    ++FTransferSerial;
    FTransferBytes = 0;
    FTransferFinished = false;
    FTransferRate.Reset();
}

void TMigrationThread::HandleStep(const std::string& text, int step, int total) {
    const std::lock_guard<std::mutex> lock(ProgressLock);
    ProgressText = text;
    ProgressStep = step;
    ProgressTotal = total;
}

std::string TMigrationThread::CreateTempDir() {
    const std::string base = IncludeTrailingPathDelimiter(platform::TempDirectory());
    const std::string pid = std::to_string(platform::CurrentProcessId());
    for (int n = 0;; ++n) {
        const std::string candidate = base + "migrate_" + pid + "_" + std::to_string(n);
        std::error_code error;
        if (fs::exists(Utf8Path(candidate), error)) continue;
        fs::create_directories(Utf8Path(base), error);
        // The scripts written here may hold names and data of the user's database.
        if (!platform::CreatePrivateDirectory(candidate)) {
            // Another job of this process took the number in the meantime.
            if (fs::exists(Utf8Path(candidate), error)) continue;
            throw std::runtime_error(FormatText("Não foi possível criar a pasta temporária %s", {candidate}));
        }
        WriteTextFile(PathToUtf8(Utf8Path(candidate) / kRunMarker), {});
        return candidate;
    }
}

void TMigrationThread::RemoveStaleTempDirs(TMigLog& log) {
    const fs::path base = Utf8Path(platform::TempDirectory());
    std::error_code error;
    for (fs::directory_iterator it(base, error), end; !error && it != end; it.increment(error)) {
        const std::string name = PathToUtf8(it->path().filename());
        // "migrate_<pid>_<n>"
        if (!name.starts_with("migrate_")) continue;
        const std::size_t gap = name.find('_', 8);
        if (gap == std::string::npos) continue;
        int pid = 0;
        const std::string digits = name.substr(8, gap - 8);
        const auto [last, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
        if (failure != std::errc() || last != digits.data() + digits.size() || pid <= 0) continue;
        std::error_code ignored;
        if (!fs::exists(it->path() / kRunMarker, ignored)) continue;
        if (platform::ProcessExists(pid)) continue;
        if (fs::remove_all(it->path(), ignored) != static_cast<std::uintmax_t>(-1) && !ignored) {
            log.Info("Pasta temporária antiga removida: " + PathToUtf8(it->path()));
        }
    }
}

void TMigrationThread::Execute() {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<TFirebirdInstall> sourceInstall;
    std::unique_ptr<TFirebirdInstall> targetInstall;
    std::string tempDir;
    try {
        const std::string versionKey = Settings.VersionOutKey();
        LocateFirebird(BaseFolder, versionKey, sourceInstall, targetInstall);
        if (ParallelWorkerLimit > 0) {
            targetInstall->ParallelWorkers = std::min(targetInstall->ParallelWorkers, ParallelWorkerLimit);
        }
        Log.Info(FormatText("Migrando Firebird %s -> %s (ferramentas: %s | %s)",
                            {sourceInstall->VersionText(), targetInstall->VersionText(), sourceInstall->BinDir,
                             targetInstall->BinDir}));
        if (Settings.UpgradeDbs) Log.Info(FormatText("Origem: %s", {SourceFile}));
        if (CheckOnly) {
            Log.Info("Análise prévia: nenhum arquivo de saída é gravado");
        } else {
            Log.Info(FormatText("Saída: %s", {OutputFile}));
        }
        if (!Settings.UpgradeDbs)
            Log.Info("Recompilando o banco selecionado no próprio arquivo (sem backup/restauração)");
        RemoveStaleTempDirs(Log);
        tempDir = CreateTempDir();
        {
            TMigrator migrator(Settings, *sourceInstall, *targetInstall, Log, Runner, tempDir);
            migrator.CheckOnly = CheckOnly;
            migrator.UsersStep = UsersStep;
            migrator.ReplaceUserPasswords = ReplaceUserPasswords;
            migrator.ApplyUsers = ApplyUsers;
            migrator.ServerConfigFolder = ServerConfigFolder;
            migrator.OnStep = [this](const std::string& text, int step, int total) { HandleStep(text, step, total); };
            migrator.OnTransfer = [this](const TTransferSource* source) { HandleTransfer(source); };
            JobResult = migrator.Migrate(SourceFile, OutputFile);
        }
        WriteSummary(*JobResult, start);
    } catch (const std::exception& failure) {
        ErrorMessage = failure.what();
        try {
            Log.Error(ErrorMessage);
        } catch (...) {  // the message still reaches the owner through ErrorMessage
        }
    }
    if (!tempDir.empty()) {
        if (Settings.Debug) {
            try {
                std::error_code ignored;
                fs::remove(Utf8Path(tempDir) / kRunMarker, ignored);
                Log.Info("Modo debug: scripts temporários mantidos em " + tempDir);
            } catch (...) {  // the clean-up never reports failures
            }
        } else {
            std::error_code ignored;
            fs::remove_all(Utf8Path(tempDir), ignored);
        }
    }
}

void TMigrationThread::WriteSummary(const TJobResult& job, std::chrono::steady_clock::time_point start) {
    Log.Info(std::string(72, '-'));
    Log.Info("RESUMO POR BANCO:");
    Log.Info(DatabaseStatusLine(job));
    const long long minutes =
        ElapsedMinutes(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start));
    if (job.Success) {
        Log.Info(FormatText("Processo concluído com SUCESSO em %s minutos", {std::to_string(minutes)}));
    } else {
        Log.Error(FormatText("Processo finalizado com ERROS em %s minutos", {std::to_string(minutes)}));
    }
}

}  // namespace vellup
