#include "engine/udataverify.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>
#include <utility>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/ufieldtypes.h"
#include "engine/umigrator.h"
#include "engine/uresultdata.h"
#include "firebird/ufirebird.h"

namespace vellup {

namespace {

// Firebird 2.5 refuses statements longer than 64 KB: a wide table is read in
// several SELECTs, each below this size.
constexpr size_t kMaxSelectList = 24000;

// The value after a list-mode label: "LABEL<blanks>value".
bool ListField(std::string_view line, std::string_view label, std::string& value) {
    const std::optional<std::string> found = ListModeValue(line, label);
    if (found) value = *found;
    return found.has_value();
}

// The primes the fingerprints are taken modulo: the largest below 2^k, k
// from 20 to 61.
constexpr int64_t kPrimes[] = {1048573,
                               2097143,
                               4194301,
                               8388593,
                               16777213,
                               33554393,
                               67108859,
                               134217689,
                               268435399,
                               536870909,
                               1073741789,
                               2147483647,
                               4294967291,
                               8589934583,
                               17179869143,
                               34359738337,
                               68719476731,
                               137438953447,
                               274877906899,
                               549755813881,
                               1099511627689,
                               2199023255531,
                               4398046511093,
                               8796093022151,
                               17592186044399,
                               35184372088777,
                               70368744177643,
                               140737488355213,
                               281474976710597,
                               562949953421231,
                               1125899906842597,
                               2251799813685119,
                               4503599627370449,
                               9007199254740881,
                               18014398509481951,
                               36028797018963913,
                               72057594037927931,
                               144115188075855859,
                               288230376151711717,
                               576460752303423433,
                               1152921504606846883,
                               2305843009213693951};
constexpr int kFirstPrimeBits = 20;

// A row's canonical text holds the pieces of at most this many characters
// of SQL; a wider table is fingerprinted in several parts.
constexpr size_t kMaxRowText = 6000;

// The text of a number, a date or a hash in a canonical piece. Every such
// text is ASCII, so its bytes are the same in any character set; as OCTETS
// they join the row's text without a conversion from the database's
// character set to the connection's, which costs as much as the cast.
std::string AsciiText(const std::string& expression, int length) {
    return "cast(" + expression + " as varchar(" + std::to_string(length) + ") character set octets)";
}

// The canonical text of one value, never NULL: "N" stands for NULL, and no
// other piece is "N". Each side's own type decides the form (a computed
// column recompiled on the new server may widen its type, not its value).
// The statements run in a dialect-3 connection on both sides: the hash is a
// 64-bit integer and a dialect-1 DATE reads as the time stamp it holds.
std::string Piece(const std::string& column, TColumnKind kind) {
    switch (kind) {
        case TColumnKind::ckText:
            // The hash of its bytes in its character set, read once.
            return "coalesce(" + AsciiText("hash(" + column + ")", 24) + ", 'N')";
        case TColumnKind::ckBlob:
            return "coalesce(" + AsciiText("octet_length(" + column + ")", 24) + " || ':' || " +
                   AsciiText("hash(case when octet_length(" + column + ") <= " + std::to_string(kBlobHashLimit) +
                                 " then " + column + " else substring(" + column + " from 1 for " +
                                 std::to_string(kBlobHashLimit) + ") end)",
                             24) +
                   ", 'N')";
        case TColumnKind::ckExact:
            return "coalesce(" + AsciiText(column, 48) + ", 'N')";
        case TColumnKind::ckScaledDouble:
        case TColumnKind::ckFloat:
            // 16 digits, then what the double holds beyond them, exactly
            // (Firebird reads back no text of a double beyond 1e308 or below
            // about 1e-293: those compare by their 16 digits).
            return "coalesce(" + AsciiText(column, 32) + " || '~' || " +
                   AsciiText("case when " + column + " between -1e308 and 1e308 and not " + column +
                                 " between -1e-290 and 1e-290 then " + column + " - cast(cast(" + column +
                                 " as varchar(32)) as double precision) else 0 end",
                             32) +
                   ", 'N')";
        case TColumnKind::ckTemporal:
            return "coalesce(" + AsciiText(column, 40) + ", 'N')";
        case TColumnKind::ckCountOnly:
            return "case when " + column + " is null then 'N' else 'V' end";
    }
    return {};
}

bool IsNumeric(TColumnKind kind) {
    return kind == TColumnKind::ckExact || kind == TColumnKind::ckScaledDouble || kind == TColumnKind::ckFloat;
}

// A computed column the new server recompiled can hold its value in another
// type (an exact NUMERIC of 2.5 as a double, a DATE as a time stamp): both
// sides then write the value in the wider form, numbers to the 16 digits a
// double carries. Nothing when the types agree.
std::optional<std::pair<std::string, std::string>> CommonPiece(const TCatalogColumn& source,
                                                               const TCatalogColumn& target,
                                                               const std::string& sourceName,
                                                               const std::string& targetName) {
    const TColumnKind sourceKind = ColumnKindOf(source.FieldType, source.Scale, source.IsArray);
    const TColumnKind targetKind = ColumnKindOf(target.FieldType, target.Scale, target.IsArray);
    if (sourceKind != targetKind && IsNumeric(sourceKind) && IsNumeric(targetKind)) {
        auto piece = [](const std::string& name) {
            return "coalesce(" + AsciiText("cast(" + name + " as double precision)", 32) + ", 'N')";
        };
        return std::pair{piece(sourceName), piece(targetName)};
    }
    if (sourceKind == TColumnKind::ckTemporal && targetKind == TColumnKind::ckTemporal &&
        source.FieldType != target.FieldType && source.FieldType != ftTime && target.FieldType != ftTime) {
        auto piece = [](const std::string& name) {
            return "coalesce(" + AsciiText("cast(" + name + " as timestamp)", 40) + ", 'N')";
        };
        return std::pair{piece(sourceName), piece(targetName)};
    }
    return std::nullopt;
}

// The value as a message shows it.
std::string Shown(const std::string& column, TColumnKind kind) {
    switch (kind) {
        case TColumnKind::ckBlob:
            return "coalesce(octet_length(" + column + ") || ' bytes, hash ' || hash(" + column + "), '<null>')";
        case TColumnKind::ckCountOnly:
            return Piece(column, kind);
        case TColumnKind::ckText:
            return "coalesce(substring(" + column + " from 1 for 200), '<null>')";
        default:
            return "coalesce(cast(" + column + " as varchar(200)), '<null>')";
    }
}

// x modulo a positive divisor; without MOD where the database declares a
// function of that name (x is then computed twice).
std::string Remainder(const std::string& x, const std::string& divisor, bool modShadowed) {
    if (!modShadowed) return "mod(" + x + ", " + divisor + ")";
    return "(" + x + " - " + x + " / " + divisor + " * " + divisor + ")";
}

std::string RowText(const std::vector<std::string>& pieces) {
    return JoinStrings(pieces, " || '|' || ");
}

// Firebird's HASH is close to linear in the bytes it reads: two rows whose
// values are swapped would change it by amounts that cancel in a sum. The
// row's hash is hashed again as decimal text, which is not linear in it.
std::string RowHashSum(const std::string& rowText, int64_t prime, bool modShadowed) {
    return "sum(" +
           Remainder("hash(" + AsciiText("hash(" + rowText + ")", 24) + ")", std::to_string(prime), modShadowed) + ")";
}

bool Shadowed(const TCatalog& catalog, std::string_view function) {
    return std::find(catalog.Shadowing.begin(), catalog.Shadowing.end(), function) != catalog.Shadowing.end();
}

// Matches the name exactly, letter case included, and gives null when it is absent. The pointer
// leads into the catalogue and lasts as long as its table list is left unchanged.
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
    // Dialect 3 can put any name in quotes, so no name is a problem there.
    if (dialect != 1) return {};
    // The word list is that of the Firebird 5 parser, hence the check applies to the new database
    // alone.
    if (targetSide && IsReservedWord(name)) {
        return FormatText("o nome %s é palavra reservada no Firebird 5 e o banco está no dialeto 1", {name});
    }
    if (!IsRegularIdentifier(name)) {
        return FormatText("o nome %s só pode ser escrito entre aspas e o banco %s está no dialeto 1",
                          {name, targetSide ? "novo" : "de origem"});
    }
    return {};
}

// The row count belongs to no column and is named by its table.
std::string Qualified(const std::string& table, const std::string& column) {
    return column.empty() ? table : table + "." + column;
}

}  // namespace

