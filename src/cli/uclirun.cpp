#include "uclirun.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>

#include "config/ulog.h"
#include "engine/uprogress.h"
#include "engine/ureport.h"
#include "engine/uresultpage.h"
#include "engine/uworker.h"
#include "firebird/uprocess.h"

namespace vellup {

namespace {

using namespace std::chrono_literals;

// Within one line of a narrow terminal: a wrapped line could not be redrawn.
constexpr std::size_t kProgressWidth = 79;

// The line on standard error that shows the running step, redrawn in place.
class TProgressLine {
public:
    TProgressLine(std::ostream& err, bool enabled) : FErr(err), FEnabled(enabled) {}
    ~TProgressLine() { Clear(); }
    TProgressLine(const TProgressLine&) = delete;
    TProgressLine& operator=(const TProgressLine&) = delete;

    void Show(const std::string& text) {
        if (!FEnabled || text == FShown) return;
        const std::string line = FirstCodePoints(text, kProgressWidth);
        const std::size_t width = CodePointCount(line);
        FErr << '\r' << line;
        if (width < FWidth) FErr << std::string(FWidth - width, ' ') << '\r' << line;
        FErr.flush();
        FShown = text;
        FWidth = width;
    }

    void Clear() {
        if (!FEnabled || FWidth == 0) return;
        FErr << '\r' << std::string(FWidth, ' ') << '\r';
        FErr.flush();
        FShown.clear();
        FWidth = 0;
    }

private:
    std::ostream& FErr;
    const bool FEnabled;
    std::string FShown;
    std::size_t FWidth = 0;
};

// Text as the window shows it, line by line: every line end a plain line
// feed, and no trailing blanks (isql pads its columns to their full width,
// which a terminal would wrap into screens of blanks).
void PrintLines(std::ostream& out, const std::string& text) {
    if (text.empty()) return;
    std::string printed;
    printed.reserve(text.size());
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find_first_of("\r\n", begin);
        if (end == std::string::npos) end = text.size();
        std::size_t last = end;
        while (last > begin && (text[last - 1] == ' ' || text[last - 1] == '\t')) --last;
        printed.append(text, begin, last - begin);
        printed += '\n';
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n') ++end;
        begin = end + 1;
    }
    out << printed;
    out.flush();
}

// The log as the terminal shows it: the detailed result's block, isql's
// table as wide as its widest column, is left to the log file; the result
// page at the end shows it as a compact table.
class TLogEcho {
public:
    explicit TLogEcho(std::ostream& out) : FOut(out) {}

    void Print(const std::string& text) {
        std::string shown;
        for (const std::string& line : SplitLines(text)) {
            if (FSkipping && !StartsLogEntry(line)) continue;
            FSkipping = false;
            if (TrimRight(line).ends_with(kDetailHeading)) {
                FSkipping = true;
                shown += TrimRight(line) + " veja o arquivo de log e a tabela no fim\n";
                continue;
            }
            shown += line + "\n";
        }
        PrintLines(FOut, shown);
    }

private:
    static constexpr std::string_view kDetailHeading = "Resultado detalhado:";

    // "yyyy-mm-dd hh:nn:ss,zzz " begins every entry of the log.
    static bool StartsLogEntry(const std::string& line) {
        return line.size() > 24 && line[4] == '-' && line[7] == '-' && line[10] == ' ' && line[13] == ':' &&
               line[16] == ':' && line[19] == ',' && line[23] == ' ';
    }

    std::ostream& FOut;
    bool FSkipping = false;
};

std::string ProgressText(const TMigrationThread& thread, std::chrono::steady_clock::time_point start) {
    TRunProgress progress;
    thread.GetProgress(progress);
    if (progress.Title.empty()) return "Iniciando...";
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (progress.Transfer.Active) return TransferStatusText(progress.Transfer, elapsed, kProgressWidth);
    return FormatText("%s  (%s/%s)  -  %s", {progress.Title, std::to_string(progress.Step),
                                             std::to_string(progress.Total), FormatDuration(elapsed)});
}

// The database a job's status line names when the job made no result: a
// check has no output.
const std::string& JobName(const TStartCheck& job) {
    return job.Output.empty() ? job.Source : job.Output;
}

int JobExitCode(const TJobResult* job) {
    if (job == nullptr) return kExitError;
    if (job->Success) return kExitSuccess;
    return job->Cancelled ? kExitCancelled : kExitError;
}

int Severity(int exitCode) {
    switch (exitCode) {
        case kExitSuccess:
            return 0;
        case kExitError:
            return 1;
        default:
            return 2;
    }
}

// How one job ended, for the exit code, the closing summary and the report.
struct TJobOutcome {
    int ExitCode = kExitError;
    std::string StatusLine;
    // None when the run failed before the job could make one (ErrorMessage
    // says why) or when it was never started.
    std::unique_ptr<TJobResult> Job;
    std::string ErrorMessage;
};

// Runs one job at a time to its end and prints what it produces; keeps
// track of the stop requests across the jobs.
class TCliJobRun {
public:
    TCliJobRun(const TCliPlan& plan, TCliConsole& console, TMigLog& log)
        : FPlan(plan), FConsole(console), FLog(log), FStopsSeen(console.StopRequests()) {}

