#pragma once

#include <string>

#include "common/ustrutil.h"

// The terminal and the stop keys of a command-line program. One
// implementation file per platform (uterminal_posix.cpp,
// uterminal_windows.cpp); CMake picks the one that is built.
namespace vellup::platform {

enum class TStdStream { ssInput, ssOutput, ssError };

// The program's arguments after its name, in UTF-8 (Windows hands main
// them in the ANSI code page).
TStringList CommandLineArguments(int argc, char** argv);

// Text written to the console shows as UTF-8 (a no-op where it always does).
void UseUtf8Console();

// The stream is a terminal (a console on Windows).
bool IsTerminal(TStdStream stream);

// The stream is a terminal that moves its cursor and erases lines on the
// usual escape sequences (ESC [ n A, ESC [ K, ESC [ J); a Windows console is
// switched to them first. False for files, pipes and a "dumb" terminal.
bool EnableCursorControl(TStdStream stream);

// From now on Ctrl+C and a request to end (SIGINT, SIGTERM, SIGHUP and
// SIGQUIT, each unless the program was started with it ignored, as nohup
// does; on Windows Ctrl+C, Ctrl+Break and closing the console) no longer end
// the program: they are counted, and the program stops its work itself.
// Every request counts, also the second: the program never dies half-way
// with tools of its own still running. For the same reason the tools it
// starts from now on lead process groups of their own, so that the
// terminal's Ctrl+C reaches the program only, and a reader that closes the
// program's output (SIGPIPE) no longer ends it; the tools still get the
// default.
void InstallStopHandler();
// InstallStopHandler has run: the program stops its tools itself.
bool StopHandlerInstalled();
// How many stop requests came since InstallStopHandler.
int StopRequestCount();

// One line read from standard input, a terminal, without echo; the line end
// is not part of it. False at the end of input, on a read error or when a
// stop request came while waiting. The terminal's echo is back on return.
bool ReadHiddenLine(std::string& line);

// A file that only its owner, the running user, can read or change. On
// failure problem names what is wrong, for the user. Windows keeps rights in
// access lists a program cannot judge on its own, so there every existing
// file passes.
bool IsPrivateFile(const std::string& path, std::string& problem);

}  // namespace vellup::platform
