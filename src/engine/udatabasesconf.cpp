#include "engine/udatabasesconf.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "engine/umigrator.h"

namespace vellup {

namespace {

// How the server's parser reads one line (comments and empty lines never
// reach it).
enum class TLineType { ltRegular, ltStartBlock, ltEndBlock, ltInclude, ltBad };

struct TConfLine {
    TLineType Type = TLineType::ltBad;
    std::string Name;
    std::string Value;
    std::string Why;  // of a bad line
};

constexpr std::string_view kBlanks = " \t\r";

std::string TrimChars(std::string_view text, std::string_view chars) {
    const std::size_t first = text.find_first_not_of(chars);
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(chars);
    return std::string(text.substr(first, last - first + 1));
}

std::string TrimRightChars(std::string_view text, std::string_view chars) {
    const std::size_t last = text.find_last_not_of(chars);
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

// The macros the server knows; any other one makes it refuse the line.
bool KnownMacro(std::string_view name) {
    static constexpr std::array<std::string_view, 11> kMacros = {"root",         "install",     "this",    "dir_conf",
                                                                 "dir_secDb",    "dir_plugins", "dir_udf", "dir_sample",
                                                                 "dir_sampleDb", "dir_intl",    "dir_msg"};
    return std::any_of(kMacros.begin(), kMacros.end(),
                       [name](std::string_view known) { return SameText(known, name); });
}

std::string MacroProblem(std::string_view value) {
    std::size_t from = 0;
    while ((from = value.find("$(", from)) != std::string_view::npos) {
        const std::size_t to = value.find(')', from);
        if (to == std::string_view::npos) return "\"$(\" sem o \")\" que fecha a macro";
        const std::string_view name = value.substr(from + 2, to - from - 2);
        if (!KnownMacro(name)) return "macro desconhecida $(" + std::string(name) + ")";
        from = to + 1;
    }
    return {};
}

TConfLine Bad(std::string why) {
    TConfLine line;
    line.Why = std::move(why);
    return line;
}

// One trimmed line, by the server's rules (ConfigFile::parseLine).
TConfLine ParseConfLine(std::string input) {
    TConfLine line;
    int inString = 0;  // 1: inside quotes, 2: after the closing quote or a block's "{"
    bool hasName = false;
    bool startsBlock = false;
    std::size_t valueStart = 0;
    std::size_t end = std::string::npos;
    for (std::size_t n = 0; n < input.size(); ++n) {
        const char c = input[n];
        switch (c) {
            case '"':
                if (!hasName) return Bad("aspas antes do \"=\"");
                if (inString >= 2) return Bad("aspas depois do valor");
                ++inString;
                break;
            case '=':
                if (!hasName) {
                    line.Name = TrimRightChars(std::string_view(input).substr(0, n), kBlanks);
                    if (line.Name.empty()) return Bad("\"=\" sem nome antes");
                    valueStart = n + 1;
                    hasName = true;
                } else if (inString >= 2) {
                    return Bad("texto depois do valor");
                }
                break;
            case '#':
                if (inString != 1) {
                    end = n;
                    n = input.size();
                }
                break;
            case ' ':
            case '\t':
                if (n == 7 && !hasName && SameText(std::string_view(input).substr(0, n), "include")) {
                    line.Type = TLineType::ltInclude;
                    line.Value = TrimChars(std::string_view(input).substr(n), kBlanks);
                    return line;
                }
                break;
            case '\r':
                break;
            case '{':
            case '}':
                // A doubled brace stands for one brace of the text.
                if (n + 1 < input.size() && input[n + 1] == c) {
                    input.erase(n, 1);
                    break;
                }
                if (inString != 1) {
                    if (c == '}') {
                        const std::string rest = TrimChars(std::string_view(input).substr(n + 1), kBlanks);
                        if (!rest.empty() && rest[0] != '#') return Bad("texto depois do \"}\"");
                        line.Type = TLineType::ltEndBlock;
                        line.Value = input.substr(0, n);
                        return line;
                    }
                    startsBlock = true;
                    inString = 2;
                    end = n;
                }
                break;
            default:
                if (inString >= 2) return Bad("texto depois do valor");
                break;
        }
    }
    if (inString == 1) return Bad("aspas sem fechamento");
    if (!hasName) {
        line.Name = TrimRightChars(std::string_view(input).substr(0, end), kBlanks);
    } else {
        const std::size_t stop = end == std::string::npos ? input.size() : end;
        line.Value = TrimChars(TrimChars(std::string_view(input).substr(valueStart, stop - valueStart), kBlanks), "\"");
    }
    if (const std::string problem = MacroProblem(line.Value); !problem.empty()) return Bad(problem);
    line.Type = startsBlock ? TLineType::ltStartBlock : TLineType::ltRegular;
    return line;
}

// The text's lines, trimmed, with their numbers; empty lines and comments left out.
std::vector<std::pair<int, std::string>> MeaningfulLines(std::string_view text) {
    std::vector<std::pair<int, std::string>> lines;
    int number = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t stop = text.find('\n', start);
        if (stop == std::string_view::npos) stop = text.size();
        ++number;
        const std::string line = TrimChars(text.substr(start, stop - start), kBlanks);
        if (!line.empty() && line[0] != '#') lines.emplace_back(number, line);
        if (stop == text.size()) break;
        start = stop + 1;
    }
    return lines;
}

std::string LineText(int line) {
    return "linha " + std::to_string(line);
}

// The first code point of a UTF-8 text at i, and how many bytes it takes;
// 0xFFFD for a byte that starts none.
char32_t NextCodePoint(std::string_view text, std::size_t i, std::size_t& length) {
    const auto byte = static_cast<unsigned char>(text[i]);
    length = 1;
    if (byte < 0x80) return byte;
    std::size_t count = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 0;
    if (count == 0 || i + count > text.size()) return 0xFFFD;
    char32_t code = byte & (0x3F >> (count - 1));
    for (std::size_t k = 1; k < count; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    length = count;
    return code;
}

// The Latin-1 letters without their accents; "" for the signs among them.
std::string_view PlainLetters(char32_t code) {
    static constexpr std::array<std::string_view, 64> kLatin1 = {
        "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I",  "I",
        "D", "N", "O", "O", "O", "O", "O",  "",  "O", "U", "U", "U", "U", "Y", "TH", "ss",
        "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i",  "i",
        "d", "n", "o", "o", "o", "o", "o",  "",  "o", "u", "u", "u", "u", "y", "th", "y"};
    if (code >= 0xC0 && code <= 0xFF) return kLatin1[code - 0xC0];
    return {};
}

}  // namespace

TDatabasesConf ParseDatabasesConf(std::string_view text) {
    TDatabasesConf conf;
    const auto lines = MeaningfulLines(text);
    const auto fail = [&conf](int line, const std::string& why) {
        conf.Problem = LineText(line) + ": " + why;
        return conf;
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& [number, input] = lines[i];
        const TConfLine line = ParseConfLine(input);
        switch (line.Type) {
            case TLineType::ltBad:
                return fail(number, line.Why);
            case TLineType::ltEndBlock:
                return fail(number, "\"}\" sem bloco aberto");
            case TLineType::ltInclude:
                if (conf.IncludeLine == 0) conf.IncludeLine = number;
                continue;
            case TLineType::ltRegular:
                if (line.Name.empty()) return fail(number, "linha sem nome");
                conf.Entries.push_back({line.Name, line.Value, number, false, std::nullopt});
                continue;
            case TLineType::ltStartBlock:
                break;
        }
        // A block belongs to the entry on its line, or to the one before it.
        if (!line.Name.empty()) {
            conf.Entries.push_back({line.Name, line.Value, number, false, std::nullopt});
        } else if (conf.Entries.empty()) {
            return fail(number, "bloco \"{\" sem entrada antes");
        }
        TDatabasesConfEntry& owner = conf.Entries.back();
        owner.HasBlock = true;
        int level = 1;
        const auto readSetting = [&owner](const TConfLine& setting) {
            if (setting.Type == TLineType::ltRegular && SameText(setting.Name, "DataTypeCompatibility")) {
                owner.DataTypeCompatibility = setting.Value;
            }
        };
        while (level > 0 && ++i < lines.size()) {
            const auto& [innerNumber, innerInput] = lines[i];
            const TConfLine inner = ParseConfLine(innerInput);
            if (inner.Type == TLineType::ltBad) return fail(innerNumber, inner.Why);
            if (inner.Type == TLineType::ltStartBlock) {
                ++level;
            } else if (inner.Type == TLineType::ltEndBlock) {
                --level;
                // "Setting = x }": the setting before the brace counts.
                const std::string before = TrimChars(inner.Value, kBlanks);
                if (level == 0 && !before.empty()) readSetting(ParseConfLine(before));
            } else if (level == 1) {
                readSetting(inner);
            }
        }
        if (level > 0) return fail(number, "falta o \"}\" que fecha o bloco");
    }
    return conf;
}

std::string DatabaseAlias(const std::string& databasePath) {
    const std::string name = ExtractFileName(RemoveFileExtension(databasePath));
    std::string alias;
    for (std::size_t i = 0; i < name.size();) {
        std::size_t length = 1;
        const char32_t code = NextCodePoint(name, i, length);
        i += length;
        const bool plain =
            (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z') || (code >= '0' && code <= '9') || code == '-';
        std::string piece = plain ? std::string(1, static_cast<char>(code)) : std::string(PlainLetters(code));
        if (piece.empty()) piece = "_";
        // Runs of replaced characters give one "_".
        if (piece == "_" && !alias.empty() && alias.back() == '_') continue;
        alias += piece;
    }
    alias = TrimChars(alias, "_-");
    if (alias.size() > 63) alias = TrimChars(alias.substr(0, 63), "_-");
    if (alias.empty()) return "banco";
    // "include " opens an include line.
    if (SameText(alias, "include")) alias += "_banco";
    return alias;
}

std::string DatabasesConfPathProblem(std::string_view path) {
    const bool absolute = path.starts_with('/') || path.starts_with('\\') ||
                          (path.size() > 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
                           (path[2] == '\\' || path[2] == '/'));
    if (!absolute) return "não é um caminho completo";
    if (path.find('"') != std::string_view::npos)
        return "contém aspas duplas (\"), que o databases.conf não representa";
    if (std::any_of(path.begin(), path.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; })) {
        return "contém uma quebra de linha ou um caractere de controle";
    }
    if (path.find("$(") != std::string_view::npos) return "contém \"$(\", que o Firebird lê como início de uma macro";
    return {};
}

TStringList DatabasesConfEntryLines(const std::string& alias, std::string_view path, const std::string& compatibility,
                                    bool withBlock) {
    std::string value = "\"";
    for (const char c : path) {
        if (c == '{' || c == '}') value += c;
        value += c;
    }
    value += '"';
    TStringList lines = {alias + " = " + value};
    if (withBlock && !compatibility.empty()) {
        lines.insert(lines.end(), {"{", "\tDataTypeCompatibility = " + compatibility, "}"});
    }
    return lines;
}

std::string CompatibilityText(const std::optional<std::string>& compatibility) {
    if (!compatibility || Trim(*compatibility).empty()) return "sem DataTypeCompatibility";
    return "com DataTypeCompatibility = " + Trim(*compatibility);
}

TConfEntryPlan PlanDatabasesConfEntry(const TDatabasesConf& conf, const std::string& alias, const std::string& path,
                                      const std::string& compatibility, const TSamePath& samePath) {
    TConfEntryPlan plan;
    if (!conf.Problem.empty()) {
        plan.Message = "o Firebird não leria o databases.conf como está (" + conf.Problem + "): corrija-o antes";
        return plan;
    }
    if (conf.IncludeLine > 0) {
        plan.Message = FormatText(
            "o databases.conf inclui outros arquivos (include, %s), que podem ter este apelido: acrescente a "
            "entrada à mão",
            {LineText(conf.IncludeLine)});
        return plan;
    }
    const std::optional<std::string> wanted =
        compatibility.empty() ? std::nullopt : std::optional<std::string>(compatibility);
    // The database's own block, if an entry of it has one: the server takes
    // no second one.
    const TDatabasesConfEntry* block = nullptr;
    const TDatabasesConfEntry* named = nullptr;
    for (const TDatabasesConfEntry& entry : conf.Entries) {
        if (entry.Path.empty()) continue;
        const bool same = samePath(entry.Path, path);
        if (same && entry.HasBlock && block == nullptr) block = &entry;
        if (named == nullptr && SameText(entry.Alias, alias)) named = &entry;
    }
    const std::optional<std::string> current =
        block != nullptr && block->DataTypeCompatibility && !Trim(*block->DataTypeCompatibility).empty()
            ? std::optional<std::string>(Trim(*block->DataTypeCompatibility))
            : std::nullopt;
    if (named != nullptr && !samePath(named->Path, path)) {
        plan.Message = FormatText("o apelido %s já existe no databases.conf (%s) para outro banco: %s",
                                  {named->Alias, LineText(named->Line), named->Path});
        return plan;
    }
    if (named == nullptr && block == nullptr) {
        plan.Action = TConfEntryAction::ceAppend;
        plan.WithBlock = wanted.has_value();
        return plan;
    }
    if (current == wanted) {
        if (named != nullptr) {
            plan.Action = TConfEntryAction::ceAlreadyThere;
            plan.Message = FormatText("o apelido %s já aponta para este banco (%s) %s",
                                      {named->Alias, LineText(named->Line), CompatibilityText(current)});
            return plan;
        }
        plan.Action = TConfEntryAction::ceAppend;
        plan.WithBlock = false;
        plan.Message = FormatText("o bloco do apelido %s (%s) já configura este banco %s: acrescentado só o apelido",
                                  {block->Alias, LineText(block->Line), CompatibilityText(current)});
        return plan;
    }
    // The database's compatibility would differ from the one asked for.
    if (block == nullptr) {
        // An alias of it without a block: a block can only follow its entry.
        plan.Message = FormatText(
            "o apelido %s já aponta para este banco (%s), mas sem bloco; nada foi alterado: "
            "acrescente à mão, logo abaixo dele, o bloco %s",
            {named->Alias, LineText(named->Line), CompatibilityText(wanted)});
    } else if (block == named) {
        plan.Message = FormatText(
            "o apelido %s já aponta para este banco (%s), mas %s; nada foi alterado: "
            "deixe o bloco dele %s à mão",
            {named->Alias, LineText(named->Line), CompatibilityText(current), CompatibilityText(wanted)});
    } else {
        plan.Message = FormatText(
            "este banco já tem configuração própria no databases.conf (apelido %s, %s) %s, "
            "e o Firebird não aceita um segundo bloco para o mesmo banco; nada foi alterado: "
            "deixe aquele bloco %s à mão",
            {block->Alias, LineText(block->Line), CompatibilityText(current), CompatibilityText(wanted)});
    }
    return plan;
}

std::string AppendDatabasesConfLines(std::string_view text, const TStringList& lines, std::string_view defaultLineEnd) {
    std::string lineEnd(defaultLineEnd);
    if (const std::size_t feed = text.find('\n'); feed != std::string_view::npos) {
        lineEnd = feed > 0 && text[feed - 1] == '\r' ? "\r\n" : "\n";
    }
    std::string result(text);
    if (!result.empty()) {
        if (result.back() != '\n') result += lineEnd;
        // One empty line between the file's last line and the entry.
        const std::size_t previous = result.rfind('\n', result.size() - 2);
        const std::size_t lastStart = previous == std::string::npos || result.size() < 2 ? 0 : previous + 1;
        if (!TrimChars(std::string_view(result).substr(lastStart), " \t\r\n").empty()) result += lineEnd;
    }
    for (const std::string& line : lines) result += line + lineEnd;
    return result;
}

}  // namespace vellup
