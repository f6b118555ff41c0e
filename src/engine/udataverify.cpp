#include "engine/udataverify.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <stdexcept>
#include <tuple>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/ufieldtypes.h"
#include "engine/umigrator.h"
#include "firebird/ufirebird.h"

namespace vellup {

namespace {

// Words reserved by the Firebird 5 parser. In a dialect-1 database (no
// quoted names) a column named so cannot be written in SQL at all.
// clang-format off
constexpr std::string_view kReservedWords[] = {
    "ADD", "ADMIN", "ALL", "ALTER", "AND", "ANY", "AS", "AT", "AVG", "BEGIN", "BETWEEN", "BIGINT", "BINARY",
    "BIT_LENGTH", "BLOB", "BOOLEAN", "BOTH", "BY", "CASE", "CAST", "CHAR", "CHAR_LENGTH", "CHARACTER",
    "CHARACTER_LENGTH", "CHECK", "CLOSE", "COLLATE", "COLUMN", "COMMENT", "COMMIT", "CONNECT", "CONSTRAINT", "CORR",
    "COUNT", "COVAR_POP", "COVAR_SAMP", "CREATE", "CROSS", "CURRENT", "CURRENT_CONNECTION", "CURRENT_DATE",
    "CURRENT_ROLE", "CURRENT_TIME", "CURRENT_TIMESTAMP", "CURRENT_TRANSACTION", "CURRENT_USER", "CURSOR", "DATE",
    "DAY", "DEC", "DECFLOAT", "DECIMAL", "DECLARE", "DEFAULT", "DELETE", "DELETING", "DETERMINISTIC", "DISCONNECT",
    "DISTINCT", "DOUBLE", "DROP", "ELSE", "END", "ESCAPE", "EXECUTE", "EXISTS", "EXTERNAL", "EXTRACT", "FALSE",
    "FETCH", "FILTER", "FLOAT", "FOR", "FOREIGN", "FROM", "FULL", "FUNCTION", "GDSCODE", "GLOBAL", "GRANT", "GROUP",
    "HAVING", "HOUR", "IN", "INDEX", "INNER", "INSENSITIVE", "INSERT", "INSERTING", "INT", "INT128", "INTEGER",
    "INTO", "IS", "JOIN", "LATERAL", "LEADING", "LEFT", "LIKE", "LOCAL", "LOCALTIME", "LOCALTIMESTAMP", "LONG",
    "LOWER", "MAX", "MERGE", "MIN", "MINUTE", "MONTH", "NATIONAL", "NATURAL", "NCHAR", "NO", "NOT", "NULL",
    "NUMERIC", "OCTET_LENGTH", "OF", "OFFSET", "ON", "ONLY", "OPEN", "OR", "ORDER", "OUTER", "OVER", "PARAMETER",
    "PLAN", "POSITION", "POST_EVENT", "PRECISION", "PRIMARY", "PROCEDURE", "PUBLICATION", "RDB$DB_KEY", "RDB$ERROR",
    "RDB$GET_CONTEXT", "RDB$GET_TRANSACTION_CN", "RDB$RECORD_VERSION", "RDB$ROLE_IN_USE", "RDB$SET_CONTEXT",
    "RDB$SYSTEM_PRIVILEGE", "REAL", "RECORD_VERSION", "RECREATE", "RECURSIVE", "REFERENCES", "REGR_AVGX",
    "REGR_AVGY", "REGR_COUNT", "REGR_INTERCEPT", "REGR_R2", "REGR_SLOPE", "REGR_SXX", "REGR_SXY", "REGR_SYY",
    "RELEASE", "RESETTING", "RETURN", "RETURNING_VALUES", "RETURNS", "REVOKE", "RIGHT", "ROLLBACK", "ROW", "ROWS",
    "ROW_COUNT", "SAVEPOINT", "SCROLL", "SECOND", "SELECT", "SENSITIVE", "SET", "SIMILAR", "SMALLINT", "SOME",
    "SQLCODE", "SQLSTATE", "START", "STDDEV_POP", "STDDEV_SAMP", "SUM", "TABLE", "THEN", "TIME", "TIMESTAMP",
    "TIMEZONE_HOUR", "TIMEZONE_MINUTE", "TO", "TRAILING", "TRIGGER", "TRIM", "TRUE", "UNBOUNDED", "UNION",
    "UNIQUE", "UNKNOWN", "UPDATE", "UPDATING", "UPPER", "USER", "USING", "VALUE", "VALUES", "VAR_POP", "VAR_SAMP",
    "VARBINARY", "VARCHAR", "VARIABLE", "VARYING", "VIEW", "WHEN", "WHERE", "WHILE", "WINDOW", "WITH", "WITHOUT",
    "YEAR"};
// clang-format on

// Firebird 2.5 refuses statements longer than 64 KB: a wide table is read in
// several SELECTs, each below this size.
constexpr size_t kMaxSelectList = 24000;

// The value after a list-mode label: "LABEL<blanks>value".
bool ListField(std::string_view line, std::string_view label, std::string& value) {
    if (line.size() <= label.size() || line.substr(0, label.size()) != label) return false;
    const char next = line[label.size()];
    if (next != ' ' && next != '\t') return false;
    value = Trim(line.substr(label.size()));
    return true;
}

// A sum as a side writes it. Dialect 1 has no 64-bit integers: a sum of
// integers there stays a 32-bit integer and overflows beyond two thousand
// million, so it is taken over doubles instead (exact up to 2^53).
std::string SumOf(const std::string& value, int dialect) {
    return dialect == 1 ? "sum(cast(" + value + " as double precision))" : "sum(" + value + ")";
}

std::string Expression(TMeasureKind kind, const std::string& column, bool temporal, int dialect) {
    switch (kind) {
        case TMeasureKind::mkRows:
            return "count(*)";
        case TMeasureKind::mkNotNull:
            return "count(" + column + ")";
        case TMeasureKind::mkCharLength:
            return SumOf("char_length(" + column + ")", dialect);
        case TMeasureKind::mkOctetLength:
            return SumOf("octet_length(" + column + ")", dialect);
        case TMeasureKind::mkSum:
            return SumOf(column, dialect);
        case TMeasureKind::mkMin:
        case TMeasureKind::mkMax: {
            // Both versions cast a date or time to the same text, while isql
            // displays them by version and dialect.
            const std::string aggregate = std::string(kind == TMeasureKind::mkMin ? "min(" : "max(") + column + ")";
            return temporal ? "cast(" + aggregate + " as varchar(40))" : aggregate;
        }
    }
    return {};
}

const TCatalogTable* FindTable(const TCatalog& catalog, const std::string& name) {
    for (const TCatalogTable& table : catalog.Tables) {
        if (table.Name == name) return &table;
    }
    return nullptr;
}

const TCatalogColumn* FindColumn(const TCatalogTable& table, const std::string& name) {
    for (const TCatalogColumn& column : table.Columns) {
        if (column.Name == name) return &column;
    }
    return nullptr;
}

// Why a name cannot be written on a side, or empty when it can.
std::string UnnameableReason(const std::string& name, int dialect, bool targetSide) {
    if (dialect != 1) return {};
    if (targetSide && IsReservedWord(name)) {
        return FormatText("o nome %s é palavra reservada no Firebird 5 e o banco está no dialeto 1", {name});
    }
    if (!IsRegularIdentifier(name)) {
        return FormatText("o nome %s só pode ser escrito entre aspas e o banco %s está no dialeto 1",
                          {name, targetSide ? "novo" : "de origem"});
    }
    return {};
}

std::string Qualified(const std::string& table, const std::string& column) {
    return column.empty() ? table : table + "." + column;
}

}  // namespace

TColumnKind ColumnKindOf(int fieldType, int scale, bool isArray) {
    if (isArray) return TColumnKind::ckCountOnly;
    switch (fieldType) {
        case ftChar:
        case ftVarchar:
        case ftCstring:
            return TColumnKind::ckText;
        case ftBlob:
            return TColumnKind::ckBlob;
        case ftSmallint:
        case ftInteger:
        case ftBigint:
        case ftInt128:
            return TColumnKind::ckExact;
        case ftDouble:
        case ftFloat:
        case ftDFloat:
            return scale != 0 ? TColumnKind::ckScaledDouble : TColumnKind::ckFloat;
        case ftDate:
        case ftTime:
        case ftTimestamp:
            return TColumnKind::ckTemporal;
        default:
            return TColumnKind::ckCountOnly;
    }
}

std::string CatalogScript() {
    // isql's own transaction is a snapshot: every SELECT of a script sees the same data.
    return "set list on;\n"
           "select mon$sql_dialect as VDIALECT from mon$database;\n"
           "select trim(r.rdb$relation_name) as VTABLE, trim(rf.rdb$field_name) as VCOLUMN,\n"
           "       f.rdb$field_type as VTYPE, coalesce(f.rdb$field_scale, 0) as VSCALE,\n"
           "       case when f.rdb$computed_blr is null then 0 else 1 end as VCOMPUTED,\n"
           "       case when f.rdb$dimensions is null then 0 else 1 end as VARRAY\n"
           "from rdb$relations r\n"
           "join rdb$relation_fields rf on rf.rdb$relation_name = r.rdb$relation_name\n"
           "join rdb$fields f on f.rdb$field_name = rf.rdb$field_source\n"
           "where coalesce(r.rdb$system_flag, 0) = 0 and r.rdb$view_blr is null\n"
           "  and r.rdb$external_file is null and coalesce(r.rdb$relation_type, 0) = 0\n"
           "order by r.rdb$relation_name, rf.rdb$field_position, rf.rdb$field_name;\n";
}

TCatalog ParseCatalog(std::string_view output) {
    TCatalog catalog;
    TCatalogColumn* column = nullptr;
    for (const std::string& line : SplitLines(output)) {
        std::string value;
        if (ListField(line, "VDIALECT", value)) {
            catalog.Dialect = ParseIntOr(value, 0);
        } else if (ListField(line, "VTABLE", value)) {
            if (catalog.Tables.empty() || catalog.Tables.back().Name != value) catalog.Tables.push_back({value, {}});
            catalog.Tables.back().Columns.emplace_back();
            column = &catalog.Tables.back().Columns.back();
        } else if (column == nullptr) {
            continue;
        } else if (ListField(line, "VCOLUMN", value)) {
            column->Name = value;
        } else if (ListField(line, "VTYPE", value)) {
            column->FieldType = ParseIntOr(value, 0);
        } else if (ListField(line, "VSCALE", value)) {
            column->Scale = ParseIntOr(value, 0);
        } else if (ListField(line, "VCOMPUTED", value)) {
            column->Computed = value == "1";
        } else if (ListField(line, "VARRAY", value)) {
            column->IsArray = value == "1";
        }
    }
    if (catalog.Dialect != 1 && catalog.Dialect != 3) {
        throw std::runtime_error("a consulta do catálogo não deu o dialeto SQL");
    }
    return catalog;
}

bool IsRegularIdentifier(std::string_view name) {
    if (name.empty() || name[0] < 'A' || name[0] > 'Z') return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || IsAsciiDigit(c) || c == '_' || c == '$'; });
}