TColumnKind ColumnKindOf(int fieldType, int scale, bool isArray) {
    // An array's field type describes its elements, and aggregates cannot be taken over the array
    // itself, so this test has to come before the type is looked at.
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
            // A double with a scale is a NUMERIC or DECIMAL that dialect 1 stores as a double. Its
            // values have a fixed number of decimals, so sum, minimum and maximum are all
            // compared, to 15 digits; a plain float gets a sum to 12 digits.
            return scale != 0 ? TColumnKind::ckScaledDouble : TColumnKind::ckFloat;
        case ftDate:
        case ftTime:
        case ftTimestamp:
            return TColumnKind::ckTemporal;
        // Types not listed, BOOLEAN for instance, get no measure beyond the count of non-null
        // values.
        default:
            return TColumnKind::ckCountOnly;
    }
}

std::string CatalogScript() {
    // isql's own transaction is a snapshot: every SELECT of a script sees the same data.
    return "set list on;\n"
           "select mon$sql_dialect as VDIALECT from mon$database;\n"
           "select " +
           EscapedSql("trim(r.rdb$relation_name)") + " as VTABLE, " + EscapedSql("trim(rf.rdb$field_name)") +
           " as VCOLUMN,\n"
           "       f.rdb$field_type as VTYPE, coalesce(f.rdb$field_scale, 0) as VSCALE,\n"
           "       case when f.rdb$computed_blr is null then 0 else 1 end as VCOMPUTED,\n"
           "       case when f.rdb$dimensions is null then 0 else 1 end as VARRAY\n"
           "from rdb$relations r\n"
           "join rdb$relation_fields rf on rf.rdb$relation_name = r.rdb$relation_name\n"
           "join rdb$fields f on f.rdb$field_name = rf.rdb$field_source\n"
           "where coalesce(r.rdb$system_flag, 0) = 0 and r.rdb$view_blr is null\n"
           "  and r.rdb$external_file is null and coalesce(r.rdb$relation_type, 0) = 0\n"
           "order by r.rdb$relation_name, rf.rdb$field_position, rf.rdb$field_name;\n"
           "select " +
           EscapedSql("trim(rc.rdb$relation_name)") + " as VKEYTABLE, " + EscapedSql("trim(s.rdb$field_name)") +
           " as VKEYCOLUMN\n"
           "from rdb$relation_constraints rc\n"
           "join rdb$index_segments s on s.rdb$index_name = rc.rdb$index_name\n"
           "where rc.rdb$constraint_type = 'PRIMARY KEY'\n"
           "order by rc.rdb$relation_name, s.rdb$field_position;\n"
           "select distinct trim(rdb$function_name) as VFUNCTION from rdb$functions\n"
           "where rdb$function_name in ('MOD', 'HASH');\n";
}

