#pragma once

#include <string>
#include <string_view>

namespace vellup::platform {

// Converts text in one of the single-byte code pages "cp1250", "cp1251",
// "cp1252" or "iso88591" to UTF-8. Any other name is read as "cp1252".
// A byte the code page leaves undefined becomes the character of the same
// number, as the Windows conversion does, so no byte is ever lost.
std::string SingleByteToUtf8(std::string_view bytes, const std::string& codePage);

// A UTF-8 text in the encoding the system's programs read file names and
// configuration files in: the same bytes where that is UTF-8 (POSIX), the
// ANSI code page on Windows. False when a character has no place in it.
bool Utf8ToSystemText(std::string_view utf8, std::string& text);

// The other way: such a text as UTF-8. Bytes that are no UTF-8 on POSIX are
// read as cp1252.
std::string SystemTextToUtf8(std::string_view text);

}  // namespace vellup::platform
