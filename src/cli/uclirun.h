#pragma once

#include <functional>
#include <iosfwd>

#include "uclisession.h"

namespace vellup {

// Exit codes of the command line.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitRefused = 2;
inline constexpr int kExitCancelled = 130;

// Where a run writes and how it learns of stop requests.
struct TCliConsole {
    std::ostream& Out;
    std::ostream& Err;
    // Standard error is a terminal: the progress line is drawn there.
    bool ProgressLine = false;
    // That terminal moves its cursor on escape sequences: one progress line per running job.
    bool CursorControl = false;
    // Stop requests so far; a rise stops the run.
    std::function<int()> StopRequests;
};

// Runs the jobs of the plan, up to its JobsAtOnce at a time, with one log
// file: prints every log line as it comes and the progress of the running
// jobs; at the end, in the order of the command line, each job's result
// page, one status line per database, and a line with the counts. A stop
// request ends the running jobs as cancelled and starts no other. Returns
// the worst exit code of the jobs (cancelled before error before success).
int RunCliJobs(const TCliPlan& plan, TCliConsole& console);

}  // namespace vellup
