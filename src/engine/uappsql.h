#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/ustrutil.h"

namespace vellup {

// One distinct statement of the application's files: where it first
// appears, and how often (a trace log repeats the statements it saw run).
struct TAppStatement {
    std::string Text;  // UTF-8, as the file holds it (trimmed)
    std::string File;
    int Line = 0;  // where the statement starts, from 1
    int Count = 1;
};

// A file of statements that cannot be used; the message is for the user
// and names the file (and the line where one is known).
class EAppSqlInput : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The file's bytes as UTF-8: kept when they are valid UTF-8 (a byte-order
// mark dropped), otherwise read in the given single-byte code page
// ("cp1252" for WIN1252, which is also what NONE databases of Delphi
// applications hold).
std::string AppSqlFileText(std::string_view bytes, const std::string& codePage);

// Whether the text is a log of the Firebird trace manager rather than SQL.
bool IsTraceLog(std::string_view text);

// The statements of a plain SQL file: ended by ";" or by the terminator the
// file sets with SET TERM (the SET TERM lines themselves are no statements);
// "--" and "/* */" comments are left out where a statement starts. Throws
// EAppSqlInput for an unterminated string, comment or statement.
std::vector<TAppStatement> ParsePlainSql(std::string_view text, const std::string& file);

// The statements of a trace log: the text under "Statement N:" up to the
// "^^^" line, the plan or the next event; each counted once per execution
// (or per preparation of one that never ran).
std::vector<TAppStatement> ParseTraceLog(std::string_view text, const std::string& file);

// Blanks outside strings and quoted names collapsed to one blank: two
// statements that differ only in layout are the same statement.
std::string NormalizeBlanks(std::string_view sql);

// Adds the statements to the list, one entry per distinct normalised text:
// a repeated statement adds its count to the first one's.
void MergeAppStatements(std::vector<TAppStatement>& into, const std::vector<TAppStatement>& more);

// Why the statement cannot be checked by preparing it (an isql command such
// as COMMIT, SET or CONNECT, which isql runs itself); empty when it can.
std::string UncheckableReason(std::string_view sql);

// The statement as isql prepares it: ":name" parameters of a DSQL statement
// (outside strings, comments and PSQL bodies) made "?", as the data access
// components of the applications send them.
std::string PreparableText(std::string_view sql);

// The isql script that prepares every statement without executing any
// (SET PLANONLY), with their output columns described (SET SQLDA_DISPLAY),
// each after a marker query whose column the server names
// VELLUP_APPSQL_<n>, a last one named VELLUP_APPSQL_FIM after them; run with
// the errors merged into the output (-m). Statements UncheckableReason
// refuses must not be given.
std::string AppSqlScript(const std::vector<std::string>& statements);

// An output column as isql's SQLDA display describes it.
struct TAppColumn {
    std::string Name;     // the alias
    std::string Type;     // "VARCHAR(60 bytes)", "NUMERIC(18,2)", "NUMERIC(38,2) (INT128)"
    std::string Charset;  // of a text; empty when isql does not name it (2.5)
    bool LegacyUnreadable = false;
};

// What preparing one statement gave.
struct TPrepared {
    // Why the statement was not given to isql (see UncheckableReason); empty when it was.
    std::string NotSent;
    bool Ran = false;  // the statement's marker was found in the output
    bool Ok = false;
    std::string Error;  // Firebird's message, its lines joined by "; "
    TStringList Plans;  // "PLAN ..." lines
    std::vector<TAppColumn> Columns;
};

// The outcome of AppSqlScript's run, one entry per statement, in order.
std::vector<TPrepared> ParseAppSqlOutput(std::string_view output, const std::vector<std::string>& statements);

// What isql wrote before the first statement's marker: its own messages,
// such as a connection that failed.
std::string IsqlOutputBeforeStatements(std::string_view output);

// The tables (or aliases) a plan reads by an index, and those it reads NATURAL.
TStringList PlanIndexedTables(const TStringList& plans);
TStringList PlanNaturalTables(const TStringList& plans);

// One output column whose type changed.
struct TAppTypeChange {
    std::string Column;
    std::string OldType;
    std::string NewType;
    bool LegacyUnreadable = false;

    bool operator==(const TAppTypeChange&) const = default;
};

// One statement of the report.
struct TAppSqlFinding {
    std::string Text;  // the first 200 characters, blanks normalised
    std::string File;
    int Line = 0;
    int Count = 1;
    // "falha_fb5", "falha_ambos", "tipos", "plano" or "nao_verificado".
    std::string Kind;
    std::string Message;  // the target's error, the source's for a statement that fails on both, or the reason
    std::vector<TAppTypeChange> TypeChanges;
    std::string SourcePlan;
    std::string TargetPlan;
    TStringList SlowerTables;  // indexed on the source, NATURAL on the target
};

// The application statements' check of a job.
struct TAppSqlResult {
    bool Ran = false;
    int Statements = 0;  // distinct statements read
    int FailOnTarget = 0;
    int FailOnBoth = 0;
    int NewTypes = 0;
    int WorsePlans = 0;
    int NotChecked = 0;
    // Whether the run's data_type_compatibility covers the types a
    // Firebird 2.5/3.0 client cannot read.
    std::string DataTypeCompatibility;
    TStringList Warnings;  // bad input, in the order met
    std::vector<TAppSqlFinding> Findings;
};

// Compares what one statement gave on the two sides into a finding; false
// when there is nothing to report.
bool CompareAppStatement(const TAppStatement& statement, const TPrepared& source, const TPrepared& target,
                         TAppSqlFinding& finding);

// Fills the counts and findings of the result from both sides' outcomes.
void CompareAppSql(const std::vector<TAppStatement>& statements, const std::vector<TPrepared>& source,
                   const std::vector<TPrepared>& target, TAppSqlResult& result);

// "1.234": the Brazilian thousands separator.
std::string BrazilianNumber(long long value);

// "SQL DA APLICAÇÃO: 1.234 comandos, 17 falham no Firebird 5, 3 com tipos novos, 9 com plano pior".
std::string AppSqlSummaryLine(const TAppSqlResult& result);

// Whether a data_type_compatibility value lets old clients read a new type.
bool CompatibilityCovers(const std::string& dataTypeCompatibility, const std::string& newType);

// The lines of the result page's section (the summary line first).
TStringList AppSqlPageLines(const TAppSqlResult& result);

}  // namespace vellup