TCatalog ParseCatalog(std::string_view output) {
    TCatalog catalog;
    TCatalogColumn* column = nullptr;
    std::string keyTable;
    for (const std::string& line : SplitLines(output)) {
        std::string value;
        if (ListField(line, "VFUNCTION", value)) {
            catalog.Shadowing.push_back(value);
            column = nullptr;
        } else if (ListField(line, "VKEYTABLE", value)) {
            keyTable = UnescapeResultField(value);
            column = nullptr;
        } else if (ListField(line, "VKEYCOLUMN", value)) {
            for (TCatalogTable& table : catalog.Tables) {
                if (table.Name == keyTable) table.Key.push_back(UnescapeResultField(value));
            }
        } else if (ListField(line, "VDIALECT", value)) {
            catalog.Dialect = ParseIntOr(value, 0);
        } else if (ListField(line, "VTABLE", value)) {
            value = UnescapeResultField(value);
            if (catalog.Tables.empty() || catalog.Tables.back().Name != value)
                catalog.Tables.push_back({value, {}, {}});
            catalog.Tables.back().Columns.emplace_back();
            column = &catalog.Tables.back().Columns.back();
        } else if (column == nullptr) {
            continue;
        } else if (ListField(line, "VCOLUMN", value)) {
            column->Name = UnescapeResultField(value);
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

// Accepts names that SQL can write without quotes. Lower-case letters are refused because Firebird
// folds an unquoted name to upper case and would then look for another one.
bool IsRegularIdentifier(std::string_view name) {
    if (name.empty() || name[0] < 'A' || name[0] > 'Z') return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return (c >= 'A' && c <= 'Z') || IsAsciiDigit(c) || c == '_' || c == '$'; });
}

// Dialect 1 gets the bare name, so the caller must first have ruled out unwritable names with
// UnnameableReason. Otherwise a quote inside the name is doubled: A"B becomes "A""B".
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
    plan.SourceModShadowed = Shadowed(source, "MOD");
    plan.TargetModShadowed = Shadowed(target, "MOD");
    plan.Hashable = !Shadowed(source, "HASH") && !Shadowed(target, "HASH");
    for (const auto& [catalog, side] : {std::pair{&source, "de origem"}, std::pair{&target, "novo"}}) {
        for (const std::string& function : catalog->Shadowing) {
            if (function == "MOD") continue;
            plan.NotVerified.push_back(FormatText(
                "o banco %s declara uma função %s, que encobre a do Firebird: os valores não são comparados, só as "
                "linhas contadas",
                {side, function}));
        }
    }
    for (const TCatalogTable& sourceTable : source.Tables) {
        const TCatalogTable* targetTable = FindTable(target, sourceTable.Name);
        if (targetTable == nullptr) {
            plan.Missing.push_back(sourceTable.Name + ": tabela ausente no novo banco");
            continue;
        }
        const size_t tableIndex = plan.Tables.size();
        TPlanTable planTable{sourceTable.Name, true, 0, {}, {}};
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
            const std::string sourceName = QuoteName(column.Name, source.Dialect);
            const std::string targetName = QuoteName(column.Name, target.Dialect);
            const TColumnKind sourceKind = ColumnKindOf(column.FieldType, column.Scale, column.IsArray);
            const TColumnKind targetKind =
                ColumnKindOf(targetColumn->FieldType, targetColumn->Scale, targetColumn->IsArray);
            TPlanColumn compared{column.Name, Piece(sourceName, sourceKind), Piece(targetName, targetKind),
                                 Shown(sourceName, sourceKind), Shown(targetName, targetKind)};
            if (const auto common = CommonPiece(column, *targetColumn, sourceName, targetName)) {
                compared.SourcePiece = common->first;
                compared.TargetPiece = common->second;
            }
            planTable.Compared.push_back(std::move(compared));
        }
        planTable.Columns = static_cast<int>(planTable.Compared.size());
        // The key locates differences only when every one of its columns is compared.
        for (const std::string& keyColumn : sourceTable.Key) {
            const auto found = std::find_if(planTable.Compared.begin(), planTable.Compared.end(),
                                            [&](const TPlanColumn& c) { return c.Name == keyColumn; });
            if (found == planTable.Compared.end()) {
                planTable.Key.clear();
                break;
            }
            planTable.Key.push_back(static_cast<size_t>(found - planTable.Compared.begin()));
        }
        // The row's text, in parts that keep each statement small.
        std::vector<std::string> sourcePieces;
        std::vector<std::string> targetPieces;
        size_t size = 0;
        auto flush = [&]() {
            if (sourcePieces.empty()) return;
            TMeasure measure{tableIndex, "", TMeasureKind::mkRowHash, TCompareMode::cmExact, "", ""};
            measure.SourceRowText = RowText(sourcePieces);
            measure.TargetRowText = RowText(targetPieces);
            plan.Measures.push_back(std::move(measure));
            sourcePieces.clear();
            targetPieces.clear();
            size = 0;
        };
        for (const TPlanColumn& column : planTable.Compared) {
            if (!plan.Hashable) break;
            if (size > kMaxRowText) flush();
            sourcePieces.push_back(column.SourcePiece);
            targetPieces.push_back(column.TargetPiece);
            size += std::max(column.SourcePiece.size(), column.TargetPiece.size());
        }
        flush();
        plan.Tables.push_back(planTable);
    }
    SetRowBounds(plan, {});
    return plan;
}

