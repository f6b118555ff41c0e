#pragma once

#include <optional>
#include <string_view>

namespace vellup {

// The text of an internal script resource ("S01" ... "S13"), byte for byte, or
// nothing for an unknown name. The texts are compiled into the program.
std::optional<std::string_view> FindScriptResource(std::string_view name);

}  // namespace vellup
