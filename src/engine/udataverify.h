#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ustrutil.h"
#include "engine/udatavalues.h"
#include "engine/ureservedwords.h"

// The data verification step: per user table, the same fingerprint of every
// value of every row is computed inside the source (through the legacy isql)
// and inside the new database (through the target isql) and compared.
// Everything here is plain text work; the step itself, which runs the two
// isql sessions, is in umigrator.
namespace vellup {

// How a column's value enters its row's fingerprint, chosen from its stored type.
enum class TColumnKind {
    ckCountOnly,     // whether it is NULL only (arrays, types without a stable text form)
    ckText,          // CHAR, VARCHAR, CSTRING: the hash of its bytes in its character set
    ckBlob,          // any BLOB: its length and the hash of its bytes (of the first kBlobHashLimit)
    ckExact,         // integer types, NUMERIC and DECIMAL: the exact decimal
    ckScaledDouble,  // NUMERIC/DECIMAL a dialect-1 database stores as a double: as ckFloat
    ckFloat,         // FLOAT, DOUBLE PRECISION: 16 digits and the exact remainder
    ckTemporal       // DATE, TIME, TIMESTAMP: the text of the cast, the same on every version
};

// A BLOB longer than this is compared by its length and the hash of its
// first kBlobHashLimit bytes.
inline constexpr int64_t kBlobHashLimit = 1048576;

TColumnKind ColumnKindOf(int fieldType, int scale, bool isArray);

// One stored column or one table as a side's system tables describe it.
struct TCatalogColumn {
    std::string Name;
    int FieldType = 0;
    int Scale = 0;
    bool Computed = false;
    bool IsArray = false;
};

struct TCatalogTable {
    std::string Name;
    std::vector<TCatalogColumn> Columns;
    std::vector<std::string> Key;  // the primary key's columns, in order; empty when it has none
};

struct TCatalog {
    int Dialect = 0;
    std::vector<TCatalogTable> Tables;  // in the order read
    // Functions the database declares under the name of a built-in function
    // the fingerprints use (an external MOD of ib_udf, say): the
    // declaration wins there.
    std::vector<std::string> Shadowing;
};

// The script that lists a side's dialect and its user tables with their
// columns (no views, external tables, temporary tables or system tables).
// Plain SQL that Firebird 2.5 runs.
std::string CatalogScript();

// Reads the list-mode output of CatalogScript. Throws std::runtime_error
// when the output holds no dialect.
TCatalog ParseCatalog(std::string_view output);

// True when the name can be written in SQL of a dialect-1 database on the
// new server: a regular identifier that is not a reserved word there.
bool IsRegularIdentifier(std::string_view name);
// The name as SQL of the dialect writes it: bare in dialect 1, in double
// quotes with inner quotes doubled in dialect 3.
std::string QuoteName(std::string_view name, int dialect);

// mkRowHash: the sum over the rows of the hash of the row's canonical text,
// each modulo a prime chosen from the table's row count so that the sum
// cannot pass 63 bits (see SetRowBounds).
enum class TMeasureKind { mkRows, mkRowHash };

// One aggregate, read under the same alias on both sides.
struct TMeasure {
    size_t Table = 0;    // index into TVerifyPlan::Tables
    std::string Column;  // empty for the row count
    TMeasureKind Kind = TMeasureKind::mkRows;
    TCompareMode Mode = TCompareMode::cmExact;
    std::string SourceExpression;  // as the source writes it
    std::string TargetExpression;  // as the new database writes it
    std::string SourceRowText;     // mkRowHash: the row's canonical text on each side
    std::string TargetRowText;
};

// One compared column: the canonical text of its value on each side.
struct TPlanColumn {
    std::string Name;
    std::string SourcePiece;
    std::string TargetPiece;
    std::string SourceShown;  // the value as a message shows it
    std::string TargetShown;
};

struct TPlanTable {
    std::string Name;
    bool Nameable = true;  // false: the table itself cannot be written on one side
    int Columns = 0;       // columns whose values are compared
    std::vector<TPlanColumn> Compared;
    std::vector<size_t> Key;  // indexes into Compared of the primary key's columns
};

// What the two sides are asked, built from both catalogues.
struct TVerifyPlan {
    int SourceDialect = 0;
    int TargetDialect = 0;
    bool SourceModShadowed = false;  // a side declares its own MOD
    bool TargetModShadowed = false;
    bool Hashable = true;  // HASH is Firebird's on both sides
    std::vector<TPlanTable> Tables;
    std::vector<TMeasure> Measures;
    // Columns or tables that cannot be compared and why; also structural
    // differences (a table or column missing from the new database).
    TStringList NotVerified;
    TStringList Missing;
};

// The fingerprints' primes are those for kDefaultRowBound rows until
// SetRowBounds gives each table its own count (the larger of both sides'):
// the larger the prime, the smaller the chance that a change goes unseen.
TVerifyPlan BuildVerifyPlan(const TCatalog& source, const TCatalog& target);
inline constexpr int64_t kDefaultRowBound = int64_t{1} << 32;
// The largest prime p, at most 2^61, with rows * p below 2^63.
int64_t FingerprintPrime(int64_t rows);
// rows: per table of the plan, the most rows a side holds; -1 unknown.
void SetRowBounds(TVerifyPlan& plan, const std::vector<int64_t>& rows);
// Counts the rows of every table on a side, under the alias "V<table
// index>"; with known (per table of the plan, as SetRowBounds takes them)
// only the tables whose count is -1 there. Empty when no table is left.
std::string CountScript(const TVerifyPlan& plan, bool sourceSide, const std::vector<int64_t>& known = {});

// Table name -> rows, from the verbose log of the legacy gbak's backup: each
// "writing data for table <name>" line and the last "<n> records written"
// after it.
std::map<std::string, int64_t> LoggedTableRows(std::string_view backupLog);
// Per table of the plan, its rows as a backup log counted them; -1 for a
// table the log does not name. Only the source's sums can pass 64 bits (the
// new server sums BIGINT in 128 bits), so the rows the backup read bound the
// fingerprints: a source that gained rows since can fail its statement with
// an overflow, never show a difference as equal.
std::vector<int64_t> LoggedRowBounds(const TVerifyPlan& plan, std::string_view backupLog);

// Where one statement of a data script lies: its table (index into
// TVerifyPlan::Tables) and its first and last line, counted from 1.
struct TStatementLines {
    size_t Table = 0;
    int First = 0;
    int Last = 0;
};

// Table index -> Firebird's message for a table whose statement failed.
using TTableErrors = std::map<size_t, std::string>;

// The data script of one side: list mode, one or more SELECTs per table with
// every aggregate under its alias "V<n>" (n the measure's index), a blank
// line after each. lines, when given, receives where each statement lies.
std::string DataScript(const TVerifyPlan& plan, bool sourceSide, std::vector<TStatementLines>* lines = nullptr);

// The first row of every table of the catalogue, every column read (list
// mode), one statement per table, their lines recorded like DataScript's.
std::string FirstRowScript(const TCatalog& catalog, std::vector<TStatementLines>* lines);

// isql's error blocks ("Statement failed, ...", Firebird's message, "At
// line N ..." or "After line N ...") assigned to the tables of the
// statements they name; a block that names no statement of the script goes
// to unmatched, one per line.
TTableErrors StatementErrors(std::string_view errorOutput, const std::vector<TStatementLines>& lines,
                             TStringList& unmatched);

// Alias index -> displayed value, from the list-mode output of DataScript.
std::vector<std::optional<std::string>> ParseDataOutput(std::string_view output, size_t measureCount);

// The measure's name in messages ("linhas", "soma", ...).
std::string MeasureName(TMeasureKind kind);

// One table of the verification, for the result page and the report.
struct TVerifiedTable {
    std::string Name;
    int64_t SourceRows = -1;  // -1: not read
    int64_t TargetRows = -1;
    bool Equal = true;
    bool Verified = true;  // false: its name cannot be written on one side (see NotVerified)
};

// "OK", "DIFERENTE" or "NÃO VERIFICADA".
std::string TableVerdict(const TVerifiedTable& table);

// What the verification step found; part of the job result.
struct TDataVerification {
    bool Ran = false;      // both sides were read and compared
    bool Failed = false;   // the job ends ERRO because of this step while the new database is complete
    double Seconds = 0.0;  // wall-clock seconds of the step
    std::vector<TVerifiedTable> Tables;
    int64_t Rows = 0;  // rows at the source, all tables
    int Columns = 0;   // columns whose values were compared
    // "<TABLE>.<COLUMN>: <measure> na origem <a>, no novo banco <b>", and
    // tables or columns missing from the new database.
    TStringList Differences;
    // Tables and columns that cannot be named in SQL on one side, with why.
    TStringList NotVerified;
    // Tables that could not be read on one side: "<TABLE>: não verificada:
    // <Firebird's message>"; each is an error.
    TStringList Unreadable;
};

TDataVerification CompareVerifyOutputs(const TVerifyPlan& plan, std::string_view sourceOutput,
                                       std::string_view targetOutput, const TTableErrors& sourceErrors = {},
                                       const TTableErrors& targetErrors = {});

// Where a differing table differs, in two rounds on each side: the
// fingerprints of the table's rows grouped by the hash of their key into
// kKeyBuckets buckets, then the rows of the first buckets that differ, whose
// values are compared column by column. Only tables with a primary key.
inline constexpr int kKeyBuckets = 1024;
inline constexpr size_t kLocatedBuckets = 8;
inline constexpr size_t kLocatedRows = 10;  // rows named per table

// Table index -> bucket -> its fingerprint's text.
using TBucketPrints = std::map<size_t, std::map<int64_t, std::string>>;
std::string BucketScript(const TVerifyPlan& plan, const std::vector<size_t>& tables, bool sourceSide);
TBucketPrints ParseBuckets(std::string_view output);
// Table index -> the buckets whose rows are read.
using TBucketChoice = std::map<size_t, std::vector<int64_t>>;
TBucketChoice DifferingBuckets(const TBucketPrints& source, const TBucketPrints& target);
std::string RowsScript(const TVerifyPlan& plan, const TBucketChoice& buckets, bool sourceSide);
// "<TABLE> (<KEY> = <value>).<COLUMN>: na origem <a>, no novo banco <b>",
// "<TABLE> (<KEY> = <value>): linha ausente no novo banco" or
// "...: linha que não está na origem", by key.
TStringList RowDifferences(const TVerifyPlan& plan, std::string_view sourceOutput, std::string_view targetOutput);

// "<TABLE>: não verificada: <message>", or "... não verificada na origem: ..."
// for the source side.
std::string UnreadableTableText(const std::string& table, const std::string& message, bool sourceSide);

// The error block's lines: at most `limit` differences, then "… e mais N diferenças".
TStringList LimitDifferences(const TStringList& differences, size_t limit);

}  // namespace vellup
