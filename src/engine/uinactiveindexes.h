#pragma once

#include <string>
#include <string_view>

#include "common/ustrutil.h"

// Indexes the new gbak cannot activate at the end of a restore: an index on
// an expression that calls a legacy external function, which Firebird 5
// cannot load until the scripts convert the function. gbak restores every
// row, leaves such an index inactive and the database "not online", and
// ends with an error; `gfix -online` makes it usable, and the index is
// activated once the function exists again.
namespace vellup {

// The names of the indexes a complete restore log says it could not
// activate, in their order, when that is the only fault the log reports
// ("gbak:cannot commit index X", the errors under it, and "Database is not
// online due to failure to activate one or more indices"); empty for any
// other log.
TStringList IndexesLeftInactive(std::string_view restoreLog);

// The isql script that activates the indexes, each on its own and committed
// at once, the name written for the database's dialect (quoted in 3, bare in
// 1); one that fails is printed as "#ERRO# <name>: <Firebird's message>".
std::string ActivateIndexesScript(const TStringList& indexes);

}  // namespace vellup
