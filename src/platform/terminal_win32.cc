// TerminalApi on Windows: the console behind standard error, written as
// characters with WriteConsoleW, so that names show whatever the console's
// code page. Virtual terminal sequences may be off in the classic console,
// so the rest of a line is blanked with FillConsoleOutputCharacterW, which
// leaves the cursor where it is. A process has one console at most: when
// both standard streams are console handles, they lead to the same one.

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/terminal_api.h"
#include "platform/wide_path_win32.h"

namespace kestrino {
namespace {

HANDLE HandleOf(FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

// As much of the text as the console takes: one that went away loses the
// rest, and the run goes on without it.
void WriteToConsole(HANDLE console, const std::wstring& text) {
  size_t done = 0;
  while (done < text.size()) {
    // The console takes bounded pieces; 8192 units stays inside every
    // version's limit, and a surrogate pair stays in one piece.
    size_t piece = text.size() - done < 8192 ? text.size() - done : 8192;
    const wchar_t last = text[done + piece - 1];
    if (piece > 1 && last >= 0xD800 && last <= 0xDBFF) --piece;
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data() + done, static_cast<DWORD>(piece), &written, nullptr) ||
        written == 0) {
      return;
    }
    done += written;
  }
}

class Win32TerminalApi final : public TerminalApi {
 public:
  TerminalFacts Facts() override {
    TerminalFacts facts;
    facts.error_is_terminal = IsConsole(HandleOf(stderr));
    facts.output_is_same_terminal = facts.error_is_terminal && IsConsole(HandleOf(stdout));
    return facts;
  }

  int Columns() override {
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(HandleOf(stderr), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
  }

  void ReplaceLine(const std::string& text) override {
    const HANDLE console = HandleOf(stderr);
    WriteToConsole(console, L"\r" + WideFromUtf8(text));
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console, &info)) return;
    const SHORT rest = info.dwSize.X - info.dwCursorPosition.X;
    if (rest <= 0) return;
    DWORD blanked = 0;
    FillConsoleOutputCharacterW(console, L' ', static_cast<DWORD>(rest), info.dwCursorPosition,
                                &blanked);
  }

  void WriteLines(const std::string& text) override {
    // A line feed alone only moves down where the console was told not to
    // return the cursor as well.
    std::wstring lines;
    for (const wchar_t c : WideFromUtf8(text)) {
      if (c == L'\n') lines.push_back(L'\r');
      lines.push_back(c);
    }
    WriteToConsole(HandleOf(stderr), lines);
  }

  ConsoleFacts Console() override {
    ConsoleFacts facts;
    // The list of processes attached to the console holds this one alone
    // when the console was made for it; a console window or a script that
    // started it is attached as well.
    DWORD processes[2];
    facts.own_console = GetConsoleProcessList(processes, 2) == 1;
    facts.input_is_console = IsConsole(GetStdHandle(STD_INPUT_HANDLE));
    facts.output_is_console = IsConsole(HandleOf(stdout));
    return facts;
  }

  void WaitForEnter(const std::string& prompt) override {
    std::fflush(stdout);
    WriteToConsole(HandleOf(stdout), WideFromUtf8(prompt));
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    // Keys pressed while the run worked do not count.
    FlushConsoleInputBuffer(input);
    wchar_t line[64];
    for (;;) {
      DWORD read = 0;
      if (!ReadConsoleW(input, line, 64, &read, nullptr) || read == 0) return;
      for (DWORD i = 0; i < read; ++i) {
        if (line[i] == L'\r' || line[i] == L'\n') return;
      }
    }
  }
};

}  // namespace

TerminalApi* TerminalApi::Default() {
  static Win32TerminalApi* terminal = new Win32TerminalApi;
  return terminal;
}

}  // namespace kestrino
