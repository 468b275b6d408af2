// NameOutput on Windows. A console shows characters, not bytes: the name goes
// to it as UTF-16 through WriteConsoleW, which needs no change of the
// console's code page (such a change would outlast the program and alter the
// user's shell), with the characters that would drive the console escaped.
// A file or pipe gets the UTF-8 bytes through the C stream.

#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/name_output.h"
#include "platform/wide_path_win32.h"

namespace kestrino {
namespace {

class Win32NameOutput final : public NameOutput {
 public:
  explicit Win32NameOutput(FILE* stream) : stream_(stream) {}

  void Write(const char* name) override {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
      // What formatted printing holds in its buffer comes first.
      std::fflush(stream_);
      if (WriteToConsole(handle, WideFromUtf8(ShownName(name, NameEscaping::kUtf8)))) return;
    }
    std::fputs(name, stream_);
  }

  NameEscaping Escaping() override {
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream_)));
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? NameEscaping::kUtf8
                                                                           : NameEscaping::kNone;
  }

 private:
  // False when nothing at all was written; the bytes are then written instead.
  static bool WriteToConsole(HANDLE console, const std::wstring& text) {
    size_t done = 0;
    while (done < text.size()) {
      // The console takes bounded pieces; 8192 units stays inside every
      // version's limit.
      size_t piece = text.size() - done < 8192 ? text.size() - done : 8192;
      // A surrogate pair stays in one piece.
      const wchar_t last = text[done + piece - 1];
      if (piece > 1 && last >= 0xD800 && last <= 0xDBFF) --piece;
      DWORD written = 0;
      if (!WriteConsoleW(console, text.data() + done, static_cast<DWORD>(piece), &written,
                         nullptr) ||
          written == 0) {
        return done > 0;
      }
      done += written;
    }
    return true;
  }

  FILE* const stream_;
};

}  // namespace

NameOutput* NameOutput::Default() {
  static Win32NameOutput* output = new Win32NameOutput(stdout);
  return output;
}

NameOutput* NameOutput::ForErrors() {
  static Win32NameOutput* output = new Win32NameOutput(stderr);
  return output;
}

}  // namespace kestrino