bool IsReservedWord(std::string_view name) {
    const std::string upper = UpperCase(name);
    return std::find(std::begin(kReservedWords), std::end(kReservedWords), upper) != std::end(kReservedWords);
}

std::string QuoteName(std::string_view name, int dialect) {
    if (dialect == 1) return std::string(name);
    std::string quoted = "\"";
    for (const char c : name) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

TVerifyPlan BuildVerifyPlan(const TCatalog& source, const TCatalog& target) {
    TVerifyPlan plan;
    plan.SourceDialect = source.Dialect;
    plan.TargetDialect = target.Dialect;
    // A sum a dialect-1 database computes is a double whatever the column.
    const bool doubleSums = source.Dialect == 1 || target.Dialect == 1;
    for (const TCatalogTable& sourceTable : source.Tables) {
        const TCatalogTable* targetTable = FindTable(target, sourceTable.Name);
        if (targetTable == nullptr) {
            plan.Missing.push_back(sourceTable.Name + ": tabela ausente no novo banco");
            continue;
        }
        const size_t tableIndex = plan.Tables.size();
        TPlanTable planTable{sourceTable.Name, true, 0};
        std::string reason = UnnameableReason(sourceTable.Name, source.Dialect, false);
        if (reason.empty()) reason = UnnameableReason(sourceTable.Name, target.Dialect, true);
        if (!reason.empty()) {
            planTable.Nameable = false;
            plan.NotVerified.push_back(sourceTable.Name + ": não verificada: " + reason);
            plan.Tables.push_back(planTable);
            continue;
        }
        plan.Measures.push_back({tableIndex, "", TMeasureKind::mkRows, TCompareMode::cmExact, "count(*)", "count(*)"});
        for (const TCatalogColumn& column : sourceTable.Columns) {
            if (column.Computed) continue;
            const TCatalogColumn* targetColumn = FindColumn(*targetTable, column.Name);
            if (targetColumn == nullptr) {
                plan.Missing.push_back(Qualified(sourceTable.Name, column.Name) + ": coluna ausente no novo banco");
                continue;
            }
            reason = UnnameableReason(column.Name, source.Dialect, false);
            if (reason.empty()) reason = UnnameableReason(column.Name, target.Dialect, true);
            if (!reason.empty()) {
                plan.NotVerified.push_back(Qualified(sourceTable.Name, column.Name) + ": não verificada: " + reason);
                continue;
            }
            ++planTable.Columns;
            const std::string sourceName = QuoteName(column.Name, source.Dialect);
            const std::string targetName = QuoteName(column.Name, target.Dialect);
            const TColumnKind kind = ColumnKindOf(column.FieldType, column.Scale, column.IsArray);
            auto add = [&](TMeasureKind measure, TCompareMode mode) {
                const bool temporal = kind == TColumnKind::ckTemporal;
                plan.Measures.push_back({tableIndex, column.Name, measure, mode,
                                         Expression(measure, sourceName, temporal, source.Dialect),
                                         Expression(measure, targetName, temporal, target.Dialect)});
            };
            add(TMeasureKind::mkNotNull, TCompareMode::cmExact);
            switch (kind) {
                case TColumnKind::ckText:
                    add(TMeasureKind::mkCharLength, doubleSums ? TCompareMode::cmDigits15 : TCompareMode::cmExact);
                    break;
                case TColumnKind::ckBlob:
                    add(TMeasureKind::mkOctetLength, doubleSums ? TCompareMode::cmDigits15 : TCompareMode::cmExact);
                    break;
                case TColumnKind::ckExact:
                    add(TMeasureKind::mkSum, doubleSums ? TCompareMode::cmDigits15 : TCompareMode::cmExact);
                    add(TMeasureKind::mkMin, TCompareMode::cmExact);
                    add(TMeasureKind::mkMax, TCompareMode::cmExact);
                    break;
                case TColumnKind::ckScaledDouble:
                    add(TMeasureKind::mkSum, TCompareMode::cmDigits15);
                    add(TMeasureKind::mkMin, TCompareMode::cmDigits15);
                    add(TMeasureKind::mkMax, TCompareMode::cmDigits15);
                    break;
                case TColumnKind::ckFloat:
                    add(TMeasureKind::mkSum, TCompareMode::cmDigits12);
                    break;
                case TColumnKind::ckTemporal:
                    add(TMeasureKind::mkMin, TCompareMode::cmTemporal);
                    add(TMeasureKind::mkMax, TCompareMode::cmTemporal);
                    break;
                case TColumnKind::ckCountOnly:
                    break;
            }
        }
        plan.Tables.push_back(planTable);
    }
    return plan;
}

std::string DataScript(const TVerifyPlan& plan, bool sourceSide, std::vector<TStatementLines>* lines) {
    const int dialect = sourceSide ? plan.SourceDialect : plan.TargetDialect;
    std::string script = "set list on;\n";
    int line = 2;  // the line the next statement starts on
    std::string selectList;
    size_t currentTable = SIZE_MAX;
    auto flush = [&]() {
        if (selectList.empty()) return;
        const std::string statement =
            "select " + selectList + "\nfrom " + QuoteName(plan.Tables[currentTable].Name, dialect) + ";\n";
        const int count = static_cast<int>(std::count(statement.begin(), statement.end(), '\n'));
        if (lines != nullptr) lines->push_back({currentTable, line, line + count - 1});
        // The blank line keeps statements apart for isql's line numbers,
        // which name either the failing line or the one before a statement.
        script += statement + "\n";
        line += count + 1;
        selectList.clear();
    };
    for (size_t i = 0; i < plan.Measures.size(); ++i) {
        const TMeasure& measure = plan.Measures[i];
        if (measure.Table != currentTable || selectList.size() > kMaxSelectList) {
            flush();
            currentTable = measure.Table;
        }
        if (!selectList.empty()) selectList += ",\n  ";
        selectList += (sourceSide ? measure.SourceExpression : measure.TargetExpression) + " as V" + std::to_string(i);
    }
    flush();
    return script;
}

std::vector<std::optional<std::string>> ParseDataOutput(std::string_view output, size_t measureCount) {
    std::vector<std::optional<std::string>> values(measureCount);
    for (const std::string& line : SplitLines(output)) {
        if (line.size() < 3 || line[0] != 'V' || !IsAsciiDigit(line[1])) continue;
        size_t end = 1;
        while (end < line.size() && IsAsciiDigit(line[end])) ++end;
        if (end < line.size() && line[end] != ' ' && line[end] != '\t') continue;
        const size_t index = static_cast<size_t>(ParseIntOr(std::string_view(line).substr(1, end - 1), -1));
        if (index < measureCount) values[index] = Trim(std::string_view(line).substr(end));
    }
    return values;
}

TTableErrors StatementErrors(std::string_view errorOutput, const std::vector<TStatementLines>& lines,
                             TStringList& unmatched) {
    TTableErrors errors;
    TStringList message;
    bool inBlock = false;
    // isql counts from the end of the statement before the failing one:
    // "After line N" names that statement's last line, "At line N" a line
    // after it, up to the failing statement's last. Before the first
    // statement stands the script's one-line head.
    auto place = [&](int lineNumber, bool after) {
        const std::string text = JoinStrings(message, " ");
        int previousEnd = lines.empty() ? 0 : lines.front().First - 1;
        for (const TStatementLines& statement : lines) {
            const bool named = after ? lineNumber >= previousEnd && lineNumber < statement.First
                                     : lineNumber > previousEnd && lineNumber <= statement.Last;
            if (named) {
                std::string& entry = errors[statement.Table];
                if (entry.empty()) entry = text;
                return;
            }
            previousEnd = statement.Last;
        }
        unmatched.push_back(text);
    };
    for (const std::string& rawLine : SplitLines(errorOutput)) {
        const std::string line = Trim(rawLine);
        if (line.starts_with("Statement failed")) {
            if (inBlock) unmatched.push_back(JoinStrings(message, " "));
            message.clear();
            inBlock = true;
            continue;
        }
        if (!inBlock) {
            if (!line.empty()) unmatched.push_back(line);
            continue;
        }
        for (const std::string_view prefix : {std::string_view("At line "), std::string_view("After line ")}) {
            if (!line.starts_with(prefix) || line.find(" in file ") == std::string::npos) continue;
            place(static_cast<int>(ParseIntOr(
                      std::string_view(line).substr(prefix.size(), line.find(' ', prefix.size()) - prefix.size()), -1)),
                  prefix.starts_with("After"));
            inBlock = false;
            break;
        }
        if (!inBlock) continue;
        // The position inside a generated statement means nothing to the user.
        if (line.empty() || line.starts_with("-At line ") || line.starts_with("-At block line")) continue;
        message.push_back(line.starts_with("-") ? Trim(line.substr(1)) : line);
    }
    if (inBlock) unmatched.push_back(JoinStrings(message, " "));
    return errors;
}

std::string UnreadableTableText(const std::string& table, const std::string& message, bool sourceSide) {
    return FormatText(sourceSide ? "%s: não verificada na origem: %s" : "%s: não verificada: %s", {table, message});
}

std::string MeasureName(TMeasureKind kind) {
    switch (kind) {
        case TMeasureKind::mkRows:
            return "linhas";
        case TMeasureKind::mkNotNull:
            return "valores não nulos";
        case TMeasureKind::mkCharLength:
            return "soma dos comprimentos";
        case TMeasureKind::mkOctetLength:
            return "soma dos tamanhos em bytes";
        case TMeasureKind::mkSum:
            return "soma";
        case TMeasureKind::mkMin:
            return "mínimo";
        case TMeasureKind::mkMax:
            return "máximo";
    }
    return {};
}

TDataVerification CompareVerifyOutputs(const TVerifyPlan& plan, std::string_view sourceOutput,
                                       std::string_view targetOutput, const TTableErrors& sourceErrors,
                                       const TTableErrors& targetErrors) {
    TDataVerification result;
    for (const TPlanTable& table : plan.Tables) result.Tables.push_back({table.Name, -1, -1, true, table.Nameable});
    for (const TPlanTable& table : plan.Tables) result.Columns += table.Columns;
    for (size_t i = 0; i < plan.Tables.size(); ++i) {
        for (const auto& [errors, sourceSide] : {std::pair{&sourceErrors, true}, std::pair{&targetErrors, false}}) {
            const auto found = errors->find(i);
            if (found == errors->end()) continue;
            result.Tables[i].Verified = false;
            result.Tables[i].Equal = false;
            result.Unreadable.push_back(UnreadableTableText(plan.Tables[i].Name, found->second, sourceSide));
            break;
        }
    }
    const auto sourceValues = ParseDataOutput(sourceOutput, plan.Measures.size());
    const auto targetValues = ParseDataOutput(targetOutput, plan.Measures.size());
    for (size_t i = 0; i < plan.Measures.size(); ++i) {
        const TMeasure& measure = plan.Measures[i];
        // A table one side could not read is reported once, as such.
        if (sourceErrors.contains(measure.Table) || targetErrors.contains(measure.Table)) continue;
        TVerifiedTable& rows = result.Tables[measure.Table];
        const std::string name = Qualified(rows.Name, measure.Column);
        const std::string measureName = MeasureName(measure.Kind);
        const std::string source = sourceValues[i].value_or("");
        const std::string target = targetValues[i].value_or("");
        std::string sourceShown;
        std::string targetShown;
        const bool same = sourceValues[i] && targetValues[i] &&
                          SameMeasureValue(source, target, measure.Mode, sourceShown, targetShown);
        if (measure.Kind == TMeasureKind::mkRows) {
            int64_t count = -1;
            if (std::from_chars(source.data(), source.data() + source.size(), count).ec == std::errc()) {
                rows.SourceRows = count;
                result.Rows += count;
            }
            if (std::from_chars(target.data(), target.data() + target.size(), count).ec == std::errc()) {
                rows.TargetRows = count;
            }
        }
        if (same) continue;
        rows.Equal = false;
        if (!sourceValues[i] || !targetValues[i]) {
            result.Differences.push_back(FormatText(
                "%s: %s não lida %s", {name, measureName, !sourceValues[i] ? "na origem" : "no novo banco"}));
        } else {
            result.Differences.push_back(
                FormatText("%s: %s na origem %s, no novo banco %s", {name, measureName, sourceShown, targetShown}));
        }
    }
    return result;
}

std::string TableVerdict(const TVerifiedTable& table) {
    if (!table.Verified) return "NÃO VERIFICADA";
    return table.Equal ? "OK" : "DIFERENTE";
}

TStringList LimitDifferences(const TStringList& differences, size_t limit) {
    if (differences.size() <= limit) return differences;
    TStringList lines(differences.begin(), differences.begin() + static_cast<std::ptrdiff_t>(limit));
    lines.push_back(FormatText("… e mais %s diferenças", {std::to_string(differences.size() - limit)}));
    return lines;
}

}  // namespace vellup

