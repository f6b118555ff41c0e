#include "uclirun.h"

#include <chrono>
#include <ostream>

#include "config/ulog.h"
#include "engine/uresultpage.h"
#include "ucliprogress.h"
#include "uclischeduler.h"

namespace vellup {

namespace {

using namespace std::chrono_literals;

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

// "<title>  (n/N)  -  hh:mm:ss" for each running job; with more than one
// place, each line starts with the job's name.
TStringList ProgressLines(const TCliScheduler& scheduler) {
    TStringList lines;
    for (const TCliJobProgress& job : scheduler.Progress()) {
        std::string line = job.Title.empty() ? std::string("Iniciando...")
                                             : FormatText("%s  (%s/%s)  -  %s",
                                                          {job.Title, std::to_string(job.Step),
                                                           std::to_string(job.Total), FormatDuration(job.Seconds)});
        lines.push_back(scheduler.Places() > 1 ? job.Name + ": " + line : line);
    }
    return lines;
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

int JobExitCode(const TCliJob& job) {
    if (job.State == TCliJobState::jsCancelled) return kExitCancelled;
    const TJobResult* result = job.Result();
    if (result == nullptr) return kExitError;
    if (result->Success) return kExitSuccess;
    return result->Cancelled ? kExitCancelled : kExitError;
}

std::string JobStatusLine(const TCliJob& job) {
    if (job.State == TCliJobState::jsCancelled) return DatabaseStatusLine(0, job.Name, "CANCELADO");
    const TJobResult* result = job.Result();
    return result != nullptr ? DatabaseStatusLine(*result) : DatabaseStatusLine(0, job.Name, "ERRO");
}

// The jobs run, their log lines and the progress printed as they come, until
// every job has ended or a stop has ended them.
void RunScheduled(TCliScheduler& scheduler, TMigLog& log, TCliConsole& console) {
    TCliProgress progress(console.Err, console.ProgressLine, console.CursorControl);
    int stopsSeen = console.StopRequests();
    bool announced = false;
    for (;;) {
        if (const int stops = console.StopRequests(); stops != stopsSeen) {
            stopsSeen = stops;
            scheduler.StopAll();
            if (!announced) {
                announced = true;
                progress.Clear();
                // In place, the objects' bodies are put back before the stop takes effect.
                console.Err << (scheduler.StopPending() ? "Parando após restaurar os objetos..." : "Parando...")
                            << std::endl;
            }
        }
        scheduler.StartWaiting();
        const std::string text = log.TakePending();
        if (!text.empty()) {
            progress.Clear();
            PrintLines(console.Out, text);
        }
        if (scheduler.Finished()) break;
        progress.Show(ProgressLines(scheduler));
        scheduler.WaitForChange(100ms);
    }
    progress.Clear();
    PrintLines(console.Out, log.TakePending());
}

}  // namespace

int RunCliJobs(const TCliPlan& plan, TCliConsole& console) {
    const auto start = std::chrono::steady_clock::now();
    TMigLog log(plan.LogFile, plan.Settings.Debug);
    for (const std::string& warning : plan.Settings.LoadWarnings) log.Warning(warning);
    TCliScheduler scheduler(plan, log);
    RunScheduled(scheduler, log, console);

    int exitCode = kExitSuccess;
    int counts[3] = {0, 0, 0};
    for (const TCliJob& job : scheduler.Jobs()) {
        if (job.State != TCliJobState::jsEnded) continue;
        console.Out << '\n';
        PrintLines(console.Out, JoinStrings(ResultPageLines(job.Result(), job.ErrorMessage()), "\n"));
        console.Out << '\n';
    }
    console.Out << "RESUMO POR BANCO:\n";
    for (const TCliJob& job : scheduler.Jobs()) {
        const int jobExit = JobExitCode(job);
        ++counts[Severity(jobExit)];
        if (Severity(jobExit) > Severity(exitCode)) exitCode = jobExit;
        console.Out << JobStatusLine(job) << '\n';
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    console.Out << FormatText("%s bancos em %s: %s com SUCESSO, %s com ERRO, %s CANCELADOS",
                              {std::to_string(scheduler.Jobs().size()), FormatDuration(seconds),
                               std::to_string(counts[0]), std::to_string(counts[1]), std::to_string(counts[2])})
                << '\n';
    console.Out << "Log: " << (log.HasFile() ? plan.LogFile : "não gravado (" + plan.LogFile + ")") << std::endl;
    return exitCode;
}

}  // namespace vellup
