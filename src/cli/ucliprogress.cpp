/*
 * Redraws progress text over itself on a stream by remembering how much of the screen the previous
 * drawing took. Show picks a single joined line or one row per entry, then records FLines and
 * FWidth; BackToStart and Clear rely on these to find and erase that drawing. Other output to the
 * same terminal must come after Clear, because rows are counted from where the cursor was left.
 */
#include "ucliprogress.h"

#include <ostream>

namespace vellup {

namespace {

// UTF-8 bytes of the form 10xxxxxx continue a character, so counting the other bytes counts code
// points.
bool IsContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::size_t CodePointCount(const std::string& text) {
    std::size_t count = 0;
    for (char c : text) count += IsContinuation(c) ? 0 : 1;
    return count;
}

std::string FirstCodePoints(const std::string& text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Cuts just before the first code point over the limit, so no character is split: "aéb"
        // with limit 2 stops at byte 3 and keeps "aé".
        if (!IsContinuation(text[i]) && ++count > limit) return text.substr(0, i);
    }
    return text;
}

constexpr const char* kEraseLineEnd = "\x1b[K";
constexpr const char* kEraseBelow = "\x1b[J";

}  // namespace

TCliProgress::TCliProgress(std::ostream& err, bool enabled, bool cursorControl)
    : FErr(err), FEnabled(enabled), FCursorControl(cursorControl) {}

TCliProgress::~TCliProgress() {
    Clear();
}

std::string TCliProgress::BackToStart() const {
    std::string text = "\r";
    // The cursor rests on the last row drawn: with 3 rows it goes up 2, while for one row or none
    // the carriage return is enough.
    if (FLines > 1) text += "\x1b[" + std::to_string(FLines - 1) + "A";
    return text;
}

void TCliProgress::Show(const TStringList& lines) {
    if (!FEnabled || lines == FShown) return;
    if (lines.empty()) {
        Clear();
        return;
    }
    if (lines.size() == 1 || !FCursorControl) {
        const std::string line = FirstCodePoints(JoinStrings(lines, " | "), kWidth);
        const std::size_t width = CodePointCount(line);
        std::string text;
        // More than one row can only have been drawn with cursor control, so the escape sequence
        // is allowed here.
        if (FLines > 1) {
            // From several lines back to one: the others are erased.
            text = BackToStart() + line + kEraseBelow;
        } else {
            text = '\r' + line;
            // Blanks over the rest of a longer earlier line, then the line again for the cursor.
            if (width < FWidth) text += std::string(FWidth - width, ' ') + '\r' + line;
        }
        FErr << text;
        FWidth = width;
        FLines = 1;
    } else {
        std::string text = BackToStart();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) text += '\n';
            text += FirstCodePoints(lines[i], kWidth) + kEraseLineEnd;
        }
        // Fewer lines than before: the ones below go.
        text += kEraseBelow;
        FErr << text;
        FLines = lines.size();
        // Rows are erased by escape sequences, so no width is needed to blank them later.
        FWidth = 0;
    }
    FErr.flush();
    FShown = lines;
}

void TCliProgress::Clear() {
    if (!FEnabled || FLines == 0) return;
    if (FLines > 1) {
        FErr << BackToStart() << kEraseBelow;
    } else {
        FErr << '\r' << std::string(FWidth, ' ') << '\r';
    }
    FErr.flush();
    // Forgetting the lines lets Show draw the same text again after a Clear; otherwise it would
    // return as unchanged.
    FShown.clear();
    FLines = 0;
    FWidth = 0;
}

}  // namespace vellup
