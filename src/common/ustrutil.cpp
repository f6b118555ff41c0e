#include "common/ustrutil.h"

#include <array>
#include <cstdint>

namespace vellup {

namespace {

bool IsTrimmed(char c) {
    // Without the cast, bytes of 128 and above would be negative where char is signed, and the
    // ends of non-ASCII words would be trimmed away.
    return static_cast<unsigned char>(c) <= 32;
}

char LowerChar(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}
char UpperChar(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string Trim(std::string_view text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && IsTrimmed(text[first])) ++first;
    while (last > first && IsTrimmed(text[last - 1])) --last;
    return std::string(text.substr(first, last - first));
}

std::optional<std::string> ListModeValue(std::string_view rawLine, std::string_view column) {
    const std::string line = Trim(rawLine);
    if (line.size() <= column.size() || !line.starts_with(column)) return std::nullopt;
    const char next = line[column.size()];
    if (next != ' ' && next != '\t') return std::nullopt;
    return Trim(std::string_view(line).substr(column.size()));
}

std::string TrimRight(std::string_view text) {
    size_t last = text.size();
    while (last > 0 && IsTrimmed(text[last - 1])) --last;
    return std::string(text.substr(0, last));
}

std::string OneLineText(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            result += c;
        } else if (c == '\n') {
            result += "\\n";
        } else if (c == '\r') {
            result += "\\r";
        } else if (c == '\t') {
            result += "\\t";
        } else {
            result += "\\x";
            result += kHex[byte >> 4];
            result += kHex[byte & 0x0F];
        }
    }
    return result;
}

std::string LowerCase(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = LowerChar(c);
    return result;
}

std::string UpperCase(std::string_view text) {
    std::string result(text);
    for (char& c : result) c = UpperChar(c);
    return result;
}

bool SameText(std::string_view a, std::string_view b) {
    // Folding keeps the length, so texts of different size can never match. Accented letters must
    // agree byte for byte: "É" and "é" are different here.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (LowerChar(a[i]) != LowerChar(b[i])) return false;
    }
    return true;
}

bool ContainsText(std::string_view text, std::string_view part) {
    // An empty part is found in every text.
    return LowerCase(text).find(LowerCase(part)) != std::string::npos;
}

std::string JoinStrings(const TStringList& list, std::string_view separator) {
    std::string result;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i > 0) result += separator;
        result += list[i];
    }
    return result;
}

TStringList SplitText(std::string_view text, char separator) {
    TStringList pieces;
    size_t from = 0;
    while (true) {
        const size_t to = text.find(separator, from);
        pieces.emplace_back(text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
        if (to == std::string_view::npos) return pieces;
        from = to + 1;
    }
}

// Arguments are inserted as they are and not scanned again, so a "%s" inside a file name does no
// harm. A "%s" without an argument left gives nothing, surplus arguments are dropped, and a lone
// "%" is copied. For example "100%% de %s" with "x" gives "100% de x".
std::string FormatText(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string result;
    auto next = args.begin();
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size()) {
            if (pattern[i + 1] == 's') {
                if (next != args.end()) result += *next++;
                ++i;
                continue;
            }
            if (pattern[i + 1] == '%') {
                result += '%';
                ++i;
                continue;
            }
        }
        result += pattern[i];
    }
    return result;
}

bool IsPathDelimiter(char c) {
    return c == '/' || c == static_cast<char>(std::filesystem::path::preferred_separator);
}

