#include "uclischeduler.h"

#include <algorithm>

#include "config/ulog.h"
#include "engine/umigrator.h"
#include "engine/urestoreworkers.h"
#include "engine/uworker.h"
#include "firebird/ufirebird.h"
#include "firebird/uprocess.h"
#include "platform/uterminal.h"
#include "uclisession.h"

namespace vellup {

// Stays null until Collect has joined the thread, so a result still being written is never read.
// The thread object keeps ownership, so the pointer must not outlive the job.
const TJobResult* TCliJob::Result() const {
    return Thread != nullptr && State == TCliJobState::jsEnded ? Thread->JobResult.get() : nullptr;
}

std::string TCliJob::ErrorMessage() const {
    return Thread != nullptr && State == TCliJobState::jsEnded ? Thread->ErrorMessage : std::string();
}

// Returns one name per check in the same order, since the constructor pairs them by index. For
// a/x.fdb, b/x.fdb and c/y.fdb the names are a/x.fdb, b/x.fdb and y.fdb.
TStringList JobLogNames(const std::vector<TStartCheck>& checks) {
    TStringList names;
    // A check has no output: it goes by its source.
    const auto database = [](const TStartCheck& check) -> const std::string& {
        return check.Output.empty() ? check.Source : check.Output;
    };
    for (const TStartCheck& check : checks) {
        const std::string name = ExtractFileName(database(check));
        const bool shared = std::ranges::any_of(checks, [&](const TStartCheck& other) {
            // Entries are told apart by address, not by text, so a path listed twice also counts
            // as shared.
            return &other != &check && SameText(ExtractFileName(database(other)), name);
        });
        names.push_back(shared ? database(check) : name);
    }
    return names;
}

TCliScheduler::TCliScheduler(const TCliPlan& plan, TMigLog& log)
    : FLog(log),
      FPlan(plan),
      FPlaces(std::clamp(plan.JobsAtOnce, 1, std::max(1, static_cast<int>(plan.Jobs.size())))),
      FEnded(plan.Jobs.size(), false),
      FJobs(plan.Jobs.size()) {
    const TStringList names = JobLogNames(plan.Jobs);
    for (std::size_t i = 0; i < FJobs.size(); ++i) {
        FJobs[i].Check = plan.Jobs[i];
        FJobs[i].Name = names[i];
    }
    if (FPlaces < 2) return;
    // Restores running side by side share the processors instead of each
    // asking for half of them.
    const int processors = CpuCount();
    FWorkerLimit = ParallelWorkersPerJob(processors, FPlaces);
    std::string versionKey;
    try {
        versionKey = plan.Settings.VersionOutKey();
    } catch (const std::exception&) {  // the jobs report a bad version themselves
    }
    const int32_t workers = std::min({ParallelWorkersFor(versionKey), FWorkerLimit, kMostRestoreWorkers});
    FLog.Info(FormatText(
        "Até %s migrações ao mesmo tempo: cada restauração pede no máximo %s processo(s) paralelo(s) "
        "(%s processadores divididos por %s)",
        {std::to_string(FPlaces), std::to_string(workers), std::to_string(processors), std::to_string(FPlaces)}));
}

TCliScheduler::~TCliScheduler() {
    // Without this request, joining the threads would wait for the running jobs to finish their
    // whole work.
    StopAll();
    // The threads are joined as FJobs goes; nothing to collect any more.
}

void TCliScheduler::StartWaiting() {
    if (FStopping) return;
    int running = static_cast<int>(
        std::ranges::count_if(FJobs, [](const TCliJob& job) { return job.State == TCliJobState::jsRunning; }));
    for (std::size_t i = 0; i < FJobs.size() && running < FPlaces; ++i) {
        TCliJob& job = FJobs[i];
        if (job.State != TCliJobState::jsWaiting) continue;
        job.Runner = std::make_unique<TProcessRunner>();
        job.Runner->FollowStopRequests(&platform::StopRequestCount);
        // With one database the log stays as the window writes it.
        job.Log = FJobs.size() > 1 ? std::make_unique<TMigLog>(FLog, job.Name) : nullptr;
        TMigLog& jobLog = job.Log != nullptr ? *job.Log : FLog;
        job.Thread = std::make_unique<TMigrationThread>(FPlan.Settings, FPlan.Base, job.Check.Source, job.Check.Output,
                                                        jobLog, *job.Runner);
        job.Thread->ParallelWorkerLimit = FWorkerLimit;
        job.Thread->CheckOnly = FPlan.CheckOnly;
        // The users of the installation are carried over once, by the first database.
        job.Thread->UsersStep = i == 0;
        job.Thread->ReplaceUserPasswords = job.Check.ReplaceUserPasswords;
        job.Thread->ApplyUsers = FPlan.ApplyUsers;
        job.Thread->ServerConfigFolder = FPlan.ServerConfigFolder;
        job.Thread->SetOnTerminate([this, i] {
            const std::lock_guard guard(FLock);
            FEnded[i] = true;
            FChanged.notify_all();
        });
        job.Start = std::chrono::steady_clock::now();
        job.State = TCliJobState::jsRunning;
        job.Thread->Start();
        ++running;
    }
}

void TCliScheduler::WaitForChange(std::chrono::milliseconds timeout) {
    {
        std::unique_lock wait(FLock);
        // The condition is tested before sleeping, so an end reported between two calls is not
        // missed. Flags are never reset, hence the State test: without it, one collected job would
        // make every later wait return at once.
        FChanged.wait_for(wait, timeout, [this] {
            for (std::size_t i = 0; i < FJobs.size(); ++i) {
                if (FEnded[i] && FJobs[i].State == TCliJobState::jsRunning) return true;
            }
            return false;
        });
    }
    // Runs after the lock's scope has closed, because Collect takes FLock itself and the mutex is
    // not recursive.
    Collect();
}

void TCliScheduler::Collect() {
    for (std::size_t i = 0; i < FJobs.size(); ++i) {
        TCliJob& job = FJobs[i];
        if (job.State != TCliJobState::jsRunning) continue;
        {
            // Held just to read the flag, so other jobs can report their end while this one is
            // being joined.
            const std::lock_guard guard(FLock);
            if (!FEnded[i]) continue;
        }
        // The flag is set from within the thread, which may still be winding down; its result is
        // read only after this join.
        job.Thread->WaitFor();
        job.State = TCliJobState::jsEnded;
        // A job that was stopped ends the invocation's list too.
        const TJobResult* result = job.Result();
        // If one job ends as cancelled while another runs and a third waits, the second is told to
        // cancel and the third becomes jsCancelled without starting.
        if (result != nullptr && result->Cancelled) StopAll();
    }
}

// Running jobs keep the state jsRunning here; they become jsEnded once Collect has joined them.
void TCliScheduler::StopAll() {
    FStopping = true;
    for (TCliJob& job : FJobs) {
        // Every request ends the tools again, so none is left running whatever moment a second one hits.
        if (job.State == TCliJobState::jsRunning) job.Runner->Cancel();
        if (job.State == TCliJobState::jsWaiting) job.State = TCliJobState::jsCancelled;
    }
}

bool TCliScheduler::StopPending() const {
    // The state is tested first because a job that has not started has no Runner yet.
    return std::ranges::any_of(
        FJobs, [](const TCliJob& job) { return job.State == TCliJobState::jsRunning && job.Runner->IsStopPending(); });
}

// Waiting jobs hold the end back only while no stop has come. An empty plan is finished from the
// start.
bool TCliScheduler::Finished() const {
    return std::ranges::none_of(FJobs, [this](const TCliJob& job) {
        return job.State == TCliJobState::jsRunning || (job.State == TCliJobState::jsWaiting && !FStopping);
    });
}

std::vector<TCliJobProgress> TCliScheduler::Progress() const {
    std::vector<TCliJobProgress> progress;
    // Taken once, so all running jobs are timed against the same moment.
    const auto now = std::chrono::steady_clock::now();
    for (const TCliJob& job : FJobs) {
        if (job.State != TCliJobState::jsRunning) continue;
        TCliJobProgress entry;
        entry.Name = job.Name;
        TRunProgress run;
        job.Thread->GetProgress(run);
        entry.Title = std::move(run.Title);
        entry.Step = run.Step;
        entry.Total = run.Total;
        entry.Transfer = run.Transfer;
        entry.Seconds = std::chrono::duration<double>(now - job.Start).count();
        progress.push_back(std::move(entry));
    }
    return progress;
}

}  // namespace vellup
