#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/ustrutil.h"
#include "engine/uprogress.h"
#include "engine/ustart.h"

namespace vellup {

class TMigLog;
class TMigrationThread;
class TProcessRunner;
struct TCliPlan;
struct TJobResult;

// Where one database of the invocation stands.
enum class TCliJobState {
    jsWaiting,    // not started yet
    jsRunning,    // its thread runs
    jsEnded,      // its thread has ended; result or error message below
    jsCancelled,  // a stop came before it started; it never ran
};

// One database of the invocation: its own runner, its own view of the log
// and its own thread, which makes its own temporary folder.
struct TCliJob {
    TStartCheck Check;
    // The name in front of each of its log lines and on the progress line.
    std::string Name;
    TCliJobState State = TCliJobState::jsWaiting;
    std::chrono::steady_clock::time_point Start;
    // Declared in this order so the thread, which uses the other two, goes first.
    std::unique_ptr<TProcessRunner> Runner;
    std::unique_ptr<TMigLog> Log;
    std::unique_ptr<TMigrationThread> Thread;

    // Once ended: the job's result, or nothing when the run failed before the job.
    const TJobResult* Result() const;
    std::string ErrorMessage() const;
};

// What the progress line shows of a running job.
struct TCliJobProgress {
    std::string Name;
    std::string Title;  // empty before the first step
    int Step = 0;
    int Total = 0;
    double Seconds = 0.0;
    TTransferProgress Transfer;  // the backup/restore stream, while it flows
};

// The names the jobs carry in the shared log: each output's file name (a
// check's source's), or its full path where two of the list share a file name.
TStringList JobLogNames(const std::vector<TStartCheck>& checks);

// Runs the jobs of a plan, up to a number at once, starting them in the order
// of the command line as places come free. All jobs write into one log;
// with more than one database each job writes through a view that puts its
// name in front of every line. Used from one thread; the jobs' threads only
// report their end.
class TCliScheduler {
public:
    TCliScheduler(const TCliPlan& plan, TMigLog& log);
    // Stops the jobs still running and waits for them.
    ~TCliScheduler();
    TCliScheduler(const TCliScheduler&) = delete;
    TCliScheduler& operator=(const TCliScheduler&) = delete;

    // Jobs that run at the same time: the plan's, no more than there are databases.
    int Places() const { return FPlaces; }
    // The most parallel workers each restore may ask for; 0 when one job runs at a time.
    int32_t WorkerLimit() const { return FWorkerLimit; }

    // Starts waiting jobs, in order, while places are free and no stop came.
    void StartWaiting();
    // Returns when a running job has ended, or after the timeout; ended jobs
    // are then collected.
    void WaitForChange(std::chrono::milliseconds timeout);
    // Ends the tools of every running job at once and starts nothing more:
    // the waiting jobs become cancelled. Safe to call again.
    void StopAll();
    bool Stopping() const { return FStopping; }
    // A running job holds the stop back until its work in place is whole.
    bool StopPending() const;
    // No job runs or waits any more.
    bool Finished() const;

    std::vector<TCliJobProgress> Progress() const;
    // In the order of the command line.
    const std::vector<TCliJob>& Jobs() const { return FJobs; }

private:
    void Collect();

    TMigLog& FLog;
    const TCliPlan& FPlan;
    int FPlaces = 1;
    int32_t FWorkerLimit = 0;
    bool FStopping = false;
    // Guards FEnded, which the jobs' threads set when their body has returned.
    std::mutex FLock;
    std::condition_variable FChanged;
    std::vector<bool> FEnded;
    // Declared after the lock: the threads it holds are joined first.
    std::vector<TCliJob> FJobs;
};

}  // namespace vellup
