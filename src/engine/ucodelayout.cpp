// The layout of recompiled code: the generated header of a procedure or
// trigger spans the lines the original header did, so that Firebird reports
// an error at the line and column it reported before; and the proof tells
// where the stored source lost the blanks and line breaks of the original.
#include <algorithm>
#include <cctype>
#include <map>
#include <tuple>

#include "engine/ucodeproof.h"

namespace vellup {

namespace {

// Tags and versions of Firebird's debug information (DebugInterface of its
// sources): version 1 (2.5) writes 16-bit numbers, version 2 (3.0 on) 32-bit.
constexpr unsigned char kDebugInfoStart = 1;
constexpr unsigned char kMapSourceToBlr = 2;
constexpr unsigned char kMapVariableName = 3;
constexpr unsigned char kMapArgument = 4;
constexpr unsigned char kSubProcedure = 5;
constexpr unsigned char kSubFunction = 6;
constexpr unsigned char kMapCursorName = 7;
constexpr unsigned char kDebugInfoEnd = 255;

// A header is never padded past this many lines.
constexpr int kMostHeaderLineBreaks = 10000;

// Ids in one IN list: Firebird before 5.0 takes at most 1,500.
constexpr size_t kMostIdsPerStatement = 500;

class TDebugReader {
public:
    explicit TDebugReader(std::string_view bytes) : FBytes(bytes) {}
    bool AtEnd() const { return FAt >= FBytes.size(); }
    bool Read(size_t width, uint32_t& value) {
        if (FBytes.size() - FAt < width) return false;
        value = 0;
        for (size_t i = 0; i < width; ++i)
            value |= static_cast<uint32_t>(static_cast<unsigned char>(FBytes[FAt + i])) << (8 * i);
        FAt += width;
        return true;
    }
    bool Skip(size_t count) {
        if (FBytes.size() - FAt < count) return false;
        FAt += count;
        return true;
    }
    // A name: its length in one byte, then its bytes.
    bool SkipName() {
        uint32_t length = 0;
        return Read(1, length) && Skip(length);
    }

private:
    std::string_view FBytes;
    size_t FAt = 0;
};

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

bool IsWordCharacter(char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) || c == '_' || c == '$' || u >= 0x80;
}

bool WordAt(std::string_view text, size_t at, std::string_view word) {
    if (at + word.size() > text.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(text[at + i])) != word[i]) return false;
    }
    if (at > 0 && IsWordCharacter(text[at - 1])) return false;
    return at + word.size() == text.size() || !IsWordCharacter(text[at + word.size()]);
}

// Past the comment that starts at i, or i when none does.
size_t PastComment(std::string_view text, size_t i) {
    if (text.substr(i, 2) == "--") {
        const size_t end = text.find('\n', i);
        return end == std::string_view::npos ? text.size() : end + 1;
    }
    if (text.substr(i, 2) == "/*") {
        const size_t end = text.find("*/", i + 2);
        return end == std::string_view::npos ? text.size() : end + 2;
    }
    return i;
}

size_t PastBlanksAndComments(std::string_view text, size_t i) {
    for (;;) {
        while (i < text.size() && IsBlank(text[i])) ++i;
        const size_t next = PastComment(text, i);
        if (next == i) return i;
        i = next;
    }
}

// The first BEGIN of the code, outside comments and quotes.
std::optional<size_t> FirstBegin(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        const size_t next = PastComment(text, i);
        if (next != i) {
            i = next;
        } else if (text[i] == '\'' || text[i] == '"') {
            const size_t end = text.find(text[i], i + 1);
            i = end == std::string_view::npos ? text.size() : end + 1;
        } else if (WordAt(text, i, "BEGIN")) {
            return i;
        } else {
            ++i;
        }
    }
    return std::nullopt;
}

// Line and column, from 1, of a byte of a UTF-8 text; columns count characters.
TSourcePosition PositionOf(std::string_view text, size_t at) {
    const size_t lineStart = text.rfind('\n', at == 0 ? 0 : at - 1);
    const size_t from = lineStart == std::string_view::npos || at == 0 ? 0 : lineStart + 1;
    TSourcePosition position;
    position.Line = 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(from), '\n'));
    position.Column = 1 + static_cast<int>(CodePointCount(text.substr(from, at - from)));
    return position;
}

