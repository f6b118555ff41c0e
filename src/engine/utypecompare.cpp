// The type of every column, procedure parameter and function result, read
// from the new database before the internal scripts (as the restore made
// it, which is as the source stored it) and again after them, and compared:
// what the recompilation changed, and which new types an old client cannot
// describe.
#include "engine/utypecompare.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <tuple>

#include "config/uconfig.h"
#include "config/ulog.h"
#include "engine/ufieldtypes.h"
#include "engine/umigrator.h"
#include "engine/usqlnames.h"
#include "firebird/ufirebird.h"

namespace vellup {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRecordMark = "#T# ";

// The catalogue columns of a type, in the order of the output line.
constexpr const char* kTypeColumns[] = {"rdb$field_type",      "rdb$field_sub_type",  "rdb$field_length",
                                        "rdb$field_scale",     "rdb$field_precision", "rdb$character_length",
                                        "rdb$character_set_id"};

// The type's fields of the line: each column of the domain f, or, where
// no domain is given (a legacy function's argument), of the row fallback.
std::string TypeFields(const std::string& fallback) {
    std::string fields;
    for (const char* column : kTypeColumns) {
        const std::string value = fallback.empty() ? "f." + std::string(column)
                                                   : "case when f.rdb$field_name is null then " + fallback + "." +
                                                         column + " else f." + column + " end";
        fields += "\n       || ' ' || coalesce(cast(" + value + " as varchar(11)), '-')";
    }
    return fields +
           "\n       || ' ' || coalesce(cast(cs.rdb$bytes_per_character as varchar(11)), '-')"
           "\n       || ' ' || coalesce(trim(cs.rdb$character_set_name), '-')";
}

std::string CharacterSetJoin(const std::string& fallback) {
    const std::string id = fallback.empty() ? "f.rdb$character_set_id"
                                            : "coalesce(f.rdb$character_set_id, " + fallback + ".rdb$character_set_id)";
    return "  left join rdb$character_sets cs on cs.rdb$character_set_id = " + id + "\n";
}

std::optional<int> ParseNumber(const std::string& field, const std::string& line) {
    if (field == "-") return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (field.empty() || error != std::errc() || end != field.data() + field.size()) {
        throw ETypeCatalogFormat("linha ilegível na leitura dos tipos: " + line);
    }
    return value;
}

std::string DecodeName(const std::string& field, const std::string& line) {
    if (field == "-") return {};
    std::string bytes;
    if (!Base64Decode(field, bytes)) throw ETypeCatalogFormat("linha ilegível na leitura dos tipos: " + line);
    return bytes;
}

bool IsIntegerStorage(int type) {
    return type == ftSmallint || type == ftInteger || type == ftBigint || type == ftInt128;
}

bool IsText(int type) {
    return type == ftChar || type == ftVarchar || type == ftCstring;
}

// The precision a NUMERIC/DECIMAL of that storage holds at most: what a
// zero (Firebird 2.5's computed columns) or a missing precision stands for.
int ImpliedPrecision(int type) {
    switch (type) {
        case ftSmallint:
            return 4;
        case ftInteger:
            return 9;
        case ftBigint:
            return 18;
        default:
            return 38;
    }
}

std::string IntegerTypeText(const TStoredType& type) {
    const int scale = type.Scale.value_or(0);
    const int subType = type.SubType.value_or(0);
    if (subType == 0 && scale == 0) {
        switch (type.FieldType) {
            case ftSmallint:
                return "SMALLINT";
            case ftInteger:
                return "INTEGER";
            case ftBigint:
                return "BIGINT";
            default:
                return "INT128";
        }
    }
    const int precision = type.Precision.value_or(0) > 0 ? *type.Precision : ImpliedPrecision(type.FieldType);
    std::string text = FormatText(
        "%s(%s,%s)", {subType == 2 ? "DECIMAL" : "NUMERIC", std::to_string(precision), std::to_string(-scale)});
    if (type.FieldType == ftInt128) text += " (INT128)";
    return text;
}

// Characters of a text type: the stored character length, or the bytes
// over the bytes per character when Firebird left it out (0 on 2.5 for a
// computed column over a legacy function).
int CharacterCount(const TStoredType& type) {
    if (type.CharacterLength.value_or(0) > 0) return *type.CharacterLength;
    return type.Length.value_or(0) / std::max(1, type.BytesPerCharacter.value_or(1));
}

bool HasCharacterLength(const TStoredType& type) {
    return type.CharacterLength.value_or(0) > 0;
}

std::string CharacterSetText(const TStoredType& type) {
    if (!type.CharacterSetName.empty()) return " CHARACTER SET " + type.CharacterSetName;
    if (type.CharacterSetId) return " CHARACTER SET " + std::to_string(*type.CharacterSetId);
    return {};
}

bool HasCharacterSet(const TStoredType& type) {
    return IsText(type.FieldType) || (type.FieldType == ftBlob && type.SubType.value_or(0) == 1);
}

// Both character sets known and different; one Firebird left out may be
// any.
bool CharacterSetsDiffer(const TStoredType& a, const TStoredType& b) {
    return HasCharacterSet(a) && HasCharacterSet(b) && a.CharacterSetId && b.CharacterSetId &&
           *a.CharacterSetId != *b.CharacterSetId;
}

// Two lengths of text types are one when their characters agree, or, where
// one side did not store a character length, when its bytes are the other
// side's bytes or characters: only how the value is stored differs.
bool SameLength(const TStoredType& a, const TStoredType& b) {
    if (CharacterCount(a) == CharacterCount(b)) return true;
    const auto storageOnly = [](const TStoredType& bare, const TStoredType& other) {
        return !HasCharacterLength(bare) &&
               (bare.Length == other.Length || bare.Length.value_or(-1) == CharacterCount(other));
    };
    return storageOnly(a, b) || storageOnly(b, a);
}

std::string ChangeName(const TTypedItem& item) {
    return item.Item.empty() ? item.Object : item.Object + "." + item.Item;
}

}  // namespace

