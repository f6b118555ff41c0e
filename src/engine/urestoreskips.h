#pragma once

#include <string_view>
#include <vector>

#include "engine/uresultdata.h"

namespace vellup {

// The result of a trigger on a system table, which Firebird 3 and later
// refuse and their gbak skips.
inline constexpr const char* kTriggerOnSystemTableText =
    "não restaurado — trigger em tabela de sistema não é permitido no Firebird 5";

// Every object a restore log says was skipped ("gbak:Skipped trigger X on
// system table Y" and its kin), as a failed object whose result says why.
std::vector<TObjectResult> NotRestoredObjects(std::string_view restoreLog);

}  // namespace vellup
