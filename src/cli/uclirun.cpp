#include "uclirun.h"

#include <chrono>
#include <ostream>
#include <string_view>

#include "config/ulog.h"
#include "engine/uprogress.h"
#include "engine/ureport.h"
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

// The log as the terminal shows it: the detailed result's block, isql's
// table as wide as its widest column, is left to the log file; the result
// page at the end shows it as a compact table.
class TLogEcho {
public:
    explicit TLogEcho(std::ostream& out) : FOut(out) {}

    void Print(const std::string& text) {
        std::string shown;
        for (const std::string& line : SplitLines(text)) {
            // The block's further lines carry no time stamp (with several
            // databases they start with the job's name).
            if (FSkipping && !StartsLogEntry(line)) continue;
            FSkipping = false;
            if (TrimRight(line).ends_with(kDetailHeading)) {
                FSkipping = true;
                shown += TrimRight(line) + " veja o arquivo de log e a tabela no fim\n";
                continue;
            }
            shown += WithoutBlobId(line) + "\n";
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

// "<title>  (n/N)  -  hh:mm:ss" for each running job, or during the
// backup/restore the stream's bytes, speed and time left; with more than one
// place, each line starts with the job's name.
TStringList ProgressLines(const TCliScheduler& scheduler) {
    TStringList lines;
    for (const TCliJobProgress& job : scheduler.Progress()) {
        const std::string prefix = scheduler.Places() > 1 ? job.Name + ": " : std::string();
        std::string line;
        if (job.Title.empty()) {
            line = "Iniciando...";
        } else if (job.Transfer.Active) {
            const std::size_t room =
                TCliProgress::kWidth > prefix.size() + 20 ? TCliProgress::kWidth - prefix.size() : 20;
            line = TransferStatusText(job.Transfer, job.Seconds, room);
        } else {
            line = FormatText("%s  (%s/%s)  -  %s", {job.Title, std::to_string(job.Step), std::to_string(job.Total),
                                                     FormatDuration(job.Seconds)});
        }
        lines.push_back(prefix + line);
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
    TLogEcho echo(console.Out);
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
            echo.Print(text);
        }
        if (scheduler.Finished()) break;
        progress.Show(ProgressLines(scheduler));
        scheduler.WaitForChange(100ms);
    }
    progress.Clear();
    echo.Print(log.TakePending());
}

}  // namespace

int RunCliJobs(const TCliPlan& plan, TCliConsole& console) {
    const auto start = std::chrono::steady_clock::now();
    TReportRun report{"vellup-cli", std::chrono::system_clock::now(), {}, &plan.Settings, {}};
    TMigLog log(plan.LogFile, plan.Settings.Debug);
    for (const std::string& warning : plan.Settings.LoadWarnings) log.Warning(warning);
    TCliScheduler scheduler(plan, log);
    RunScheduled(scheduler, log, console);

    int exitCode = kExitSuccess;
    int counts[3] = {0, 0, 0};
    for (const TCliJob& job : scheduler.Jobs()) {
        if (job.State != TCliJobState::jsEnded) continue;
        console.Out << '\n';
        PrintLines(console.Out, JoinStrings(CompactResultPageLines(job.Result(), job.ErrorMessage()), "\n"));
        console.Out << '\n';
    }
    console.Out << "RESUMO POR BANCO:\n";
    for (const TCliJob& job : scheduler.Jobs()) {
        const int jobExit = JobExitCode(job);
        ++counts[Severity(jobExit)];
        if (Severity(jobExit) > Severity(exitCode)) exitCode = jobExit;
        console.Out << JobStatusLine(job) << '\n';
        // In the order of the command line, whatever order the jobs ended in.
        TReportDatabase entry{job.Check.Source, job.Check.Output, job.Result(), "ERRO", job.ErrorMessage()};
        if (jobExit == kExitCancelled) entry.Status = "CANCELADO";
        report.Databases.push_back(std::move(entry));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const size_t databases = scheduler.Jobs().size();
    console.Out << FormatText(databases == 1 ? "%s banco em %s: %s com SUCESSO, %s com ERRO, %s CANCELADOS"
                                             : "%s bancos em %s: %s com SUCESSO, %s com ERRO, %s CANCELADOS",
                              {std::to_string(databases), FormatDuration(seconds),
                               std::to_string(counts[0]), std::to_string(counts[1]), std::to_string(counts[2])})
                << '\n';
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