std::string TypeCatalogScript() {
    // A packaged routine is named "PACKAGE.ROUTINE".
    const auto routine = [](const std::string& alias, const std::string& nameColumn) {
        return "coalesce(" +
               EncodedNameSql("trim(" + alias + ".rdb$package_name) || '.' || trim(" + alias + "." + nameColumn + ")") +
               ", " + EncodedNameSql(alias + "." + nameColumn) + ")";
    };
    // clang-format off
    const std::string relations =
        "select 1 as k, r.rdb$relation_name as o, rf.rdb$field_position as pos,\n"
        "       cast('#T# ' || case when r.rdb$view_blr is null then 'TB' else 'VW' end || ' - '\n"
        "       || " + EncodedNameSql("r.rdb$relation_name") + " || ' '\n"
        "       || " + EncodedNameSql("rf.rdb$field_name") + TypeFields("") + " as varchar(1000)) as linha\n"
        "  from rdb$relations r\n"
        "  join rdb$relation_fields rf on rf.rdb$relation_name = r.rdb$relation_name\n"
        "  left join rdb$fields f on f.rdb$field_name = rf.rdb$field_source\n" +
        CharacterSetJoin("") +
        " where coalesce(r.rdb$system_flag, 0) = 0 and r.rdb$relation_name not starting with 'XOLT_'\n";
    const std::string parameters =
        "select 2, p.rdb$procedure_name, pp.rdb$parameter_type * 10000 + pp.rdb$parameter_number,\n"
        "       cast('#T# SP ' || case pp.rdb$parameter_type when 0 then 'IN' else 'OUT' end || ' '\n"
        "       || " + routine("p", "rdb$procedure_name") + " || ' '\n"
        "       || " + EncodedNameSql("pp.rdb$parameter_name") + TypeFields("") + " as varchar(1000))\n"
        "  from rdb$procedures p\n"
        "  join rdb$procedure_parameters pp on pp.rdb$procedure_name = p.rdb$procedure_name\n"
        "                                  and pp.rdb$package_name is not distinct from p.rdb$package_name\n"
        "  left join rdb$fields f on f.rdb$field_name = pp.rdb$field_source\n" +
        CharacterSetJoin("") +
        " where coalesce(p.rdb$system_flag, 0) = 0 and p.rdb$procedure_name not starting with 'SP_XOLT'\n";
    // A legacy function keeps its types in its argument rows; the result is
    // the argument its declaration returns.
    const std::string results =
        "select 3, fn.rdb$function_name, 0,\n"
        "       cast('#T# FN - ' || " + routine("fn", "rdb$function_name") + " || ' -'" + TypeFields("a") +
        " as varchar(1000))\n"
        "  from rdb$functions fn\n"
        "  join rdb$function_arguments a on a.rdb$function_name = fn.rdb$function_name\n"
        "                               and a.rdb$package_name is not distinct from fn.rdb$package_name\n"
        "                               and a.rdb$argument_position = fn.rdb$return_argument\n"
        "  left join rdb$fields f on f.rdb$field_name = a.rdb$field_source\n" +
        CharacterSetJoin("a") +
        " where coalesce(fn.rdb$system_flag, 0) = 0 and fn.rdb$function_name not starting with 'F_XOLT'\n";
    // clang-format on
    // List mode: a row is one line, without the padding of a table column.
    return "set list on;\n"
           "select t.linha from (\n" +
           relations + "union all\n" + parameters + "union all\n" + results + ") t order by t.k, t.o, t.pos;\n";
}

