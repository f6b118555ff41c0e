#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vellup {

// An INI text held line by line, so that a program can change the keys it
// knows and write the text back with everything else it held still there.
//
// Format: "[name]" opens a section; "key=value" inside a section sets a key
// (the first "=" separates, blanks around names and values are ignored,
// quotes belong to the value); a line whose first non-blank character is ";"
// is a comment. Section and key names are matched without regard to ASCII
// letter case. Empty lines are dropped.
//
// Nothing else is dropped: lines before the first section, and lines inside a
// section that are neither keys nor comments (a stray word, "=value", an
// unclosed "[name"), are kept verbatim in their place and written back as they
// were read. A section that appears twice stays two sections; lookups go
// through them in order and the first key found wins, and that same key is
// the one a write changes.
class TIniDocument {
public:
    // A section header or a key as read, with the number (from 1) of its line.
    struct TEntry {
        std::string Section;  // as spelt in the file
        std::string Key;      // empty for the section's own header line
        std::string Value;
        int Line = 0;
    };

    // Splits the text at CR LF, LF or CR; a leading UTF-8 byte-order mark is skipped.
    static TIniDocument Parse(std::string_view text);

    // The trimmed value of the key, or nothing when the section or key is missing.
    std::optional<std::string> ReadValue(std::string_view section, std::string_view key) const;

    // Sets the key: an existing key keeps its place, a new key goes to the end
    // of its section, a missing section is added at the end of the document.
    // The value is stored trimmed, as it would be read back. Throws
    // std::invalid_argument for a name or value that a line cannot hold (a
    // line break, or a key name with "=" or nothing in it).
    void WriteValue(std::string_view section, std::string_view key, std::string_view value);

    bool HasSection(std::string_view section) const;

    // Numbers (from 1) of the lines read that were neither a section, a key,
    // a comment nor blank; they are kept, but mean nothing to a reader.
    const std::vector<int>& IgnoredLines() const { return FIgnoredLines; }
    // Every section header and key read, in the order of the file.
    std::vector<TEntry> Entries() const;
    // How many lines read were a section, a key or a comment.
    int MeaningfulLineCount() const { return FMeaningfulLines; }

    // The document as text: lines before the first section, then every section
    // as its "[name]" line followed by its lines, with one empty line between
    // two blocks; CR LF after every line, no byte-order mark.
    std::string ToText() const;

private:
    struct TLine {
        bool IsKey = false;
        std::string Key;   // key lines only, as spelt in the file
        std::string Text;  // the value of a key line, the whole line otherwise
        int LineNumber = 0;  // in the text read; 0 for a line added since
    };
    struct TSection {
        std::string Name;
        std::vector<TLine> Lines;
        int LineNumber = 0;
    };

    // The first key of that name in the sections of that name; one body for
    // the const and the changing callers.
    template <typename TDocument>
    static auto FindKey(TDocument& document, std::string_view section, std::string_view key)
        -> decltype(&document.FSections.front().Lines.front());

    std::vector<std::string> FPreamble;  // lines before the first section, verbatim
    std::vector<TSection> FSections;
    std::vector<int> FIgnoredLines;
    int FMeaningfulLines = 0;
};

}  // namespace vellup