    // A stop was asked for, now or before: the jobs still to come are not started.
    bool Stopping() {
        NewStopRequests();
        return FStopping;
    }

    TJobOutcome Run(const TStartCheck& job) {
        TProcessRunner runner;
        TProgressLine progress(FConsole.Err, FConsole.ProgressLine);
        // Declared before the thread, which notifies them: the thread is
        // destroyed (joined) first.
        std::mutex lock;
        std::condition_variable ended;
        bool done = false;
        TMigrationThread thread(FPlan.Settings, FPlan.Base, job.Source, job.Output, FLog, runner);
        thread.CheckOnly = FPlan.CheckOnly;
        thread.SetOnTerminate([&lock, &ended, &done] {
            const std::lock_guard guard(lock);
            done = true;
            ended.notify_all();
        });
        TLogEcho echo(FConsole.Out);
        const auto start = std::chrono::steady_clock::now();
        thread.Start();
        for (bool finished = false; !finished;) {
            {
                std::unique_lock wait(lock);
                ended.wait_for(wait, 100ms, [&done] { return done; });
                finished = done;
            }
            if (NewStopRequests()) {
                // Every request stops the tools again, so none is left
                // running whatever moment the second one hits.
                runner.Cancel();
                if (!FAnnounced) {
                    FAnnounced = true;
                    progress.Clear();
                    // In place, the objects' bodies are put back before the stop takes effect.
                    FConsole.Err << (runner.IsStopPending() ? "Parando após restaurar os objetos..." : "Parando...")
                                 << std::endl;
                }
            }
            const std::string text = FLog.TakePending();
            if (!text.empty()) {
                progress.Clear();
                echo.Print(text);
            }
            if (!finished) progress.Show(ProgressText(thread, start));
        }
        thread.WaitFor();
        progress.Clear();
        echo.Print(FLog.TakePending());

        const TJobResult* result = thread.JobResult.get();
        FConsole.Out << '\n';
        PrintLines(FConsole.Out, JoinStrings(CompactResultPageLines(result, thread.ErrorMessage), "\n"));
        FConsole.Out << std::endl;

        TJobOutcome outcome;
        outcome.ExitCode = JobExitCode(result);
        if (outcome.ExitCode == kExitCancelled) FStopping = true;
        outcome.StatusLine =
            result != nullptr ? DatabaseStatusLine(*result) : DatabaseStatusLine(0, JobName(job), "ERRO");
        outcome.Job = std::move(thread.JobResult);
        outcome.ErrorMessage = thread.ErrorMessage;
        return outcome;
    }

private:
    // Takes in the requests that came since the last look; true when there were any.
    bool NewStopRequests() {
        const int stops = FConsole.StopRequests();
        if (stops == FStopsSeen) return false;
        FStopsSeen = stops;
        FStopping = true;
        return true;
    }

    const TCliPlan& FPlan;
    TCliConsole& FConsole;
    TMigLog& FLog;
    int FStopsSeen;
    bool FStopping = false;
    bool FAnnounced = false;
};

}  // namespace

int RunCliJobs(const TCliPlan& plan, TCliConsole& console) {
    TReportRun report{"vellup-cli", std::chrono::system_clock::now(), {}, &plan.Settings, {}};
    TMigLog log(plan.LogFile, plan.Settings.Debug);
    for (const std::string& warning : plan.Settings.LoadWarnings) log.Warning(warning);
    TCliJobRun runner(plan, console, log);
    int exitCode = kExitSuccess;
    std::vector<TJobOutcome> outcomes;
    for (const TStartCheck& job : plan.Jobs) {
        TJobOutcome outcome;
        if (runner.Stopping()) {
            outcome.ExitCode = kExitCancelled;
            outcome.StatusLine = DatabaseStatusLine(0, JobName(job), "CANCELADO");
        } else {
            outcome = runner.Run(job);
        }
        TReportDatabase entry{job.Source, job.Output, outcome.Job.get(), "ERRO", outcome.ErrorMessage};
        if (outcome.ExitCode == kExitCancelled) entry.Status = "CANCELADO";
        report.Databases.push_back(std::move(entry));
        if (Severity(outcome.ExitCode) > Severity(exitCode)) exitCode = outcome.ExitCode;
        outcomes.push_back(std::move(outcome));
    }
    console.Out << "RESUMO POR BANCO:\n";
    for (const TJobOutcome& outcome : outcomes) console.Out << outcome.StatusLine << '\n';
    console.Out << "Log: " << (log.HasFile() ? plan.LogFile : "não gravado (" + plan.LogFile + ")") << std::endl;
    if (!plan.ReportFile.empty()) {
        report.Finished = std::chrono::system_clock::now();
        try {
            WriteReportFile(plan.ReportFile, report);
            console.Out << "Relatório: " << plan.ReportFile << std::endl;
        } catch (const std::exception& error) {
            console.Err << "vellup-cli: " << error.what() << std::endl;
            if (Severity(kExitError) > Severity(exitCode)) exitCode = kExitError;
        }
    }
    return exitCode;
}

}  // namespace vellup
