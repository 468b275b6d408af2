// TerminalApi on POSIX: standard error's descriptor, written with write(2)
// directly, since nothing else of the run goes through the C stream there.
// A line is replaced by a carriage return, the text, and ECMA-48's "erase in
// line" (ESC [ K), which every terminal in use understands; a terminal that
// declares itself dumb gets the line blanked instead.

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/terminal_api.h"

namespace kestrino {
namespace {

// Assumed when the terminal does not say.
constexpr int kDefaultColumns = 80;

// What was written, or as much as could be: a terminal that went away loses
// the rest of the text, and the run goes on without it.
void WriteAll(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

bool IsDumbTerminal() {
  const char* name = std::getenv("TERM");
  return name != nullptr && std::strcmp(name, "dumb") == 0;
}

class PosixTerminalApi final : public TerminalApi {
 public:
  TerminalFacts Facts() override {
    TerminalFacts facts;
    facts.error_is_terminal = isatty(STDERR_FILENO) == 1;
    if (facts.error_is_terminal && isatty(STDOUT_FILENO) == 1) {
      // Two descriptors on one terminal name the same device.
      struct stat error, output;
      facts.output_is_same_terminal = fstat(STDERR_FILENO, &error) == 0 &&
                                      fstat(STDOUT_FILENO, &output) == 0 &&
                                      error.st_rdev == output.st_rdev;
    }
    return facts;
  }

  int Columns() override {
    struct winsize size = {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
  }

  void ReplaceLine(const std::string& text) override {
    if (!IsDumbTerminal()) {
      WriteAll("\r" + text + "\x1b[K");
      return;
    }
    // Blanks up to the last column but one: a blank in the last column
    // would wrap on some terminals.
    const int reported = Columns();
    const int columns = reported > 1 ? reported : kDefaultColumns;
    WriteAll("\r" + std::string(static_cast<size_t>(columns - 1), ' ') + "\r" + text);
  }

  void WriteLines(const std::string& text) override { WriteAll(text); }

  // A terminal outlives the programs run in it: nothing is to be waited for.
  ConsoleFacts Console() override { return ConsoleFacts(); }
  void WaitForEnter(const std::string&) override {}
};

}  // namespace

TerminalApi* TerminalApi::Default() {
  static PosixTerminalApi* terminal = new PosixTerminalApi;
  return terminal;
}

}  // namespace kestrino