int64_t FingerprintPrime(int64_t rows) {
    int bits = 0;
    for (uint64_t n = static_cast<uint64_t>(std::max<int64_t>(rows, 1)); n != 0; n >>= 1) ++bits;
    const int wanted =
        std::clamp(63 - bits, kFirstPrimeBits, kFirstPrimeBits + static_cast<int>(std::size(kPrimes)) - 1);
    return kPrimes[wanted - kFirstPrimeBits];
}

void SetRowBounds(TVerifyPlan& plan, const std::vector<int64_t>& rows) {
    for (TMeasure& measure : plan.Measures) {
        if (measure.Kind != TMeasureKind::mkRowHash) continue;
        const int64_t bound =
            measure.Table < rows.size() && rows[measure.Table] >= 0 ? rows[measure.Table] : kDefaultRowBound;
        const int64_t prime = FingerprintPrime(bound);
        measure.SourceExpression = RowHashSum(measure.SourceRowText, prime, plan.SourceModShadowed);
        measure.TargetExpression = RowHashSum(measure.TargetRowText, prime, plan.TargetModShadowed);
    }
}

std::string CountScript(const TVerifyPlan& plan, bool sourceSide, const std::vector<int64_t>& known) {
    const int dialect = sourceSide ? plan.SourceDialect : plan.TargetDialect;
    std::string selects;
    for (size_t i = 0; i < plan.Tables.size(); ++i) {
        if (!plan.Tables[i].Nameable || (i < known.size() && known[i] >= 0)) continue;
        selects +=
            "select count(*) as V" + std::to_string(i) + " from " + QuoteName(plan.Tables[i].Name, dialect) + ";\n";
    }
    return selects.empty() ? std::string() : "set list on;\n" + selects;
}

std::map<std::string, int64_t> LoggedTableRows(std::string_view backupLog) {
    static constexpr std::string_view kTableLine = "writing data for table ";
    static constexpr std::string_view kCountEnd = " records written";
    std::map<std::string, int64_t> rows;
    std::string table;
    for (const std::string& rawLine : SplitLines(backupLog)) {
        // Only the line's end is trimmed: a quoted name may begin with blanks.
        std::string_view line = rawLine;
        while (!line.empty() && static_cast<unsigned char>(line.back()) <= ' ') line.remove_suffix(1);
        if (const size_t at = line.find(kTableLine); at != std::string_view::npos) {
            table = std::string(line.substr(at + kTableLine.size()));
            continue;
        }
        if (table.empty() || !line.ends_with(kCountEnd)) {
            // Any other line ends the table's data.
            table.clear();
            continue;
        }
        line.remove_suffix(kCountEnd.size());
        const size_t start = line.find_last_of(" \t:") + 1;
        int64_t count = -1;
        const auto [end, error] = std::from_chars(line.data() + start, line.data() + line.size(), count);
        if (error == std::errc() && end == line.data() + line.size() && count >= 0) rows[table] = count;
    }
    return rows;
}

