#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/ustrutil.h"
#include "engine/utypechanges.h"

namespace vellup {

// A type as the catalogue stores it (RDB$FIELDS, or a legacy function's
// RDB$FUNCTION_ARGUMENTS row); a column Firebird left null has no value.
struct TStoredType {
    int FieldType = 0;
    std::optional<int> SubType;
    std::optional<int> Length;  // bytes
    std::optional<int> Scale;
    std::optional<int> Precision;
    std::optional<int> CharacterLength;
    std::optional<int> CharacterSetId;
    std::optional<int> BytesPerCharacter;
    std::string CharacterSetName;  // empty when unknown

    bool operator==(const TStoredType&) const = default;
};

// One column of a table or view, procedure parameter or function result.
struct TTypedItem {
    std::string ObjectType;  // "TB", "VW", "SP" or "FN"
    std::string Object;      // a packaged routine as "PACKAGE.ROUTINE"
    std::string Item;        // column or parameter; empty for a function's result
    std::string Direction;   // "IN" or "OUT" for a parameter, empty otherwise
    TStoredType Type;

    bool operator==(const TTypedItem&) const = default;
};

// The type catalogue's output could not be read.
class ETypeCatalogFormat : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The isql script that prints one "#T#" line per column of every user table
// and view, per parameter of every user procedure and per result of every
// user function, the migration schema's own objects left out. Names are in
// base64 of their UTF-8 bytes, so no connection character set can change
// them; the query reads the same in dialect 1 and in dialect 3.
std::string TypeCatalogScript();

// The items of the script's output. Throws ETypeCatalogFormat on a line
// that does not read.
std::vector<TTypedItem> ParseTypeCatalog(std::string_view output);

// The type as SQL writes it: "NUMERIC(18,5)", "NUMERIC(38,5) (INT128)",
// "VARCHAR(60)", "BLOB SUB_TYPE 1", ...; what is stored is described, so a
// dialect-1 NUMERIC(15,2) reads DOUBLE PRECISION. The zero precision and
// character length Firebird 2.5 stores for some computed columns stand for
// what the storage implies. withCharacterSet: text types name their
// character set.
std::string TypeText(const TStoredType& type, bool withCharacterSet = false);

// Whether a Firebird 2.5/3.0 client cannot describe a value of the type:
// INT128 (also as NUMERIC/DECIMAL), DECFLOAT, TIME/TIMESTAMP WITH TIME ZONE,
// BOOLEAN.
bool LegacyClientCannotRead(const TStoredType& type);

// Whether two stored types are the same for the client: CSTRING, the way a
// legacy function passed a string, is a VARCHAR; a character length that
// one side leaves out is compared as the other side's; a floating-point
// type's scale means nothing.
bool SameType(const TStoredType& before, const TStoredType& after);

// Every item of both lists, matched by kind, object, name and direction,
// whose type differs, in the order of the new database's list. Items on
// one side only are not changes. compared: how many were matched.
std::vector<TTypeChange> CompareTypes(const std::vector<TTypedItem>& before, const std::vector<TTypedItem>& after,
                                      int* compared = nullptr);

// "VW V_ITEM.VALOR: NUMERIC(18,5) → NUMERIC(38,5) (INT128)", followed by a
// remark when a legacy client cannot read the new type.
std::string TypeChangeText(const TTypeChange& change);

// "<n> colunas, parâmetros e resultados comparados: <c> com tipo alterado,
// <u> que clientes Firebird 2.5/3.0 não leem".
std::string TypeComparisonLine(const TTypeComparison& comparison);

}  // namespace vellup
