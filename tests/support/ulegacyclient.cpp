#include "support/ulegacyclient.h"

#include <algorithm>
#include <stdexcept>

#include "engine/udatavalues.h"
#include "engine/udataverify.h"
#include "engine/ufieldtypes.h"
#include "engine/umigrator.h"
#include "firebird/uprocess.h"
#include "support/ufirebirdenv.h"
#include "support/utestsupport.h"

namespace vellup::test {

namespace {

constexpr char kSeparator = '\x1f';
constexpr const char* kLineColumn = "VELLUP_LINHA";
constexpr const char* kMarkColumn = "VELLUP_LEITURA";

TCommandOutcome RunIsql(const TIsqlLogin& login, const std::string& script) {
    TTempDir dir;
    const std::string file = dir.File("leitura.sql");
    WriteFileBytes(file, script);
    TToolCommand command{{login.Isql, "-q", "-ch", "UTF8", "-i", file, "-user", login.User}, login.Password};
    if (!login.Role.empty()) command.Args.insert(command.Args.end(), {"-r2", login.Role});
    command.Args.push_back(login.Database);
    TProcessRunner runner;
    TCommandOutcome outcome;
    runner.Run(command, "utf8", outcome);
    return outcome;
}

std::string Who(const TIsqlLogin& login) {
    return login.User + (login.Role.empty() ? "" : " (" + login.Role + ")") + " on " + login.Database;
}

// The value of a list-mode line of the column, or nothing.
std::optional<std::string> ColumnValue(const std::string& line, const std::string& column) {
    if (line.size() < column.size() || line.compare(0, column.size(), column) != 0) return std::nullopt;
    if (line.size() > column.size() && line[column.size()] != ' ' && line[column.size()] != '\t') return std::nullopt;
    return line.substr(column.size());
}

std::string Sep() {
    return " || ascii_char(31) || ";
}

std::string CatalogScript() {
    const std::string s = Sep();
    return "set list on;\n"
           "select mon$sql_dialect as vellup_dialeto from mon$database;\n"
           "select 'C'" + s + "(case when r.rdb$view_blr is null then 'T' else 'V' end)" + s + "f.rdb$field_type" + s +
           "trim(r.rdb$relation_name)" + s + "trim(rf.rdb$field_name) as " + kLineColumn +
           "\n  from rdb$relations r join rdb$relation_fields rf on rf.rdb$relation_name = r.rdb$relation_name"
           "\n  join rdb$fields f on f.rdb$field_name = rf.rdb$field_source"
           "\n  where coalesce(r.rdb$system_flag, 0) = 0 and coalesce(r.rdb$relation_type, 0) in (0, 1, 4, 5)"
           "\n  order by r.rdb$relation_name, rf.rdb$field_position, rf.rdb$field_name;\n"
           "select 'P'" + s + "pp.rdb$parameter_type" + s + "f.rdb$field_type" + s +
           "coalesce(trim(p.rdb$package_name), '')" + s + "trim(p.rdb$procedure_name)" + s +
           "trim(pp.rdb$parameter_name) as " + kLineColumn +
           "\n  from rdb$procedures p join rdb$procedure_parameters pp on pp.rdb$procedure_name = p.rdb$procedure_name"
           "\n    and pp.rdb$package_name is not distinct from p.rdb$package_name"
           "\n  join rdb$fields f on f.rdb$field_name = pp.rdb$field_source"
           "\n  where coalesce(p.rdb$system_flag, 0) = 0 and coalesce(p.rdb$private_flag, 0) = 0"
           "\n  order by p.rdb$package_name, p.rdb$procedure_name, pp.rdb$parameter_type, pp.rdb$parameter_number;\n"
           "select distinct 'D'" + s + "trim(rdb$dependent_name)" + s + "trim(rdb$depended_on_name) as " + kLineColumn +
           "\n  from rdb$dependencies;\n";
}

// A value of the type for a procedure's argument.
std::string ArgumentValue(int fieldType) {
    switch (fieldType) {
        case ftSmallint:
        case ftInteger:
        case ftQuad:
        case ftFloat:
        case ftDFloat:
        case ftBigint:
        case ftDecfloat16:
        case ftDecfloat34:
        case ftInt128:
        case ftDouble:
            return "1";
        case ftChar:
        case ftVarchar:
        case ftCstring:
        case ftBlob:
            return "'A'";
        case ftDate:
            return "'2020-01-01'";
        case ftTime:
        case ftTimeTz:
            return "'12:00:00'";
        case ftTimestamp:
        case ftTimestampTz:
            return "'2020-01-01 12:00:00'";
        case ftBoolean:
            return "true";
        default:
            return "null";
    }
}

struct TStatement {
    std::string Key;
    const TReadableObject* Object = nullptr;
    std::string Sql;
};

std::vector<TStatement> Statements(const TReadCatalog& catalog) {
    std::vector<TStatement> statements;
    for (const TReadableObject& object : catalog.Objects) {
        std::string name = QuoteName(object.Name, catalog.Dialect);
        if (!object.Package.empty()) name = QuoteName(object.Package, catalog.Dialect) + "." + name;
        if (object.Kind != TReadableObject::okProcedure) {
            statements.push_back({object.Label(), &object, "select * from " + name + ";"});
            continue;
        }
        TStringList nulls;
        TStringList values;
        for (const int type : object.InputTypes) {
            nulls.push_back("null");
            values.push_back(ArgumentValue(type));
        }
        for (const TStringList& arguments : {nulls, values}) {
            const std::string list = arguments.empty() ? "" : "(" + JoinStrings(arguments, ", ") + ")";
            statements.push_back({object.Label() + list, &object, "select * from " + name + list + ";"});
            if (arguments.empty()) break;
        }
    }
    return statements;
}

// The rows of the list-mode output between one mark and the next, read by
// the columns the object is known to have.
class TRowParser {
public:
    explicit TRowParser(const TReadableObject& object) : FObject(object) {}