// The step of the job: both sides' catalogues, then both sides' aggregates,
// each pair read by two isql sessions running at once.
namespace vellup {

namespace {

constexpr size_t kMaxDifferenceLines = 50;

}  // namespace

TToolCommand TMigrator::VerifyIsqlCommand(bool sourceSide, const std::string& scriptFile) const {
    const TFirebirdInstall& install = sourceSide ? SourceInstall : TargetInstall;
    // Names travel as UTF-8 both ways: the output is read and the scripts are
    // written in it, whatever the databases' own character sets.
    TToolCommand isql{{install.ToolPath("isql"), "-q", "-ch", "UTF8", "-nod", "-i", scriptFile}, ""};
    if (sourceSide) {
        AddCredentials(isql, Settings.SysdbaUser, Settings.SysdbaPassword);
        isql.Args.push_back(SourceFile);
    } else {
        AddCredentials(isql, Settings.OwnerUser, Settings.OwnerPassword);
        isql.Args.push_back(TargetDatabase);
    }
    return isql;
}

void TMigrator::RunVerifyIsql(const TToolCommand& command, TCommandOutcome& outcome) {
    Log.Debug("Command: " + MaskedCommandLine(command.Args));
    Runner.Run(command, "utf8", outcome);
    CheckCancelled();
}

bool TMigrator::RunVerifyScripts(TJobResult& job, const std::string& purpose, const std::string& sourceScript,
                                 const std::string& targetScript, std::string& sourceOutput,
                                 std::string& targetOutput) {
    // A folder of its own: the numbered folders belong to the internal scripts.
    const std::string sourceFile = WriteJobFile("verificacao", purpose + "_origem.sql", sourceScript);
    const std::string targetFile = WriteJobFile("verificacao", purpose + "_novo.sql", targetScript);
    const TToolCommand source = VerifyIsqlCommand(true, sourceFile);
    const TToolCommand target = VerifyIsqlCommand(false, targetFile);
    Log.Debug("Command: " + MaskedCommandLine(source.Args));
    Log.Debug("Command: " + MaskedCommandLine(target.Args));
    TCommandOutcome sourceOutcome;
    TCommandOutcome targetOutcome;
    Runner.RunBoth(source, target, "utf8", sourceOutcome, targetOutcome);
    CheckCancelled();
    bool ok = true;
    for (const auto& [outcome, side] : {std::pair{&sourceOutcome, "origem"}, std::pair{&targetOutcome, "novo banco"}}) {
        if (IsqlOutputOk(*outcome) && outcome->ExitCode == 0) continue;
        std::string detail = Trim(outcome->ErrorOutput);
        if (detail.empty()) detail = FormatText("código de saída %s", {std::to_string(outcome->ExitCode)});
        AddJobError(job, FormatText("verificação dos dados (%s, %s): %s", {purpose, side, detail}));
        ok = false;
    }
    sourceOutput = std::move(sourceOutcome.Output);
    targetOutput = std::move(targetOutcome.Output);
    return ok;
}

bool TMigrator::RunDataScripts(TJobResult& job, const TVerifyPlan& plan, std::string& sourceOutput,
                               std::string& targetOutput, TTableErrors& sourceErrors, TTableErrors& targetErrors) {
    std::vector<TStatementLines> sourceLines;
    std::vector<TStatementLines> targetLines;
    const std::string sourceFile =
        WriteJobFile("verificacao", "dados_origem.sql", DataScript(plan, true, &sourceLines));
    const std::string targetFile = WriteJobFile("verificacao", "dados_novo.sql", DataScript(plan, false, &targetLines));
    const TToolCommand source = VerifyIsqlCommand(true, sourceFile);
    const TToolCommand target = VerifyIsqlCommand(false, targetFile);
    Log.Debug("Command: " + MaskedCommandLine(source.Args));
    Log.Debug("Command: " + MaskedCommandLine(target.Args));
    TCommandOutcome sourceOutcome;
    TCommandOutcome targetOutcome;
    Runner.RunBoth(source, target, "utf8", sourceOutcome, targetOutcome);
    CheckCancelled();
    bool ok = true;
    for (const auto& [outcome, lines, errors, side] :
         {std::tuple{&sourceOutcome, &sourceLines, &sourceErrors, "origem"},
          std::tuple{&targetOutcome, &targetLines, &targetErrors, "novo banco"}}) {
        if (IsqlOutputOk(*outcome) && outcome->ExitCode == 0) continue;
        TStringList unmatched;
        *errors = StatementErrors(outcome->ErrorOutput, *lines, unmatched);
        if (unmatched.empty() && !errors->empty()) continue;
        std::string detail = JoinStrings(unmatched, "\r\n");
        if (detail.empty()) detail = FormatText("exit code %s", {std::to_string(outcome->ExitCode)});
        AddJobError(job, FormatText("verificação dos dados (%s, %s): %s", {"dados", side, detail}));
        ok = false;
    }
    sourceOutput = std::move(sourceOutcome.Output);
    targetOutput = std::move(targetOutcome.Output);
    return ok;
}

bool TMigrator::VerifyData(TJobResult& job) {
    Log.Info(job.DatabaseName + ": verificando os dados copiados (origem e novo banco lidos ao mesmo tempo)");
    TDataVerification& result = job.Verification;
    // From here on a failure leaves a complete new database whose data could
    // not be shown equal: the job ends ERRO and the database stays for the user.
    result.Failed = true;
    std::string sourceOutput;
    std::string targetOutput;
    const std::string catalogScript = CatalogScript();
    if (!RunVerifyScripts(job, "catalogo", catalogScript, catalogScript, sourceOutput, targetOutput)) return false;
    TVerifyPlan plan;
    try {
        plan = BuildVerifyPlan(ParseCatalog(sourceOutput), ParseCatalog(targetOutput));
    } catch (const std::runtime_error& error) {
        AddJobError(job, FormatText("verificação dos dados: %s", {error.what()}));
        return false;
    }
    TTableErrors sourceErrors;
    TTableErrors targetErrors;
    if (!RunDataScripts(job, plan, sourceOutput, targetOutput, sourceErrors, targetErrors)) return false;

    TDataVerification compared = CompareVerifyOutputs(plan, sourceOutput, targetOutput, sourceErrors, targetErrors);
    compared.Ran = true;
    compared.NotVerified = plan.NotVerified;
    compared.Differences.insert(compared.Differences.begin(), plan.Missing.begin(), plan.Missing.end());
    compared.Failed = !compared.Differences.empty() || !compared.Unreadable.empty();
    compared.Seconds = result.Seconds;
    result = std::move(compared);

    for (const std::string& line : result.NotVerified) Log.Warning(job.DatabaseName + ": " + line);
    for (const TVerifiedTable& table : result.Tables) {
        Log.Debug(FormatText("%s: %s: %s linhas na origem, %s no novo banco: %s",
                             {job.DatabaseName, table.Name, std::to_string(table.SourceRows),
                              std::to_string(table.TargetRows), TableVerdict(table)}));
    }
    if (!result.Failed) {
        Log.Info(FormatText(
            "Dados verificados: %s tabelas, %s linhas, %s colunas: iguais à origem.",
            {std::to_string(result.Tables.size()), std::to_string(result.Rows), std::to_string(result.Columns)}));
        return true;
    }
    TStringList problems = result.Unreadable;
    const TStringList differences = LimitDifferences(result.Differences, kMaxDifferenceLines);
    problems.insert(problems.end(), differences.begin(), differences.end());
    const std::string detail = JoinStrings(problems, "\r\n");
    if (!result.Differences.empty()) {
        Log.Error(FormatText("%s: os dados do novo banco diferem da origem:%s%s", {job.DatabaseName, "\r\n", detail}));
    } else {
        Log.Error(FormatText("%s: tabelas não verificadas:%s%s", {job.DatabaseName, "\r\n", detail}));
    }
    job.Errors.push_back(FormatText("### %s:%s%s", {"Verificação dos dados", "\r\n", detail}));
    return false;
}

}  // namespace vellup