std::vector<int64_t> LoggedRowBounds(const TVerifyPlan& plan, std::string_view backupLog) {
    const std::map<std::string, int64_t> logged = LoggedTableRows(backupLog);
    std::vector<int64_t> rows(plan.Tables.size(), -1);
    for (size_t i = 0; i < plan.Tables.size(); ++i) {
        const auto found = logged.find(plan.Tables[i].Name);
        if (found != logged.end()) rows[i] = found->second;
    }
    return rows;
}

// Writes one SELECT per table, or several for a wide one, and labels measure i as "V" followed by
// i. When lines is given, it receives the table and the first and last script line of each SELECT,
// which StatementErrors needs to trace a failure.
std::string DataScript(const TVerifyPlan& plan, bool sourceSide, std::vector<TStatementLines>* lines) {
    const int dialect = sourceSide ? plan.SourceDialect : plan.TargetDialect;
    std::string script = "set list on;\n";
    int line = 2;  // the line the next statement starts on
    std::string selectList;
    // Stands for no table yet. The first measure therefore triggers a flush, which does nothing
    // while the select list is empty.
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
        // The size is tested before an expression is added, so a list may pass the limit by one
        // expression, which the distance to 64 KB allows for. The same table then goes on in a
        // further SELECT.
        if (measure.Table != currentTable || selectList.size() > kMaxSelectList) {
            flush();
            currentTable = measure.Table;
        }
        if (!selectList.empty()) selectList += ",\n  ";
        selectList += (sourceSide ? measure.SourceExpression : measure.TargetExpression) + " as V" + std::to_string(i);
    }
    // The last table has no successor to trigger its flush.
    flush();
    return script;
}

std::string FirstRowScript(const TCatalog& catalog, std::vector<TStatementLines>* lines) {
    std::string script = "set list on;\n";
    int line = 2;
    for (size_t i = 0; i < catalog.Tables.size(); ++i) {
        const std::string& name = catalog.Tables[i].Name;
        // A quoted name may hold line breaks.
        const int breaks = static_cast<int>(std::count(name.begin(), name.end(), '\n'));
        if (lines != nullptr) lines->push_back({i, line, line + breaks});
        // A blank line between statements, as in the data script.
        script += "select first 1 * from " + QuoteName(name, catalog.Dialect) + ";\n\n";
        line += breaks + 2;
    }
    return script;
}

