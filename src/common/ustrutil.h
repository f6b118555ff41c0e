#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellup {

// An ordered list of texts: argument lists, lines, error lists.
using TStringList = std::vector<std::string>;

// Removes every character with a code of 32 or below from both ends.
std::string Trim(std::string_view text);
std::string TrimRight(std::string_view text);
// The value of a column on a line of isql's list mode ("NAME<blanks>value"),
// trimmed; nothing when the line is not that column's.
std::optional<std::string> ListModeValue(std::string_view line, std::string_view column);

// ASCII-only case mapping: Firebird names, keys and switches are ASCII, and
// bytes of multi-byte UTF-8 characters must pass through untouched.
std::string LowerCase(std::string_view text);
std::string UpperCase(std::string_view text);
bool SameText(std::string_view a, std::string_view b);
bool ContainsText(std::string_view text, std::string_view part);  // case-insensitive (ASCII)

// The text made fit for one line of a script's comment or of a log: every
// control character (line breaks included) written as \n, \r, \t or \xHH,
// so that nothing in it can end the line. Other bytes pass untouched.
std::string OneLineText(std::string_view text);

// Joins the entries with the separator between two of them.
std::string JoinStrings(const TStringList& list, std::string_view separator);
// The pieces between the separators, empty ones included: n separators give
// n + 1 pieces.
TStringList SplitText(std::string_view text, char separator);

// Replaces every "%s" in order by the next argument; "%%" gives "%".
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args);

// '/' everywhere, and the platform's own separator where it differs.
bool IsPathDelimiter(char c);

// A path from a UTF-8 text and back, so non-ASCII names survive on every platform.
std::filesystem::path Utf8Path(std::string_view utf8);
std::string PathToUtf8(const std::filesystem::path& path);
// The path made absolute against the current folder and normalised; as
// given when the system cannot tell the current folder.
std::string FullPath(std::string_view path);

// Tests on a UTF-8 path; false also when the path cannot be examined.
bool PathExists(std::string_view path);
bool FileExists(std::string_view path);  // a regular file, or a link to one
bool DirectoryExists(std::string_view path);

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// Number of code points of a UTF-8 text (the bytes that do not continue one).
size_t CodePointCount(std::string_view text);
// The text up to its first limit code points.
std::string FirstCodePoints(std::string_view text, size_t limit);

// Standard Base64 with padding.
std::string Base64Encode(std::string_view bytes);
// Returns false on any character outside the alphabet or a bad length.
bool Base64Decode(std::string_view text, std::string& bytes);

}  // namespace vellup
