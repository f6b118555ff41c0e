#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "engine/umigrator.h"

namespace vellup {

class TSettings;

// One database of a run's report.
struct TReportDatabase {
    std::string Source;
    std::string Output;
    // The job's result; none when the run failed before the job could make
    // one, or when the job was never started.
    const TJobResult* Job = nullptr;
    // Without a job: "ERRO" or "CANCELADO", and why.
    std::string Status = "ERRO";
    std::string ErrorMessage;
};

// What one invocation of the program did, for its JSON report.
struct TReportRun {
    std::string Program;  // "vellup-cli" or "vellup"
    std::chrono::system_clock::time_point Started;
    std::chrono::system_clock::time_point Finished;
    const TSettings* Settings = nullptr;
    std::vector<TReportDatabase> Databases;
};

// The version of the report's format, the document's "format" field.
inline constexpr int kReportFormat = 1;

// The report as one JSON document (docs/report.md). Passwords are never in it.
std::string ReportJson(const TReportRun& run);

// Writes the report to a work file next to the path and renames it onto the
// path, so that a reader never sees half a document. Raises
// std::runtime_error with a message for the user.
void WriteReportFile(const std::string& path, const TReportRun& run);

// Whether the report may be written at the path: nothing is there, or an
// earlier report of this program (a JSON object with its "format" and
// "program" fields). Otherwise the reason, for the user; a file of any other
// kind is never replaced by a report.
std::string ReportTargetProblem(const std::string& path);

// A moment as UTC in ISO 8601 with milliseconds: "2026-12-18T01:22:23.123Z".
std::string IsoUtcTime(std::chrono::system_clock::time_point moment);

}  // namespace vellup
