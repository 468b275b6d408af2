#include "driver/start_help.h"

#include "swap/nef_name.h"

namespace kestrino {

std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

std::string ExpandedPatternHint(DirectoryApi* directory, int argc, char** argv) {
  int names = 0;
  for (int i = 1; i < argc; ++i) {
    if (HasNefExtension(argv[i])) ++names;
  }
  if (names < 2 || !HasNefExtension(argv[1])) return "";
  const std::string first = argv[1];
  const std::string folder = first.substr(0, directory->DirectoryPartLength(first));
  // The extension as the first name spells it: the pattern then matches
  // the names the shell found on a system whose names keep their case.
  const std::string extension = first.substr(first.size() - 4);
  // Where '\\' separates folders (Windows), the command line's quotes are
  // double ones, which no file name holds.
  const std::string pattern = folder + "*" + extension;
  std::string example =
      "kestrino " + (directory->IsSeparator('\\') ? "\"" + pattern + "\"" : ShellQuoted(pattern));
  const char* last = argv[argc - 1];
  if (EqualsIgnoringAsciiCase(last, "D3") || EqualsIgnoringAsciiCase(last, "D700")) {
    example += std::string(" ") + last;
  }
  return "kestrino: " + std::to_string(names) +
         " names where one is expected: the shell expanded a pattern. Quote it, so that "
         "Kestrino expands it: " +
         example + "\n";
}

bool WaitsBeforeClosing(const ConsoleFacts& console) {
  return console.own_console && console.input_is_console && console.output_is_console;
}

}  // namespace kestrino
