#pragma once

#include <string>

#include "common/ustrutil.h"
#include "engine/umigrator.h"

namespace vellup {

// The lines of a run's result page. job: the job result, or nothing when
// the run failed before the job could make one (errorMessage then says why).
TStringList ResultPageLines(const TJobResult* job, const std::string& errorMessage);

// The result page for a terminal: the same sections, but the per-object
// result as a compact table (failed objects first) when the job read it as
// data, and no BLOB ids in the summary.
TStringList CompactResultPageLines(const TJobResult* job, const std::string& errorMessage);

// The per-object table: columns as wide as their widest value, a long name
// or result cut with "…", failed objects first; a legend of the markers
// follows.
TStringList ObjectTableLines(const TResultData& data);

// The types that changed between the source and the new database: the
// comparison's count line, a table of the changes (those a Firebird 2.5/3.0
// client cannot read first, marked with "!") and a legend. Empty when the
// comparison did not run.
TStringList TypeChangeTableLines(const TTypeComparison& comparison);

// "<n> objetos: <ok> compilados, <e> com erro".
std::string ObjectCountLine(const TResultData& data);

// The object's flags as short markers separated by blanks ("SUSP TZ ..."),
// empty when none is set.
std::string ObjectFlagMarkers(const TObjectResult& object);

// The first line of the object's result, without trailing blanks.
std::string FirstResultLine(const TObjectResult& object);

// "[hh:mm:ss] <database> ...: <status>", the form of the log's
// per-database summary.
std::string DatabaseStatusLine(const TJobResult& job);
std::string DatabaseStatusLine(double seconds, const std::string& database, const std::string& status);

// The line without the BLOB id that isql prints after a summary column holding
// a list ("OBJ_ERRO_COMPILACAO 0:5f"), also after a job's "<name>: ".
std::string WithoutBlobId(const std::string& line);

}  // namespace vellup
