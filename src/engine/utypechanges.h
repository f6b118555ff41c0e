#pragma once

#include <string>
#include <vector>

namespace vellup {

// One column, parameter or function result whose type in the new database
// differs from the type the source gave it.
struct TTypeChange {
    // "TB", "VW", "SP" or "FN": the kind of object that holds it.
    std::string ObjectType;
    // The object and, for a column or parameter, its name: "V_ITEM.VALOR";
    // a function's result is the function's name alone.
    std::string Name;
    // Both types as SQL writes them: "NUMERIC(18,5)", "NUMERIC(38,5) (INT128)".
    std::string OldType;
    std::string NewType;
    // A Firebird 2.5/3.0 client cannot describe the new type (INT128,
    // DECFLOAT, TIME/TIMESTAMP WITH TIME ZONE, BOOLEAN) without the
    // database's DataTypeCompatibility.
    bool LegacyUnreadable = false;

    bool operator==(const TTypeChange&) const = default;
};

// The type comparison of a job.
struct TTypeComparison {
    // False when the comparison did not run (no scripts, a failure before
    // them) or could not read the types.
    bool Ran = false;
    // Columns, parameters and function results found in both databases.
    int Compared = 0;
    std::vector<TTypeChange> Changes;

    int LegacyUnreadableCount() const {
        int n = 0;
        for (const TTypeChange& change : Changes) n += change.LegacyUnreadable ? 1 : 0;
        return n;
    }
};

}  // namespace vellup
