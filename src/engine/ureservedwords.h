#pragma once

#include <string_view>

namespace vellup {

// Whether the name, in any case, is a word the Firebird 5 parser reserves:
// unquoted it cannot name a table, a column or a user there.
bool IsReservedWord(std::string_view name);

}  // namespace vellup
