#pragma once

#include <cstdint>
#include <optional>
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
    // One text per object whose source Firebird stored without the blanks
    // the original had before its first or after its last word, which it
    // does not keep; the code itself is the intended one.
    TStringList LayoutDifferences;
    double Seconds = 0.0;
};

// One recompiled object as read back from the new database. Texts are UTF-8.
struct TCodeProofItem {
    std::string Type;  // SP, TR, FN, VW, PH, PB, CC or CD
    std::string Name;
    std::string Intended;  // the body the scripts executed
    bool StoredFound = false;
    std::string Stored;  // the source the database keeps for the object
    // Read with the originals only: the object's row in the migration
    // schema, its generated header, and the debug information of a
    // procedure or trigger.
    int64_t Id = 0;
    std::string Header;
    std::string DebugInfo;
};

// A place in the statement that compiled an object, as Firebird's debug
// information maps a PSQL statement to it: line and column, from 1, counted
// from the start of the CREATE statement (its header lines included).
struct TSourcePosition {
    int Line = 0;
    int Column = 0;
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
// object's original source, with its row, its generated header in place of
// the body and its debug information.
std::string CodeProofScript(bool recompiledOnly = true);

// The positions the debug information (RDB$DEBUG_INFO, the format of 2.5
// and of 3.0 and later) maps statements to; empty when it holds none or
// cannot be read.
std::vector<TSourcePosition> DebugInfoPositions(std::string_view debugInfo);

// How many line breaks the statement that compiled a procedure (SP) or a
// trigger (TR) had before the first line of its stored source: the lines of
// its header. Found by placing the first position of the debug information
// on the source's first word, or on its first BEGIN; nothing when neither
// fits.
std::optional<int> HeaderLineBreaks(std::string_view type, std::string_view source,
                                    const std::vector<TSourcePosition>& positions);

// An object whose generated header (as identification built it, in the row
// Id of xolt_objetos) is to span LineBreaks line breaks, so that every line
// of the body is compiled at the line number it had.
struct THeaderLines {
    std::string Type;  // SP or TR
    int64_t Id = 0;
    std::string Header;
    int LineBreaks = 0;
};

// The updates that give those headers the line breaks they lack; a header
// that spans them already, has more lines than that, or is of another type
// or form is left as it is. Empty when none changes.
std::string HeaderLineBreaksScript(const std::vector<THeaderLines>& headers);

// The objects of the query's output. Throws ECodeProofFormat on a line that
// does not decode.
std::vector<TCodeProofItem> ParseCodeProof(std::string_view output);

// Empty when the stored source is the intended one, character for
// character; otherwise where and how they part. Firebird keeps a source
// without the blanks around it, and a view's without its closing ";".
std::string CodeTextDifference(std::string_view type, std::string_view intended, std::string_view stored);

// Empty when the stored source has the lines of the original, each with
// the blanks it had at its start and end (the rewriting changes words
// only); otherwise the first line that differs. The blanks before the first
// and after the last word are CodeEdgeDifference's.
std::string CodeLinesDifference(std::string_view original, std::string_view stored);

// Empty when the stored source begins and ends with the blanks and line
// breaks the original had; otherwise what Firebird left out.
std::string CodeEdgeDifference(std::string_view original, std::string_view stored);

// Empty when every quoted text of the original source (string literals and
// quoted names, comments left aside) is still there, in the same order and
// unchanged, in the stored one; a text first in double quotes may be in
// single quotes (a dialect-1 string made a dialect-3 one). Otherwise the
// first text that changed or went away.
std::string CodeLiteralsDifference(std::string_view original, std::string_view stored);

// What the proof finds for one object: a fault of its code, or only the
// blanks at its ends that Firebird did not keep.
struct TCodeFinding {
    std::string Difference;
    std::string Layout;
};

// The stored source against the intended body and, when known, against the
// original one.
TCodeFinding ProveCodeItem(const TCodeProofItem& item, const std::string* original);

// "Procedure", "Trigger", ... as the scripts name the object types.
std::string CodeTypeWord(std::string_view type);

}  // namespace vellup
