/*
 * Turns INI text into an ordered list of sections and lines, changes values in it and builds text
 * from it again. Parse fills the lists, and reading and writing a value share one lookup, so both
 * reach the same line. A line number above 0 marks what was read, and 0 marks what was added
 * later. Text is rebuilt from the lists alone, so spacing around keys and the original line ends
 * are normalised.
 */
#include "config/uini.h"

#include <stdexcept>

#include "common/ustrutil.h"

namespace vellup {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";

bool HasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// The name inside "[name]", or nothing when the line is no section header.
std::optional<std::string> SectionHeaderName(std::string_view trimmed) {
    // The size test comes first because front() and back() need a non-empty text. "[]" passes as a
    // section with an empty name, while "[a] x" is no header since it doesn't end in "]".
    if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') return std::nullopt;
    return Trim(trimmed.substr(1, trimmed.size() - 2));
}

}  // namespace

TIniDocument TIniDocument::Parse(std::string_view text) {
    // Left in place, the mark would stand before the first "[" and that header would not be
    // recognised.
    if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());

    TIniDocument document;
    size_t start = 0;
    int lineNumber = 0;
    while (start < text.size()) {
        // Counted before blank lines are skipped, so the numbers match the lines of the text as
        // read.
        ++lineNumber;
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end;
        // CR LF, a lone LF and a lone CR each end one line.
        if (start < text.size() && text[start] == '\r') ++start;
        // Two separate tests let CR LF count as one end, while LF CR counts as two, the second
        // closing an empty line.
        if (start < text.size() && text[start] == '\n') ++start;

        const std::string trimmed = Trim(line);
        if (trimmed.empty()) continue;
        if (std::optional<std::string> name = SectionHeaderName(trimmed)) {
            document.FSections.push_back(TSection{std::move(*name), {}, lineNumber});
            ++document.FMeaningfulLines;
            continue;
        }
        const bool comment = trimmed.front() == ';';
        // A "key=value" line up here also goes to the preamble as ignored, so no lookup finds it.
        if (document.FSections.empty()) {
            document.FPreamble.emplace_back(line);
            if (comment) {
                ++document.FMeaningfulLines;
            } else {
                document.FIgnoredLines.push_back(lineNumber);
            }
            continue;
        }
        TLine parsed;
        const size_t equals = line.find('=');
        // Only the first "=" splits: "a = b=c" gives key "a" and text "b=c".
        if (trimmed.front() != ';' && equals != std::string_view::npos) {
            parsed.Key = Trim(line.substr(0, equals));
            parsed.Text = Trim(line.substr(equals + 1));
            parsed.IsKey = !parsed.Key.empty();
            parsed.LineNumber = lineNumber;
        }
        if (parsed.IsKey || comment) {
            ++document.FMeaningfulLines;
        } else {
            document.FIgnoredLines.push_back(lineNumber);
        }
        // For "=x" the split above has already cut the text to "x", so the whole raw line is put
        // back here.
        if (!parsed.IsKey) parsed = TLine{false, {}, std::string(line), lineNumber};
        document.FSections.back().Lines.push_back(std::move(parsed));
    }
    return document;
}

// The pointer returned leads into the document's own vectors, so it must not be used after a
// section or line is added.
template <typename TDocument>
auto TIniDocument::FindKey(TDocument& document, std::string_view section, std::string_view key)
    -> decltype(&document.FSections.front().Lines.front()) {
    for (auto& candidate : document.FSections) {
        // A matching section without the key doesn't end the search, as a later section of the
        // same name may hold it.
        if (!SameText(candidate.Name, section)) continue;
        for (auto& line : candidate.Lines) {
            if (line.IsKey && SameText(line.Key, key)) return &line;
        }
    }
    return nullptr;
}

std::optional<std::string> TIniDocument::ReadValue(std::string_view section, std::string_view key) const {
    const TLine* line = FindKey(*this, section, key);
    if (line == nullptr) return std::nullopt;
    return line->Text;
}

std::vector<TIniDocument::TEntry> TIniDocument::Entries() const {
    std::vector<TEntry> entries;
    for (const TSection& section : FSections) {
        // Additions made by WriteValue have line number 0 and are left out; a key that was read
        // and then changed is listed with its new value and old line.
        if (section.LineNumber > 0) entries.push_back({section.Name, {}, {}, section.LineNumber});
        for (const TLine& line : section.Lines) {
            if (line.IsKey && line.LineNumber > 0) entries.push_back({section.Name, line.Key, line.Text, line.LineNumber});
        }
    }
    return entries;
}

bool TIniDocument::HasSection(std::string_view section) const {
    for (const TSection& candidate : FSections) {
        if (SameText(candidate.Name, section)) return true;
    }
    return false;
}

void TIniDocument::WriteValue(std::string_view section, std::string_view key, std::string_view value) {
    // Anything that would read back as another line, another key or another
    // section would corrupt the file for the next reader.
    const std::string cleanKey = Trim(key);
    const std::string cleanSection = Trim(section);
    // All checks run before anything changes, so a throw leaves the document as it was. A key "[k"
    // with value "v]" would be written as "[k=v]" and read back as a header, hence the test on the
    // first character. The empty test must precede front().
    if (HasLineBreak(value) || HasLineBreak(cleanKey) || HasLineBreak(cleanSection) || cleanKey.empty() ||
        cleanKey.find('=') != std::string::npos || cleanKey.front() == ';' || cleanKey.front() == '[') {
        throw std::invalid_argument("INI entry cannot be written as one line: [" + std::string(section) + "] " +
                                    std::string(key));
    }

    if (TLine* found = FindKey(*this, cleanSection, cleanKey)) {
        found->Text = Trim(value);
        return;
    }
    TSection* target = nullptr;
    for (TSection& candidate : FSections) {
        if (SameText(candidate.Name, cleanSection)) {
            target = &candidate;
            break;
        }
    }
    // With a repeated section the new key joins the first one. The pointer stays valid because
    // FSections doesn't grow again before it is used.
    if (target == nullptr) target = &FSections.emplace_back(TSection{cleanSection, {}, 0});
    target->Lines.push_back(TLine{true, cleanKey, Trim(value), 0});
}

std::string TIniDocument::ToText() const {
    std::string text;
    for (const std::string& line : FPreamble) {
        text += line;
        text += kLineEnd;
    }
    for (const TSection& section : FSections) {
        // No blank line precedes the first block. Parse drops blank lines, so repeated reading and
        // writing doesn't pile them up.
        if (!text.empty()) text += kLineEnd;
        text += '[';
        text += section.Name;
        text += ']';
        text += kLineEnd;
        for (const TLine& line : section.Lines) {
            if (line.IsKey) {
                text += line.Key;
                text += '=';
            }
            text += line.Text;
            text += kLineEnd;
        }
    }
    return text;
}

}  // namespace vellup