// Entries without a line in the output stay empty, which is how CompareVerifyOutputs tells a value
// that was not read from one that differs.
std::vector<std::optional<std::string>> ParseDataOutput(std::string_view output, size_t measureCount) {
    std::vector<std::optional<std::string>> values(measureCount);
    for (const std::string& line : SplitLines(output)) {
        // The digit after the V keeps out other labels such as VDIALECT.
        if (line.size() < 3 || line[0] != 'V' || !IsAsciiDigit(line[1])) continue;
        size_t end = 1;
        while (end < line.size() && IsAsciiDigit(line[end])) ++end;
        if (end < line.size() && line[end] != ' ' && line[end] != '\t') continue;
        // An index too large for an int gives -1, which as a size_t is the largest value and fails
        // the bound check below.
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

namespace {

std::string KeyText(const TPlanTable& table, bool sourceSide) {
    std::vector<std::string> pieces;
    for (const size_t column : table.Key) {
        pieces.push_back(sourceSide ? table.Compared[column].SourcePiece : table.Compared[column].TargetPiece);
    }
    return RowText(pieces);
}

std::string BucketOf(const TVerifyPlan& plan, const TPlanTable& table, bool sourceSide) {
    return Remainder("hash(" + KeyText(table, sourceSide) + ")", std::to_string(kKeyBuckets),
                     sourceSide ? plan.SourceModShadowed : plan.TargetModShadowed);
}

// The list-mode rows of an output: each a label -> value map, a new row at
// each firstLabel.
std::vector<std::map<std::string, std::string>> ListRows(std::string_view output, const std::string& firstLabel) {
    std::vector<std::map<std::string, std::string>> rows;
    for (const std::string& line : SplitLines(output)) {
        const size_t blank = line.find_first_of(" \t");
        if (blank == std::string::npos || line.empty() || line[0] != 'V') continue;
        const std::string label = line.substr(0, blank);
        if (label == firstLabel) rows.emplace_back();
        if (!rows.empty()) rows.back()[label] = Trim(std::string_view(line).substr(blank));
    }
    return rows;
}

const std::string& Field(const std::map<std::string, std::string>& row, const std::string& label) {
    static const std::string kNotRead = "?";
    const auto found = row.find(label);
    return found == row.end() ? kNotRead : found->second;
}

int64_t ParseInt64Or(const std::string& text, int64_t fallback) {
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : fallback;
}

}  // namespace

std::string BucketScript(const TVerifyPlan& plan, const std::vector<size_t>& tables, bool sourceSide) {
    const int dialect = sourceSide ? plan.SourceDialect : plan.TargetDialect;
    std::string script = "set list on;\n";
    for (const size_t index : tables) {
        const TPlanTable& table = plan.Tables[index];
        std::string select = "select " + std::to_string(index) + " as VT, " + BucketOf(plan, table, sourceSide) +
                             " as VB,\n  count(*) as VN";
        int part = 0;
        for (const TMeasure& measure : plan.Measures) {
            if (measure.Table != index || measure.Kind == TMeasureKind::mkRows) continue;
            select += ",\n  " + (sourceSide ? measure.SourceExpression : measure.TargetExpression) + " as VH" +
                      std::to_string(part++);
        }
        script += select + "\nfrom " + QuoteName(table.Name, dialect) + "\ngroup by 2;\n\n";
    }
    return script;
}

TBucketPrints ParseBuckets(std::string_view output) {
    TBucketPrints prints;
    for (const auto& row : ListRows(output, "VT")) {
        const auto table = row.find("VT");
        const auto bucket = row.find("VB");
        if (bucket == row.end()) continue;
        std::string print;
        for (const auto& [label, value] : row) {
            if (label != "VT" && label != "VB") print += label + "=" + value + ";";
        }
        prints[static_cast<size_t>(ParseInt64Or(table->second, -1))][ParseInt64Or(bucket->second, -1)] = print;
    }
    return prints;
}

TBucketChoice DifferingBuckets(const TBucketPrints& source, const TBucketPrints& target) {
    TBucketChoice choice;
    std::set<size_t> tables;
    for (const auto& [table, buckets] : source) tables.insert(table);
    for (const auto& [table, buckets] : target) tables.insert(table);
    static const std::map<int64_t, std::string> kNone;
    for (const size_t table : tables) {
        const auto a = source.find(table);
        const auto b = target.find(table);
        const auto& sourceBuckets = a == source.end() ? kNone : a->second;
        const auto& targetBuckets = b == target.end() ? kNone : b->second;
        std::set<int64_t> differing;
        for (const auto& [bucket, print] : sourceBuckets) {
            const auto other = targetBuckets.find(bucket);
            if (other == targetBuckets.end() || other->second != print) differing.insert(bucket);
        }
        for (const auto& [bucket, print] : targetBuckets) {
            if (!sourceBuckets.contains(bucket)) differing.insert(bucket);
        }
        std::vector<int64_t>& chosen = choice[table];
        for (const int64_t bucket : differing) {
            if (chosen.size() == kLocatedBuckets) break;
            chosen.push_back(bucket);
        }
    }
    return choice;
}

std::string RowsScript(const TVerifyPlan& plan, const TBucketChoice& buckets, bool sourceSide) {
    const int dialect = sourceSide ? plan.SourceDialect : plan.TargetDialect;
    std::string script = "set list on;\n";
    for (const auto& [index, chosen] : buckets) {
        if (chosen.empty()) continue;
        const TPlanTable& table = plan.Tables[index];
        // The key and the pieces are compared by their hashes: isql shows OCTETS
        // text in a form of its own version.
        std::string select =
            "select " + std::to_string(index) + " as VT, hash(" + KeyText(table, sourceSide) + ") as VK";
        for (size_t i = 0; i < table.Compared.size(); ++i) {
            const TPlanColumn& column = table.Compared[i];
            select += ",\n  hash(" + (sourceSide ? column.SourcePiece : column.TargetPiece) + ") as VP" +
                      std::to_string(i) + ",\n  " + (sourceSide ? column.SourceShown : column.TargetShown) + " as VS" +
                      std::to_string(i);
        }
        std::vector<std::string> numbers;
        for (const int64_t bucket : chosen) numbers.push_back(std::to_string(bucket));
        std::vector<std::string> order;
        for (const size_t column : table.Key) order.push_back(QuoteName(table.Compared[column].Name, dialect));
        script += select + "\nfrom " + QuoteName(table.Name, dialect) + "\nwhere " + BucketOf(plan, table, sourceSide) +
                  " in (" + JoinStrings(numbers, ", ") + ")\norder by " + JoinStrings(order, ", ") + ";\n\n";
    }
    return script;
}

TStringList RowDifferences(const TVerifyPlan& plan, std::string_view sourceOutput, std::string_view targetOutput) {
    using TRow = std::map<std::string, std::string>;
    // Table -> rows in the source's key order, then the new database's own.
    std::map<size_t, std::vector<std::string>> order;
    std::map<size_t, std::map<std::string, TRow>> sourceRows;
    std::map<size_t, std::map<std::string, TRow>> targetRows;
    for (const auto& [output, rows] : {std::pair{sourceOutput, &sourceRows}, std::pair{targetOutput, &targetRows}}) {
        for (TRow& row : ListRows(output, "VT")) {
            const size_t table = static_cast<size_t>(ParseInt64Or(Field(row, "VT"), -1));
            if (table >= plan.Tables.size()) continue;
            const std::string key = Field(row, "VK");
            auto& known = (*rows)[table];
            if (known.contains(key)) continue;
            auto& keys = order[table];
            if (!sourceRows[table].contains(key) && !targetRows[table].contains(key)) keys.push_back(key);
            known[key] = std::move(row);
        }
    }
    TStringList differences;
    for (const auto& [index, keys] : order) {
        const TPlanTable& table = plan.Tables[index];
        size_t named = 0;
        for (const std::string& key : keys) {
            if (named == kLocatedRows) break;
            const auto a = sourceRows[index].find(key);
            const auto b = targetRows[index].find(key);
            const TRow& shownRow = a != sourceRows[index].end() ? a->second : b->second;
            std::vector<std::string> keyParts;
            for (const size_t column : table.Key) {
                keyParts.push_back(table.Compared[column].Name + " = " +
                                   Field(shownRow, "VS" + std::to_string(column)));
            }
            const std::string where = table.Name + " (" + JoinStrings(keyParts, ", ") + ")";
            if (a == sourceRows[index].end() || b == targetRows[index].end()) {
                differences.push_back(where + (b == targetRows[index].end() ? ": linha ausente no novo banco"
                                                                            : ": linha que não está na origem"));
                ++named;
                continue;
            }
            bool differs = false;
            for (size_t i = 0; i < table.Compared.size(); ++i) {
                const std::string piece = "VP" + std::to_string(i);
                const std::string shown = "VS" + std::to_string(i);
                if (Field(a->second, piece) == Field(b->second, piece)) continue;
                differs = true;
                differences.push_back(
                    FormatText("%s.%s: na origem %s, no novo banco %s",
                               {where, table.Compared[i].Name, Field(a->second, shown), Field(b->second, shown)}));
            }
            if (differs) ++named;
        }
    }
    return differences;
}

std::string UnreadableTableText(const std::string& table, const std::string& message, bool sourceSide) {
    return FormatText(sourceSide ? "%s: não verificada na origem: %s" : "%s: não verificada: %s", {table, message});
}

std::string MeasureName(TMeasureKind kind) {
    switch (kind) {
        case TMeasureKind::mkRows:
            return "linhas";
        case TMeasureKind::mkRowHash:
            return "impressão digital dos valores";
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
            // "linhas" is a plural: "não lidas".
            result.Differences.push_back(FormatText(
                "%s: %s %s %s", {name, measureName, measure.Kind == TMeasureKind::mkRows ? "não lidas" : "não lida",
                                 !sourceValues[i] ? "na origem" : "no novo banco"}));
        } else {
            result.Differences.push_back(
                FormatText("%s: %s na origem %s, no novo banco %s", {name, measureName, sourceShown, targetShown}));
        }
    }
    return result;
}

// Verified is asked first, because equality says nothing about a table that was not read.
std::string TableVerdict(const TVerifiedTable& table) {
    if (!table.Verified) return "NÃO VERIFICADA";
    return table.Equal ? "OK" : "DIFERENTE";
}

// The closing line comes on top of the limit: 53 differences with a limit of 50 give 50 lines and
// one saying that 3 more follow.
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

// Limits the difference lines in the log and in the job's error; unreadable tables are not cut.
constexpr size_t kMaxDifferenceLines = 50;

}  // namespace

