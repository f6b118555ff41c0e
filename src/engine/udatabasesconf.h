#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ustrutil.h"

// The databases.conf of a Firebird 5 server, read and written by the rules
// its own parser follows: "alias = value" lines, "#" comments, values between
// double quotes, "{{" and "}}" for a brace of the value, a "{ ... }" block of
// settings after an entry, "include" lines and "$(...)" macros. A server
// refuses every connection while the file holds two entries of one alias or
// two blocks for one database, so nothing is added that could make either.
namespace vellup {

// One entry of the file.
struct TDatabasesConfEntry {
    std::string Alias;
    // As the server reads it: quotes removed, doubled braces made single;
    // macros are left as written.
    std::string Path;
    int Line = 0;
    bool HasBlock = false;
    // The block's DataTypeCompatibility, when it sets one.
    std::optional<std::string> DataTypeCompatibility;
};

struct TDatabasesConf {
    std::vector<TDatabasesConfEntry> Entries;
    // The line of the first "include": other files hold entries too.
    int IncludeLine = 0;
    // A line the server's parser refuses ("linha 7: ..."); empty when none.
    std::string Problem;
};

TDatabasesConf ParseDatabasesConf(std::string_view text);

// The alias of a new database: its file name without extension as a plain
// identifier (letters without accents, digits, "_" and "-"), which no line of
// the file can misread; "banco" when nothing of the name is left.
std::string DatabaseAlias(const std::string& databasePath);

// Why the path cannot be a value of the file (not absolute, a double quote,
// a line break or control character, a "$(" the server would take for a
// macro); empty when it can.
std::string DatabasesConfPathProblem(std::string_view path);

// The lines of the entry: "alias = "path"" and, with a compatibility and
// withBlock, the block that sets it.
TStringList DatabasesConfEntryLines(const std::string& alias, std::string_view path, const std::string& compatibility,
                                    bool withBlock = true);

// "com DataTypeCompatibility = 2.5", or "sem DataTypeCompatibility".
std::string CompatibilityText(const std::optional<std::string>& compatibility);

// What adding a database's entry to the file comes to.
enum class TConfEntryAction {
    ceAppend,        // the entry goes at the end of the file
    ceAlreadyThere,  // the alias names the database with that compatibility already
    ceRefused,       // adding it would break the file or contradict it: Message says why
};

struct TConfEntryPlan {
    TConfEntryAction Action = TConfEntryAction::ceRefused;
    // With ceAppend: whether the entry brings its block (another alias's
    // block may already give the database its compatibility).
    bool WithBlock = true;
    std::string Message;
};

// Whether a path of the file (macros as written) names the wanted database.
using TSamePath = std::function<bool(const std::string& existing, const std::string& wanted)>;

// compatibility: "2.5", "3.0" or empty for none. Aliases are compared without
// regard to letter case, as a Windows server does.
TConfEntryPlan PlanDatabasesConfEntry(const TDatabasesConf& conf, const std::string& alias, const std::string& path,
                                      const std::string& compatibility, const TSamePath& samePath);

// The text with the lines added at its end, every byte of it kept: a line
// end after an unfinished last line, an empty line, then the lines, each
// ended like the file's lines (defaultLineEnd for a file without any).
std::string AppendDatabasesConfLines(std::string_view text, const TStringList& lines,
                                     std::string_view defaultLineEnd);

}  // namespace vellup
