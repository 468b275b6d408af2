#ifndef KESTRINO_DRIVER_START_HELP_H_
#define KESTRINO_DRIVER_START_HELP_H_

#include <string>

#include "platform/directory_api.h"
#include "platform/terminal_api.h"

namespace kestrino {

// The text as one word for a POSIX shell: in single quotes, each quote in it
// closed, escaped and opened again.
std::string ShellQuoted(const std::string& text);

// What a user who started the program the everyday way, and not quite
// right, is told or given beyond the usage line.

// The line for standard error after the usage line, where two or more of
// the arguments (those after the options; argv[0] is the program) end in
// ".nef": a shell expanded a pattern that was meant for the program, or
// several files were dropped on it. It shows the pattern in quotes (a POSIX
// shell's single ones; double ones where '\\' separates folders), with the
// first name's folder and extension and the mode word, if the last argument
// is one. Empty where there are fewer such names.
std::string ExpandedPatternHint(DirectoryApi* directory, int argc, char** argv);

// The prompt shown before the program waits for Enter.
constexpr char kCloseWaitPrompt[] = "Press Enter to close\n";

// Whether the program waits for Enter before it ends, so that its report can
// be read: only where its console closes with it (started from Explorer) and
// both standard input and standard output are that console. Never from a
// console window, a script, or with either stream redirected.
bool WaitsBeforeClosing(const ConsoleFacts& console);

}  // namespace kestrino

#endif  // KESTRINO_DRIVER_START_HELP_H_
