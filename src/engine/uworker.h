#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "config/uconfig.h"
#include "engine/umigrator.h"
#include "engine/uprogress.h"

namespace vellup {

class TMigLog;
class TProcessRunner;

// What a run is doing: the step, and while the backup/restore stream runs
// (and can be measured), its bytes and speed.
struct TRunProgress {
    std::string Title;
    int Step = 0;
    int Total = 0;
    TTransferProgress Transfer;
};

// Carries one run on a thread of its own: finds the installations, opens the
// log, makes the job's temporary folder, runs the job and writes the summary.
// Created suspended; the owner starts it and, after the end notification,
// reads JobResult or ErrorMessage.
class TMigrationThread {
public:
    // Copies the settings, so later edits by the owner do not reach the run.
    TMigrationThread(const TSettings& settings, std::string baseFolder, std::string sourceFile, std::string outputFile,
                     TMigLog& log, TProcessRunner& runner);
    // Waits for the body to end; from inside the end notification it does not wait.
    ~TMigrationThread();
    TMigrationThread(const TMigrationThread&) = delete;
    TMigrationThread& operator=(const TMigrationThread&) = delete;

    // The end notification: called on the worker thread once the body has
    // returned, clean-up included. The owner posts it to its own event loop;
    // the object may be destroyed from there or from inside the call itself.
    // An empty function detaches it again, also while the run goes on.
    void SetOnTerminate(std::function<void()> notification);

    void Start();
    // Returns once the body has returned.
    void WaitFor();

    void GetProgress(std::string& text, int& step, int& total) const;
    // The step and the stream's figures. Each call takes a reading of the
    // stream: the speed is measured over the readings of the last minute, so
    // the caller asks at a steady pace (the window's timer, the command
    // line's loop). Never holds up the tools.
    void GetProgress(TRunProgress& progress) const;

    const std::string BaseFolder;
    const std::string SourceFile;
    const std::string OutputFile;
    const TSettings Settings;
    TMigLog& Log;
    TProcessRunner& Runner;
    // Upper bound for the target installation's parallel restore workers,
    // when other jobs share the processors; 0 for none. Set before Start.
    int32_t ParallelWorkerLimit = 0;
    // Set before Start for a check run (see TMigrator::CheckOnly); OutputFile
    // is then not used.
    bool CheckOnly = false;
    // The users of the 2.5 security database, with migrate_users on: whether
    // this run carries them over, may replace an existing password file, and
    // applies the script at once (see TMigrator). Set before Start.
    bool UsersStep = true;
    bool ReplaceUserPasswords = false;
    bool ApplyUsers = false;
    // The folder whose databases.conf gets the new database's entry (see
    // TMigrator::ServerConfigFolder). Set before Start.
    std::string ServerConfigFolder;
    // Read only after the end notification.
    std::unique_ptr<TJobResult> JobResult;
    std::string ErrorMessage;

    // Whole minutes of an elapsed time, rounded half to even.
    static long long ElapsedMinutes(std::chrono::milliseconds elapsed);

    // The job's temporary folder: "migrate_<pid>_<n>" in the system's
    // temporary folder, the first n not taken, readable by the user only,
    // holding the marker kRunMarker while its run goes on.
    static std::string CreateTempDir();

    // Removes the temporary folders whose run never ended (the marker is
    // still there) and whose process no longer exists; one log line each.
    static void RemoveStaleTempDirs(TMigLog& log);

    static constexpr const char* kRunMarker = "execucao-em-andamento";

private:
    void Execute();
    void HandleStep(const std::string& text, int step, int total);
    void HandleTransfer(const TTransferSource* source);
    void WriteSummary(const TJobResult& job, std::chrono::steady_clock::time_point start);

    std::mutex FNotifyLock;
    std::function<void()> FOnTerminate;
    mutable std::mutex ProgressLock;
    std::string ProgressText;
    int ProgressStep = 0;
    int ProgressTotal = 0;
    // The stream under way, and what its readings came to; under ProgressLock.
    std::optional<TTransferSource> FTransfer;
    std::uint64_t FTransferSerial = 0;  // tells a reading of an earlier stream from one of this
    mutable std::uint64_t FTransferBytes = 0;
    mutable bool FTransferFinished = false;
    mutable TRateMeter FTransferRate;
    std::thread FThread;
};

}  // namespace vellup
