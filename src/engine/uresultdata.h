#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/ustrutil.h"

namespace vellup {

// One code object of the per-object result: what was found in it and
// whether it recompiled.
struct TObjectResult {
    std::string Type;  // SP, TR, FN, VW, PH, PB, CC or CD
    // The object's name; a computed column's domain is followed by
    // " (TABLE.COLUMN)" of the column that uses it.
    std::string Name;
    bool Compiled = false;
    bool SuspendWithoutReturn = false;
    bool TimeZone = false;
    bool ReservedWord = false;
    bool NativeUdf = false;
    bool ThirdPartyUdf = false;
    bool DialectIncompatibility = false;
    // The full outcome of the recompilation, line breaks kept; nothing when
    // the object was never recompiled.
    std::optional<std::string> Result;

    bool operator==(const TObjectResult&) const = default;
};

// One balance line of the summary: what the database holds, what was
// analysed, what recompiled, and whether they agree.
struct TBalance {
    int64_t Total = 0;
    int64_t Analysed = 0;
    int64_t Ok = 0;
    bool Balanced = true;

    bool operator==(const TBalance&) const = default;
};

// The summary's counters.
struct TResultSummary {
    int64_t Tables = 0;
    TBalance Procedures;
    TBalance Triggers;
    TBalance Functions;
    TBalance Views;
    TBalance PackageHeaders;
    TBalance PackageBodies;
    TBalance ComputedColumns;
    TBalance ColumnDefaults;
    TBalance Grants;
    int64_t ObjectsUsingUdfs = 0;
    int64_t ObjectsFailed = 0;
    // "TB", "VW" or "UN" for a relation named LOCAL; empty when there is none.
    std::string RelationNamedLocal;
    int64_t ColumnsNamedLocal = 0;
    TStringList ColumnsNamedLocalList;  // "TABLE.COLUMN"
    int64_t ObjectsNeedingTreatment = 0;
    // The finding markers without brackets, in the summary's order ("ERRO COMPILACAO", ...).
    TStringList Findings;
    int64_t ObjectsTreatedAutomatically = 0;
    TStringList TypesTreatedAutomatically;  // type codes

    bool operator==(const TResultSummary&) const = default;
};

// The per-object result and the summary of a job as data, read beside the
// report texts.
struct TResultData {
    // False when the rows could not be read (the job never got that far, or
    // the reading failed); Objects and Summary are then empty.
    bool Read = false;
    std::vector<TObjectResult> Objects;  // in the order of the detailed result
    TResultSummary Summary;

    bool operator==(const TResultData&) const = default;

    int64_t CompiledCount() const;
    int64_t FailedCount() const;
};

// Rows that do not have the expected form.
class EResultDataFormat : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The isql script that prints the per-object rows and the summary row, one
// line each (list mode, one column), fields separated by character 31 and
// texts escaped. summarySelect: the summary report's select statement,
// read as a derived table.
std::string ResultDataScript(std::string_view summarySelect);

// The select statement of the summary script: what follows "set list on;",
// without its final semicolon. Raises EResultDataFormat when the text does
// not hold one.
std::string SummarySelect(std::string_view summaryScript);

// Reads the output of ResultDataScript. Raises EResultDataFormat for a row
// that does not have the expected form or when the summary row is missing.
TResultData ParseResultData(std::string_view output);

// An object's stored result without the places inside the migration's own
// procedures that Firebird names after its message ("At procedure
// 'SP_XOLT_RECOMPILE' line: 56, col: 9"): they mean nothing to the user.
std::string WithoutMigrationTrace(std::string_view result);

// The SQL expression (Firebird 2.5 and later) of a text with the characters
// that would break a row of isql's output escaped: the backslash, line feed,
// carriage return and character 31. UnescapeResultField turns it back.
std::string EscapedSql(std::string_view expression);

// A text field of a row back to its text: "\\" "\n" "\r" "\u" become the
// backslash, line feed, carriage return and character 31.
std::string UnescapeResultField(std::string_view field);

}  // namespace vellup