std::string Hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex;
    for (const char c : bytes) {
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

// A text literal of the scripts' connection made of ASCII bytes.
std::string AsciiLiteral(std::string_view text) {
    return "_utf8 x'" + Hex(text) + "'";
}

std::string Repeated(std::string_view text, int times) {
    std::string result;
    for (int i = 0; i < times; ++i) result += text;
    return result;
}

struct TEdges {
    std::string_view Before;  // blanks before the first word
    std::string_view Core;
    std::string_view After;  // blanks after the last word
};

TEdges Edges(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size() && IsBlank(text[begin])) ++begin;
    size_t end = text.size();
    while (end > begin && IsBlank(text[end - 1])) --end;
    return {text.substr(0, begin), text.substr(begin, end - begin), text.substr(end)};
}

// Blanks and line breaks as a person counts them.
std::string BlanksWord(std::string_view blanks) {
    const auto lineBreaks = static_cast<size_t>(std::count(blanks.begin(), blanks.end(), '\n'));
    const size_t lastBreak = blanks.rfind('\n');
    const size_t rest = lastBreak == std::string_view::npos ? blanks.size() : blanks.size() - lastBreak - 1;
    TStringList parts;
    if (lineBreaks > 0)
        parts.push_back(std::to_string(lineBreaks) + (lineBreaks == 1 ? " quebra de linha" : " quebras de linha"));
    if (rest > 0) parts.push_back(std::to_string(rest) + (rest == 1 ? " espaço" : " espaços"));
    return parts.empty() ? "nada" : JoinStrings(parts, " e ");
}

}  // namespace

std::vector<TSourcePosition> DebugInfoPositions(std::string_view debugInfo) {
    TDebugReader reader(debugInfo);
    uint32_t start = 0, version = 0;
    if (!reader.Read(1, start) || start != kDebugInfoStart || !reader.Read(1, version)) return {};
    const size_t width = version >= 2 ? 4 : 2;
    std::vector<TSourcePosition> positions;
    while (!reader.AtEnd()) {
        uint32_t tag = 0, a = 0, b = 0, c = 0;
        reader.Read(1, tag);
        bool read = true;
        switch (tag) {
            case kDebugInfoEnd:
                return positions;
            case kMapSourceToBlr:
                read = reader.Read(width, a) && reader.Read(width, b) && reader.Read(width, c);
                if (read) positions.push_back({static_cast<int>(a), static_cast<int>(b)});
                break;
            case kMapVariableName:
            case kMapCursorName:
                read = reader.Skip(2) && reader.SkipName();
                break;
            case kMapArgument:
                read = reader.Skip(3) && reader.SkipName();
                break;
            case kSubProcedure:
            case kSubFunction:
                // A sub-routine's own debug information follows its name.
                read = reader.SkipName() && reader.Read(4, a) && reader.Skip(a);
                break;
            default:
                read = false;
        }
        if (!read) return {};
    }
    return positions;
}

std::optional<int> HeaderLineBreaks(std::string_view type, std::string_view source,
                                    const std::vector<TSourcePosition>& positions) {
    if ((type != "SP" && type != "TR") || positions.empty()) return std::nullopt;
    const TSourcePosition first =
        *std::min_element(positions.begin(), positions.end(), [](const TSourcePosition& a, const TSourcePosition& b) {
            return std::tie(a.Line, a.Column) < std::tie(b.Line, b.Column);
        });
    // A trigger's source begins with its AS.
    size_t from = PastBlanksAndComments(source, 0);
    if (type == "TR" && WordAt(source, from, "AS")) from = PastBlanksAndComments(source, from + 2);
    std::vector<TSourcePosition> anchors;
    if (from < source.size()) anchors.push_back(PositionOf(source, from));
    if (const std::optional<size_t> begin = FirstBegin(source)) anchors.push_back(PositionOf(source, *begin));
    // A word where the debug information puts the first statement, line
    // and column; else a word on the first line, whose column depended on
    // the header (or on blanks Firebird did not keep).
    for (const bool sameColumn : {true, false}) {
        for (const TSourcePosition& anchor : anchors) {
            if (anchor.Line > first.Line) continue;
            if (sameColumn ? anchor.Column == first.Column : anchor.Line == 1) {
                const int lineBreaks = first.Line - anchor.Line;
                if (lineBreaks > kMostHeaderLineBreaks) return std::nullopt;
                return lineBreaks;
            }
        }
    }
    return std::nullopt;
}

