#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/uresultdata.h"

// The placeholders of the legacy functions that Firebird 5 has as built-ins:
// the conversion makes each such declaration a function that fails when
// called, and the clean-up drops it once its callers are stubs, so that the
// recompilation binds them to the built-in. One still in the new database
// makes every object that calls it fail at run time.
namespace vellup {

// One placeholder left in the database, with one object that calls it.
struct TPlaceholderCall {
    std::string Function;
    // Of the caller, as the per-object result names it (a computed column
    // by its domain followed by " (TABLE.COLUMN)"), or a CHECK constraint,
    // "CHECK" and its name followed by " (TABLE)"; both empty when nothing
    // calls the placeholder.
    std::string CallerType;
    std::string CallerName;

    bool operator==(const TPlaceholderCall&) const = default;
};

// The isql query that lists every placeholder left, once per caller.
std::string PlaceholderCallsScript();

// The lines of that query's output. Throws std::runtime_error on a line that
// does not decode.
std::vector<TPlaceholderCall> ParsePlaceholderCalls(std::string_view output);

// Marks in the per-object result every placeholder and every object calling
// one as not compiled, with the reason; a caller the result does not list is
// added to it, a CHECK constraint only named by its function. Gives the texts naming each placeholder with its callers.
std::vector<std::string> MarkPlaceholderCalls(const std::vector<TPlaceholderCall>& calls,
                                              std::vector<TObjectResult>& objects);

}  // namespace vellup