TToolCommand TMigrator::VerifyIsqlCommand(bool sourceSide, const std::string& scriptFile) const {
    const TFirebirdInstall& install = sourceSide ? SourceInstall : TargetInstall;
    // Names travel as UTF-8 both ways: the output is read and the scripts are
    // written in it, whatever the databases' own character sets.
    // A dialect-3 connection on both sides, whatever the databases' dialects,
    // gives the fingerprints' expressions the same types.
    TToolCommand isql{{install.ToolPath("isql"), "-q", "-ch", "UTF8", "-nod", "-s", "3", "-i", scriptFile}, ""};
    if (sourceSide) {
        AddCredentials(isql, Settings.SysdbaUser, Settings.SysdbaPassword);
        isql.Args.push_back(SourceFile);
    } else {
        AddCredentials(isql, Settings.OwnerUser, Settings.OwnerPassword);
        isql.Args.push_back(TargetDatabase);
    }
    return isql;
}

// Runs a single session, and looks for a cancellation before the caller goes on to use the
// outcome.
void TMigrator::RunVerifyIsql(const TToolCommand& command, TCommandOutcome& outcome) {
    Log.Debug("Command: " + MaskedCommandLine(command.Args));
    Runner.Run(command, "utf8", outcome);
    CheckCancelled();
}

