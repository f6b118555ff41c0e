#pragma once

#include <string>

#include "common/ustrutil.h"
#include "engine/umigrator.h"

namespace vellup {

// The lines of a run's result page. job: the job result, or nothing when
// the run failed before the job could make one (errorMessage then says why).
TStringList ResultPageLines(const TJobResult* job, const std::string& errorMessage);

// "[hh:mm:ss] <database> ...: <status>", the form of the log's
// per-database summary.
std::string DatabaseStatusLine(const TJobResult& job);
std::string DatabaseStatusLine(double seconds, const std::string& database, const std::string& status);

}  // namespace vellup