namespace {

// How one generated header is mended: the new value of ddlh, and the
// condition that the header still has the form it was read in.
struct THeaderEdit {
    std::string Assignment;
    std::string Guard;
};

std::optional<THeaderEdit> HeaderLineBreaksEdit(std::string_view type, std::string_view header, int lineBreaks) {
    const std::string crlf = AsciiLiteral("\r\n");
    const auto ownBreaks = static_cast<int>(std::count(header.begin(), header.end(), '\n'));
    if (type == "SP" && header.ends_with("as \r\n")) {
        // The header ends in "as " and a line break; the line breaks it
        // lacks go before them, and with none left the body follows on the
        // header's last line. A header longer than the original's stays.
        const int missing = lineBreaks - (ownBreaks - 1);
        if (missing < 0 || missing == 1) return std::nullopt;
        const std::string ending = missing == 0 ? std::string("as ") : Repeated("\r\n", missing - 1) + "as \r\n";
        return THeaderEdit{"substring(ddlh from 1 for char_length(ddlh) - 5) || " + AsciiLiteral(ending),
                           "cast(substring(ddlh from char_length(ddlh) - 4) as varchar(5)) = 'as ' || " + crlf};
    }
    if (type == "TR" && ownBreaks == 2 && header.ends_with("\r\n") && header.find("\r\n") < header.size() - 2) {
        // The header is two lines, the name and the event; the source, which
        // begins with AS, follows the second.
        if (lineBreaks == 2) return std::nullopt;
        const std::string first = "position(" + crlf + " in ddlh)";
        const std::string between = lineBreaks >= 2 ? Repeated("\r\n", lineBreaks - 1) : std::string(" ");
        const std::string ending = lineBreaks >= 1 ? std::string("\r\n") : std::string(" ");
        return THeaderEdit{"substring(ddlh from 1 for " + first + " - 1) || " + AsciiLiteral(between) +
                               "\n   || substring(ddlh from " + first + " + 2 for char_length(ddlh) - " + first +
                               " - 3) || " + AsciiLiteral(ending),
                           first + " > 0 and position(" + crlf + ", ddlh, " + first + " + 2) = char_length(ddlh) - 1"};
    }
    return std::nullopt;
}

}  // namespace

std::string HeaderLineBreaksScript(const std::vector<THeaderLines>& headers) {
    // Objects mended alike share one statement: thousands of procedures
    // usually need one of a few edits, and each statement costs isql a
    // prepare of its own.
    std::map<std::tuple<std::string, std::string, std::string>, std::vector<int64_t>> idsByEdit;
    for (const THeaderLines& header : headers) {
        if (const auto edit = HeaderLineBreaksEdit(header.Type, header.Header, header.LineBreaks))
            idsByEdit[{header.Type, edit->Assignment, edit->Guard}].push_back(header.Id);
    }
    std::string script;
    for (const auto& [edit, ids] : idsByEdit) {
        const auto& [type, assignment, guard] = edit;
        for (size_t from = 0; from < ids.size(); from += kMostIdsPerStatement) {
            std::string list;
            for (size_t i = from; i < std::min(ids.size(), from + kMostIdsPerStatement); ++i)
                list += (list.empty() ? "" : ",") + std::to_string(ids[i]);
            script += "update xolt_objetos set ddlh = " + assignment + "\n where tipo = '" + type + "' and id in (" +
                      list + ")\n   and " + guard + ";\n";
        }
    }
    return script;
}

std::string CodeEdgeDifference(std::string_view original, std::string_view stored) {
    const TEdges was = Edges(original);
    const TEdges now = Edges(stored);
    TStringList lost;
    if (was.Before != now.Before) {
        lost.push_back(FormatText("no início, o original tem %s antes do código e o gravado %s",
                                  {BlanksWord(was.Before), BlanksWord(now.Before)}));
    }
    if (was.After != now.After) {
        lost.push_back(FormatText("no fim, o original tem %s depois do código e o gravado %s",
                                  {BlanksWord(was.After), BlanksWord(now.After)}));
    }
    return JoinStrings(lost, "; ");
}

std::string CodeLinesDifference(std::string_view original, std::string_view stored) {
    const TStringList was = SplitText(Edges(original).Core, '\n');
    const TStringList now = SplitText(Edges(stored).Core, '\n');
    const auto margins = [](std::string_view line) {
        const TEdges edges = Edges(line);
        return std::pair(std::string(edges.Before), std::string(edges.After));
    };
    for (size_t i = 0; i < std::min(was.size(), now.size()); ++i) {
        if (margins(was[i]) != margins(now[i])) {
            return FormatText("a linha %s do código não tem os brancos do original no início ou no fim",
                              {std::to_string(i + 1)});
        }
    }
    if (was.size() != now.size()) {
        return FormatText("o código gravado tem %s linhas e o original %s",
                          {std::to_string(now.size()), std::to_string(was.size())});
    }
    return {};
}

}  // namespace vellup
