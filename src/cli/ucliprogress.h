#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

#include "common/ustrutil.h"

namespace vellup {

// The progress of the running jobs on standard error, redrawn in place: one
// line per job. Where the terminal can move its cursor, several lines are
// drawn one under the other; elsewhere they are joined into one line. Each
// line is kept within a narrow terminal's width, since a wrapped line could
// not be redrawn.
class TCliProgress {
public:
    // enabled: standard error is a terminal. cursorControl: it understands
    // the escape sequences that move the cursor up and erase lines.
    TCliProgress(std::ostream& err, bool enabled, bool cursorControl);
    ~TCliProgress();
    TCliProgress(const TCliProgress&) = delete;
    TCliProgress& operator=(const TCliProgress&) = delete;

    void Show(const TStringList& lines);
    // Wipes the drawing out and leaves the cursor where it began.
    void Clear();

    static constexpr std::size_t kWidth = 79;

private:
    // The cursor back to the start of the first line drawn.
    std::string BackToStart() const;

    std::ostream& FErr;
    const bool FEnabled;
    const bool FCursorControl;
    TStringList FShown;
    // Lines on the screen now, and the width of a single one drawn without escapes.
    std::size_t FLines = 0;
    std::size_t FWidth = 0;
};

}  // namespace vellup