std::filesystem::path Utf8Path(std::string_view utf8) {
    // The char8_t text makes the path read its input as UTF-8; a plain char string would be read
    // in the native narrow encoding, which differs on Windows.
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string PathToUtf8(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string FullPath(std::string_view path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(Utf8Path(path), error);
    // Normalising works on the text alone: "a/../b" becomes "b" without looking at the disk, and
    // links are not followed.
    return PathToUtf8((error ? Utf8Path(path) : absolute).lexically_normal());
}

bool PathExists(std::string_view path) {
    // The overload with an error code returns false where the other one would throw, for example
    // on a folder that may not be entered.
    std::error_code error;
    return std::filesystem::exists(Utf8Path(path), error);
}

bool FileExists(std::string_view path) {
    std::error_code error;
    return std::filesystem::is_regular_file(Utf8Path(path), error);
}

bool DirectoryExists(std::string_view path) {
    std::error_code error;
    return std::filesystem::is_directory(Utf8Path(path), error);
}

namespace {

bool ContinuesCodePoint(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

size_t CodePointCount(std::string_view text) {
    size_t count = 0;
    for (const char c : text) count += ContinuesCodePoint(c) ? 0 : 1;
    return count;
}

std::string FirstCodePoints(std::string_view text, size_t limit) {
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Cuts at the first byte of the code point after the limit, so no character is split. With
        // "aéb" and a limit of 2, the count reaches 3 at byte index 3, and the three bytes of "aé"
        // are returned.
        if (!ContinuesCodePoint(text[i]) && ++count > limit) return std::string(text.substr(0, i));
    }
    return std::string(text);
}

bool IsValidUtf8(std::string_view bytes) {
    size_t i = 0;
    const size_t n = bytes.size();
    while (i < n) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t length = 0;
        uint32_t code = 0;
        uint32_t minimum = 0;
        // The lead byte gives the length, its payload bits and the smallest code that needs that
        // length. C0, C1 and everything from F5 up fall through to the refusal.
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2, code = c & 0x1Fu, minimum = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3, code = c & 0x0Fu, minimum = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4, code = c & 0x07u, minimum = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + length > n) return false;
        for (size_t k = 1; k < length; ++k) {
            const auto cont = static_cast<unsigned char>(bytes[i + k]);
            if ((cont & 0xC0u) != 0x80u) return false;
            code = (code << 6) | (cont & 0x3Fu);
        }
        // The lead byte ranges still let some overlong forms in: E0 80 80 decodes to 0, which is
        // below its minimum of 0x800.
        if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

std::string Base64Encode(std::string_view bytes) {
    std::string result;
    // Rounds up to whole groups of four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    result.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const uint32_t v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        result += kBase64Alphabet[(v >> 18) & 63];
        result += kBase64Alphabet[(v >> 12) & 63];
        result += kBase64Alphabet[(v >> 6) & 63];
        result += kBase64Alphabet[v & 63];
    }
    // One or two bytes are left, padded with zero bits. The single byte "M" (0x4D) splits into 19
    // and 16, giving "TQ==".
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        uint32_t v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        result += kBase64Alphabet[(v >> 18) & 63];
        result += kBase64Alphabet[(v >> 12) & 63];
        result += rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        result += '=';
    }
    return result;
}

// Empty text decodes to empty bytes and succeeds. On failure, bytes may already hold the groups
// decoded before the bad one, so callers must go by the result.
bool Base64Decode(std::string_view text, std::string& bytes) {
    bytes.clear();
    if (text.size() % 4 != 0) return false;
    std::array<int, 256> values{};
    values.fill(-1);
    for (size_t k = 0; k < kBase64Alphabet.size(); ++k) values[static_cast<unsigned char>(kBase64Alphabet[k])] = int(k);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        uint32_t v = 0;
        int padding = 0;
        for (size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding counts only as the third or fourth character of the last group; elsewhere
            // "=" has no value in the table and is refused. A letter after padding, as in "TQ=A",
            // fails below.
            if (c == '=' && last && k >= 2) {
                ++padding;
                // Shifting for padding too keeps the first byte at bits 16 to 23, so the
                // extraction below is the same for every group.
                v <<= 6;
                continue;
            }
            const int value = values[static_cast<unsigned char>(c)];
            if (value < 0 || padding > 0) return false;
            v = (v << 6) | static_cast<uint32_t>(value);
        }
        bytes += static_cast<char>((v >> 16) & 0xFF);
        if (padding < 2) bytes += static_cast<char>((v >> 8) & 0xFF);
        if (padding < 1) bytes += static_cast<char>(v & 0xFF);
    }
    return true;
}

}  // namespace vellup
