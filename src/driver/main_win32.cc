// The Windows entry point. The arguments are taken from the wide command line,
// split by CommandLineToArgvW (which expands no wildcard), and handed on as
// UTF-8, so that a name outside the system's ANSI code page arrives intact.

#include <windows.h>
// shellapi.h needs the declarations of windows.h before it.
#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>

#include "driver/kestrino_main.h"
#include "platform/wide_path_win32.h"

int main() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return kestrino::KestrinoMain(0, nullptr);
  std::vector<std::string> args;
  args.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(kestrino::Utf8FromWide(wide[i], wcslen(wide[i])));
  LocalFree(wide);
  // Windows programs answer "/?" with their help. No file can be named so, so
  // no run that names a file changes.
  if (count == 2 && args[1] == "/?") args[1] = "--help";
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  return kestrino::KestrinoMain(count, argv.data());
}