void TMigrator::RunVerifyPair(const std::string& purpose, const std::string& sourceScript,
                              const std::string& targetScript, TCommandOutcome& sourceOutcome,
                              TCommandOutcome& targetOutcome, bool errorsInOutput) {
    // A folder of its own: the numbered folders belong to the internal scripts.
    const std::string sourceFile = WriteJobFile("verificacao", purpose + "_origem.sql", sourceScript);
    const std::string targetFile = WriteJobFile("verificacao", purpose + "_novo.sql", targetScript);
    TToolCommand source = VerifyIsqlCommand(true, sourceFile);
    TToolCommand target = VerifyIsqlCommand(false, targetFile);
    if (errorsInOutput) {
        for (TToolCommand* command : {&source, &target}) command->Args.insert(command->Args.begin() + 1, "-m");
    }
    Log.Debug("Command: " + MaskedCommandLine(source.Args));
    Log.Debug("Command: " + MaskedCommandLine(target.Args));
    Runner.RunBoth(source, target, "utf8", sourceOutcome, targetOutcome);
    CheckCancelled();
}

bool TMigrator::RunVerifyScripts(TJobResult& job, const std::string& purpose, const std::string& sourceScript,
                                 const std::string& targetScript, std::string& sourceOutput,
                                 std::string& targetOutput) {
    TCommandOutcome sourceOutcome;
    TCommandOutcome targetOutcome;
    RunVerifyPair(purpose, sourceScript, targetScript, sourceOutcome, targetOutcome);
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
    TCommandOutcome sourceOutcome;
    TCommandOutcome targetOutcome;
    RunVerifyPair("dados", DataScript(plan, true, &sourceLines), DataScript(plan, false, &targetLines), sourceOutcome,
                  targetOutcome);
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

void TMigrator::SizeFingerprints(TVerifyPlan& plan) {
    // The backup has just counted the rows it read: only the tables its log
    // does not name are counted here, which saves reading every table twice.
    std::vector<int64_t> rows(plan.Tables.size(), -1);
    if (!BackupLogFile.empty() && PathExists(BackupLogFile)) {
        try {
            rows = LoggedRowBounds(plan, ReadTextFile(BackupLogFile));
        } catch (const std::runtime_error& error) {
            Log.Debug(
                FormatText("%s: log do backup não lido (%s); as linhas são contadas", {BackupLogFile, error.what()}));
        }
    }
    const std::string sourceScript = CountScript(plan, true, rows);
    if (sourceScript.empty()) {
        SetRowBounds(plan, rows);
        return;
    }
    // Only a count: a table one side cannot read is reported by the fingerprints' run.
    TCommandOutcome sourceOutcome;
    TCommandOutcome targetOutcome;
    RunVerifyPair("contagem", sourceScript, CountScript(plan, false, rows), sourceOutcome, targetOutcome);
    const auto sourceRows = ParseDataOutput(sourceOutcome.Output, plan.Tables.size());
    const auto targetRows = ParseDataOutput(targetOutcome.Output, plan.Tables.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i] >= 0 || !sourceRows[i] || !targetRows[i]) continue;
        const int64_t a = ParseInt64Or(*sourceRows[i], -1);
        const int64_t b = ParseInt64Or(*targetRows[i], -1);
        if (a >= 0 && b >= 0) rows[i] = std::max(a, b);
    }
    SetRowBounds(plan, rows);
}

void TMigrator::LocateDifferences(TJobResult& job, const TVerifyPlan& plan, TDataVerification& result) {
    std::vector<size_t> tables;
    for (size_t i = 0; i < plan.Tables.size(); ++i) {
        if (!result.Tables[i].Equal && result.Tables[i].Verified && !plan.Tables[i].Key.empty() && plan.Hashable) {
            tables.push_back(i);
        }
    }
    if (tables.empty()) return;
    std::string sourceOutput;
    std::string targetOutput;
    if (!RunVerifyScripts(job, "grupos", BucketScript(plan, tables, true), BucketScript(plan, tables, false),
                          sourceOutput, targetOutput)) {
        return;
    }
    const TBucketChoice buckets = DifferingBuckets(ParseBuckets(sourceOutput), ParseBuckets(targetOutput));
    if (!RunVerifyScripts(job, "linhas", RowsScript(plan, buckets, true), RowsScript(plan, buckets, false),
                          sourceOutput, targetOutput)) {
        return;
    }
    const TStringList rows = RowDifferences(plan, sourceOutput, targetOutput);
    result.Differences.insert(result.Differences.end(), rows.begin(), rows.end());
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
    SizeFingerprints(plan);
    TTableErrors sourceErrors;
    TTableErrors targetErrors;
    if (!RunDataScripts(job, plan, sourceOutput, targetOutput, sourceErrors, targetErrors)) return false;

    TDataVerification compared = CompareVerifyOutputs(plan, sourceOutput, targetOutput, sourceErrors, targetErrors);
    compared.Ran = true;
    compared.NotVerified = plan.NotVerified;
    compared.Differences.insert(compared.Differences.begin(), plan.Missing.begin(), plan.Missing.end());
    compared.Failed = !compared.Differences.empty() || !compared.Unreadable.empty();
    LocateDifferences(job, plan, compared);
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