    void Line(const std::string& line) {
        const std::vector<TReadColumn>& columns = FObject.Columns;
        if (columns.empty()) return;
        const size_t next = FField + 1 < columns.size() && FInRow ? FField + 1 : 0;
        if (const auto value = ColumnValue(line, columns[next].Name)) {
            if (next == 0) EndRow();
            FInRow = true;
            FField = next;
            FValues.push_back(*value);
            return;
        }
        if (FInRow) FValues.back() += "\n" + line;
    }

    std::vector<std::string> Rows() {
        EndRow();
        std::sort(FRows.begin(), FRows.end());
        return FRows;
    }

private:
    void EndRow() {
        if (!FInRow) return;
        TStringList fields;
        for (size_t i = 0; i < FValues.size(); ++i) {
            const TReadColumn& column = FObject.Columns[i];
            fields.push_back(column.Name + "=" + NormalisedValue(FValues[i], column.FieldType));
        }
        FRows.push_back(JoinStrings(fields, " | "));
        FValues.clear();
        FInRow = false;
        FField = 0;
    }

    const TReadableObject& FObject;
    bool FInRow = false;
    size_t FField = 0;
    TStringList FValues;
    std::vector<std::string> FRows;
};

}  // namespace

std::string TReadableObject::Label() const {
    const char* kind = Kind == okTable ? "TABLE " : Kind == okView ? "VIEW " : "PROCEDURE ";
    return kind + (Package.empty() ? Name : Package + "." + Name);
}

bool TReadableObject::HasFirebird4Type() const {
    return std::any_of(Columns.begin(), Columns.end(), [](const TReadColumn& column) {
        return column.FieldType == ftInt128 || column.FieldType == ftDecfloat16 ||
               column.FieldType == ftDecfloat34 || column.FieldType == ftTimeTz ||
               column.FieldType == ftTimestampTz;
    });
}

TReadCatalog ReadCatalog(const TIsqlLogin& login) {
    const TCommandOutcome outcome = RunIsql(login, CatalogScript());
    if (outcome.ExitCode != 0 || !Trim(outcome.ErrorOutput).empty()) {
        throw std::runtime_error("catalogue of " + Who(login) + " not read: " + outcome.ErrorOutput + outcome.Output);
    }
    TReadCatalog catalog;
    catalog.Dialect = ParseIntOr(ListValue(outcome.Output, "VELLUP_DIALETO"), 0);
    if (catalog.Dialect == 0) throw std::runtime_error("no dialect in the catalogue of " + Who(login));
    std::map<std::string, TReadableObject> objects;
    for (const std::string& line : SplitLines(outcome.Output)) {
        const auto value = ColumnValue(line, kLineColumn);
        if (!value) continue;
        // Only the blanks before the value go: its last field may be empty,
        // and a trim of control characters would take its separator.
        std::string text = value->substr(std::min(value->find_first_not_of(' '), value->size()));
        if (text.ends_with('\r')) text.pop_back();
        const TStringList fields = SplitText(text, kSeparator);
        if (fields[0] == "C" && fields.size() == 5) {
            TReadableObject object;
            object.Kind = fields[1] == "T" ? TReadableObject::okTable : TReadableObject::okView;
            object.Name = fields[3];
            TReadableObject& entry = objects.try_emplace(object.Label(), object).first->second;
            entry.Columns.push_back({fields[4], ParseIntOr(fields[2], 0)});
        } else if (fields[0] == "P" && fields.size() == 6) {
            TReadableObject object;
            object.Kind = TReadableObject::okProcedure;
            object.Package = fields[3];
            object.Name = fields[4];
            TReadableObject& entry = objects.try_emplace(object.Label(), object).first->second;
            if (fields[1] == "0") {
                entry.InputTypes.push_back(ParseIntOr(fields[2], 0));
            } else {
                entry.Columns.push_back({fields[5], ParseIntOr(fields[2], 0)});
            }
        } else if (fields[0] == "D" && fields.size() == 3) {
            // Firebird 5 records for an external function, beside its
            // dependency on its character set, one of type 9 (a field)
            // with an empty name: nothing to name.
            if (!fields[2].empty()) catalog.Dependencies[fields[1]].insert(fields[2]);
        } else {
            throw std::runtime_error("unexpected catalogue line of " + Who(login) + ": " + line);
        }
    }
    for (auto& [label, object] : objects) {
        // A procedure without outputs cannot be selected from.
        if (object.Kind == TReadableObject::okProcedure && object.Columns.empty()) continue;
        catalog.Objects.push_back(std::move(object));
    }
    return catalog;
}

std::map<std::string, TObjectRead> ReadObjects(const TIsqlLogin& login, const TReadCatalog& catalog) {
    const std::vector<TStatement> statements = Statements(catalog);
    // One statement a line, each after a mark that cannot fail: isql names
    // a failing statement by its line, and its rows follow its mark.
    std::string script = "set list on;\nset blob all;\nset time on;\n";
    int line = 4;
    std::vector<TStatementLines> lines;
    for (size_t i = 0; i < statements.size(); ++i) {
        script += "select " + std::to_string(i) + " as " + kMarkColumn + " from rdb$database;\n";
        script += statements[i].Sql + "\n";
        lines.push_back({i, line + 1, line + 1});
        line += 2;
    }
    script += "rollback;\n";
    const TCommandOutcome outcome = RunIsql(login, script);

    TStringList unmatched;
    const TTableErrors errors = StatementErrors(outcome.ErrorOutput, lines, unmatched);
    std::vector<std::optional<TRowParser>> parsers(statements.size());
    size_t current = statements.size();
    for (const std::string& outputLine : SplitLines(outcome.Output)) {
        if (const auto mark = ColumnValue(outputLine, kMarkColumn)) {
            const int index = ParseIntOr(Trim(*mark), -1);
            if (index >= 0 && static_cast<size_t>(index) < statements.size()) {
                current = static_cast<size_t>(index);
                parsers[current].emplace(*statements[current].Object);
                continue;
            }
        }
        if (current < statements.size()) parsers[current]->Line(outputLine);
    }
    // Warnings (a dialect-1 DATE, say) come without a statement; anything
    // else without one is the session's own failure.
    TStringList problems;
    for (const std::string& text : unmatched) {
        if (!text.starts_with("SQL warning code") && !text.starts_with("-")) problems.push_back(text);
    }
    const bool allRead = std::all_of(parsers.begin(), parsers.end(), [](const auto& p) { return p.has_value(); });
    if (!allRead || !problems.empty()) {
        throw std::runtime_error("isql of " + Who(login) + " failed (" + std::to_string(outcome.ExitCode) +
                                 "): " + JoinStrings(problems, "\n") + "\n" + outcome.ErrorOutput);
    }
    std::map<std::string, TObjectRead> reads;
    for (size_t i = 0; i < statements.size(); ++i) {
        TObjectRead read;
        read.Object = statements[i].Object->Label();
        if (const auto error = errors.find(i); error != errors.end()) read.Error = error->second;
        read.Rows = parsers[i]->Rows();
        reads.emplace(statements[i].Key, std::move(read));
    }
    return reads;
}

std::string NormalisedValue(const std::string& shown, int fieldType) {
    std::string value = shown;
    if (fieldType == ftBlob) {
        // The id on the name's line, the contents on the lines below.
        const size_t end = value.find('\n');
        if (Trim(value) != "<null>") value = end == std::string::npos ? std::string() : value.substr(end + 1);
    }
    value = Trim(value);
    if (const auto number = NormaliseNumber(value)) return RoundSignificant(*number, 15);
    if (const auto temporal = NormaliseTemporal(value)) return *temporal;
    return value;
}

bool IsDescribeError(const std::string& message) {
    return message.find("Data type unknown") != std::string::npos ||
           message.find("Incorrect values within SQLDA structure") != std::string::npos;
}

std::string Describe(const TObjectRead& read) {
    if (read.Error) return "error: " + *read.Error;
    if (read.Rows.empty()) return "no rows";
    return std::to_string(read.Rows.size()) + " rows:\n    " + JoinStrings(read.Rows, "\n    ");
}

}  // namespace vellup::test
