#ifndef KESTRINO_PLATFORM_TERMINAL_API_H_
#define KESTRINO_PLATFORM_TERMINAL_API_H_

#include <cstdint>
#include <string>

namespace kestrino {

// Where standard error and standard output lead, as far as a person watching
// is concerned.
struct TerminalFacts {
  // Standard error is a terminal: a POSIX tty, a Windows console.
  bool error_is_terminal = false;
  // Standard output is that same terminal, so that the report's own lines
  // show the run's progress there.
  bool output_is_same_terminal = false;
};

// The console a program's window shows, as far as closing it is concerned.
struct ConsoleFacts {
  // The console was made for this program alone and closes with it: nothing
  // else is attached to it (Windows, started from Explorer: a double-click,
  // files dropped on the program or a shortcut). Never on POSIX.
  bool own_console = false;
  // Standard input and standard output are that console, not redirected.
  bool input_is_console = false;
  bool output_is_console = false;
};

// The terminal on standard error, for what a person watching a run sees
// beside the report: a status line rewritten in place, and closing lines.
// Nothing here ever writes to standard output, and nothing should be written
// through it unless Facts() says standard error is a terminal.
class TerminalApi {
 public:
  TerminalApi() = default;
  TerminalApi(const TerminalApi&) = delete;
  TerminalApi& operator=(const TerminalApi&) = delete;
  virtual ~TerminalApi() = default;

  // Asks the system where the two streams lead. A few system calls: meant
  // to be asked once per run.
  virtual TerminalFacts Facts() = 0;

  // The terminal's width in columns, 0 when it cannot be learned. One
  // system call.
  virtual int Columns() = 0;

  // Puts text on the terminal's current line in place of whatever it held,
  // from the line's first column, and leaves the cursor after it; an empty
  // text wipes the line. REQUIRES: standard error is a terminal; text is
  // UTF-8 without line ends or control characters, and narrower than the
  // terminal, so that it never wraps.
  virtual void ReplaceLine(const std::string& text) = 0;

  // Writes whole lines of UTF-8 text, each ending in "\n", from the cursor
  // on. REQUIRES: standard error is a terminal.
  virtual void WriteLines(const std::string& text) = 0;

  // Asks the system about the program's console. A few system calls: meant
  // to be asked once per run.
  virtual ConsoleFacts Console() = 0;

  // Shows the prompt on the console and returns once Enter was pressed (or
  // input ended). REQUIRES: Console() said the input and output are the
  // console.
  virtual void WaitForEnter(const std::string& prompt) = 0;

  // This platform's implementation; lives for the whole process.
  static TerminalApi* Default();
};

}  // namespace kestrino

#endif  // KESTRINO_PLATFORM_TERMINAL_API_H_
