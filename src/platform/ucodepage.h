#pragma once

#include <string>
#include <string_view>

namespace vellup::platform {

// Converts text in one of the single-byte code pages "cp1250", "cp1251",
// "cp1252" or "iso88591" to UTF-8. Any other name is read as "cp1252".
// A byte the code page leaves undefined becomes the character of the same
// number, as the Windows conversion does, so no byte is ever lost.
std::string SingleByteToUtf8(std::string_view bytes, const std::string& codePage);

}  // namespace vellup::platform
