#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "common/ustrutil.h"

namespace vellup {

// The proof that the recompiled code is the code the scripts meant to write:
// for every object that recompiled, the source the new database stores
// against the rewritten DDL body kept in the migration schema.
struct TCodeProof {
    bool Ran = false;
    int64_t Objects = 0;  // objects compared
    // One text per object whose stored source is not the intended one.
    TStringList Differences;
    double Seconds = 0.0;
};

// One recompiled object as read back from the new database. Texts are UTF-8.
struct TCodeProofItem {
    std::string Type;  // SP, TR, FN, VW, PH, PB, CC or CD
    std::string Name;
    std::string Intended;  // the body the scripts executed
    bool StoredFound = false;
    std::string Stored;  // the source the database keeps for the object
};

// The proof's output could not be read.
class ECodeProofFormat : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The query run through isql after the recompilation; one "#P#" line per
// recompiled object, every text in base64 of its UTF-8 bytes so that no
// connection character set and no line of the source can change it. Before
// the recompilation (recompiledOnly false) the same query reads every
// object's original source.
std::string CodeProofScript(bool recompiledOnly = true);

// The objects of the query's output. Throws ECodeProofFormat on a line that
// does not decode.
std::vector<TCodeProofItem> ParseCodeProof(std::string_view output);

// Empty when the stored source is the intended one, character for
// character; otherwise where and how they part. Firebird keeps a source
// without the blanks around it, and a view's without its closing ";".
std::string CodeTextDifference(std::string_view type, std::string_view intended, std::string_view stored);

// Empty when every quoted text of the original source (string literals and
// quoted names, comments left aside) is still there, in the same order and
// unchanged, in the stored one; a text first in double quotes may be in
// single quotes (a dialect-1 string made a dialect-3 one). Otherwise the
// first text that changed or went away.
std::string CodeLiteralsDifference(std::string_view original, std::string_view stored);

// "Procedure", "Trigger", ... as the scripts name the object types.
std::string CodeTypeWord(std::string_view type);

}  // namespace vellup