std::vector<TTypedItem> ParseTypeCatalog(std::string_view output) {
    std::vector<TTypedItem> items;
    for (const std::string& rawLine : SplitLines(output)) {
        const size_t mark = rawLine.find(kRecordMark);
        if (mark == std::string::npos) continue;
        const std::string line = Trim(rawLine.substr(mark));
        const TStringList fields = SplitText(line, ' ');
        // Mark, kind, direction, object, item, seven type columns, bytes per
        // character, character set name.
        if (fields.size() != 14) throw ETypeCatalogFormat("linha ilegível na leitura dos tipos: " + line);
        TTypedItem item;
        item.ObjectType = fields[1];
        item.Direction = fields[2] == "-" ? std::string() : fields[2];
        item.Object = DecodeName(fields[3], line);
        item.Item = DecodeName(fields[4], line);
        TStoredType& type = item.Type;
        type.FieldType = ParseNumber(fields[5], line).value_or(0);
        type.SubType = ParseNumber(fields[6], line);
        type.Length = ParseNumber(fields[7], line);
        type.Scale = ParseNumber(fields[8], line);
        type.Precision = ParseNumber(fields[9], line);
        type.CharacterLength = ParseNumber(fields[10], line);
        type.CharacterSetId = ParseNumber(fields[11], line);
        type.BytesPerCharacter = ParseNumber(fields[12], line);
        type.CharacterSetName = fields[13] == "-" ? std::string() : fields[13];
        if (item.ObjectType != "TB" && item.ObjectType != "VW" && item.ObjectType != "SP" && item.ObjectType != "FN") {
            throw ETypeCatalogFormat("linha ilegível na leitura dos tipos: " + line);
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::string TypeText(const TStoredType& type, bool withCharacterSet) {
    if (IsIntegerStorage(type.FieldType)) return IntegerTypeText(type);
    const std::string characterSet = withCharacterSet ? CharacterSetText(type) : std::string();
    switch (type.FieldType) {
        case ftChar:
            return FormatText("CHAR(%s)", {std::to_string(CharacterCount(type))}) + characterSet;
        case ftVarchar:
            return FormatText("VARCHAR(%s)", {std::to_string(CharacterCount(type))}) + characterSet;
        case ftCstring:
            return FormatText("CSTRING(%s)", {std::to_string(CharacterCount(type))}) + characterSet;
        case ftBlob:
            return "BLOB SUB_TYPE " + std::to_string(type.SubType.value_or(0)) +
                   (type.SubType.value_or(0) == 1 ? characterSet : std::string());
        case ftFloat:
            return "FLOAT";
        case ftDouble:
            return "DOUBLE PRECISION";
        case ftDFloat:
            return "D_FLOAT";
        case ftQuad:
            return "QUAD";
        case ftDate:
            return "DATE";
        case ftTime:
            return "TIME";
        case ftTimestamp:
            return "TIMESTAMP";
        case ftTimeTz:
            return "TIME WITH TIME ZONE";
        case ftTimestampTz:
            return "TIMESTAMP WITH TIME ZONE";
        case ftBoolean:
            return "BOOLEAN";
        case ftDecfloat16:
            return "DECFLOAT(16)";
        case ftDecfloat34:
            return "DECFLOAT(34)";
        default:
            return type.FieldType == 0 ? "tipo desconhecido" : "tipo " + std::to_string(type.FieldType);
    }
}

bool LegacyClientCannotRead(const TStoredType& type) {
    switch (type.FieldType) {
        case ftInt128:
        case ftDecfloat16:
        case ftDecfloat34:
        case ftTimeTz:
        case ftTimestampTz:
        case ftBoolean:
            return true;
        default:
            return false;
    }
}

bool SameType(const TStoredType& before, const TStoredType& after) {
    if (IsText(before.FieldType) && IsText(after.FieldType)) {
        // A CSTRING reaches the caller as a VARCHAR.
        const bool fixedBefore = before.FieldType == ftChar;
        const bool fixedAfter = after.FieldType == ftChar;
        return fixedBefore == fixedAfter && !CharacterSetsDiffer(before, after) && SameLength(before, after);
    }
    if (before.FieldType == ftBlob && after.FieldType == ftBlob) {
        return before.SubType.value_or(0) == after.SubType.value_or(0) && !CharacterSetsDiffer(before, after);
    }
    return TypeText(before) == TypeText(after);
}

std::vector<TTypeChange> CompareTypes(const std::vector<TTypedItem>& before, const std::vector<TTypedItem>& after,
                                      int* compared) {
    // Tables and views share one name space.
    using TKey = std::tuple<std::string, std::string, std::string, std::string>;
    const auto key = [](const TTypedItem& item) {
        return TKey{item.ObjectType == "VW" ? "TB" : item.ObjectType, item.Object, item.Item, item.Direction};
    };
    std::map<TKey, const TTypedItem*> old;
    for (const TTypedItem& item : before) old.emplace(key(item), &item);
    std::vector<TTypeChange> changes;
    int matched = 0;
    for (const TTypedItem& item : after) {
        const auto found = old.find(key(item));
        if (found == old.end()) continue;
        ++matched;
        const TStoredType& was = found->second->Type;
        if (SameType(was, item.Type)) continue;
        const bool showCharacterSet = CharacterSetsDiffer(was, item.Type);
        changes.push_back({item.ObjectType, ChangeName(item), TypeText(was, showCharacterSet),
                           TypeText(item.Type, showCharacterSet), LegacyClientCannotRead(item.Type)});
    }
    if (compared != nullptr) *compared = matched;
    return changes;
}

std::string TypeChangeText(const TTypeChange& change) {
    return FormatText("%s %s: %s → %s%s", {change.ObjectType, change.Name, change.OldType, change.NewType,
                                           change.LegacyUnreadable ? " — clientes Firebird 2.5/3.0 não leem" : ""});
}

std::string TypeComparisonLine(const TTypeComparison& comparison) {
    return FormatText(
        "%s colunas, parâmetros e resultados comparados com a origem: %s com tipo alterado, %s que "
        "clientes Firebird 2.5/3.0 não leem",
        {std::to_string(comparison.Compared), std::to_string(comparison.Changes.size()),
         std::to_string(comparison.LegacyUnreadableCount())});
}

bool TMigrator::ReadTypeCatalog(TJobResult& job, const std::string& fileName, std::vector<TTypedItem>& items) {
    items.clear();
    try {
        // A folder of their own: the numbered ones stay one per script.
        const std::string path = WriteJobFile("tipos", fileName, TypeCatalogScript());
        TCommandOutcome outcome;
        RunIsql(TargetInstall, TargetDatabase, path, Settings.OwnerUser, Settings.OwnerPassword, outcome);
        if (!IsqlStatementsRan(outcome)) throw ETypeCatalogFormat(Trim(outcome.ErrorOutput));
        items = ParseTypeCatalog(outcome.Output);
    } catch (const ECancelled&) {
        throw;
    } catch (const std::exception& error) {
        items.clear();
        // Information only: the job goes on as it would without it.
        Log.Warning(
            FormatText("%s: tipos das colunas não comparados com a origem: %s", {job.DatabaseName, error.what()}));
        return false;
    }
    return true;
}

void TMigrator::ReadSourceTypes(TJobResult& job) {
    job.TypeChanges = {};
    SourceTypesRead = ReadTypeCatalog(job, "origem.sql", SourceTypes);
}

void TMigrator::CompareTypesWithSource(TJobResult& job) {
    if (!SourceTypesRead) return;
    CheckCancelled();
    std::vector<TTypedItem> now;
    if (!ReadTypeCatalog(job, "novo_banco.sql", now)) return;
    TTypeComparison& comparison = job.TypeChanges;
    comparison.Changes = CompareTypes(SourceTypes, now, &comparison.Compared);
    comparison.Ran = true;
    SourceTypes.clear();
    std::string text = job.DatabaseName + ": " + TypeComparisonLine(comparison);
    for (const TTypeChange& change : comparison.Changes) text += "\r\n  " + TypeChangeText(change);
    Log.Info(text);
}

}  // namespace vellup
