// NameOutput on POSIX: names are bytes, written through the same stream as
// the rest of the report: as they are to a file or a pipe, with the bytes
// that would drive a terminal escaped on one.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/name_output.h"

namespace kestrino {
namespace {

// Whether the locale's character set, as the environment names it, is
// UTF-8: the program reads names as bytes and sets no locale of its own.
bool LocaleIsUtf8() {
  const char* locale = nullptr;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') {
      locale = value;
      break;
    }
  }
  if (locale == nullptr) return false;
  std::string folded;
  for (const char* c = locale; *c != '\0'; ++c) {
    if (*c != '-') folded += static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
  }
  return folded.find("utf8") != std::string::npos;
}

class PosixNameOutput final : public NameOutput {
 public:
  explicit PosixNameOutput(FILE* stream)
      : stream_(stream),
        escaping_(isatty(fileno(stream)) == 0 ? NameEscaping::kNone
                  : LocaleIsUtf8()            ? NameEscaping::kUtf8
                                              : NameEscaping::kBytes) {}

  void Write(const char* name) override {
    if (escaping_ == NameEscaping::kNone) {
      std::fputs(name, stream_);
    } else {
      std::fputs(Shown(name).c_str(), stream_);
    }
  }

  NameEscaping Escaping() override { return escaping_; }

 private:
  FILE* const stream_;
  // Asked once: where a stream goes does not change during a run.
  const NameEscaping escaping_;
};

}  // namespace

NameOutput* NameOutput::Default() {
  static PosixNameOutput* output = new PosixNameOutput(stdout);
  return output;
}

NameOutput* NameOutput::ForErrors() {
  static PosixNameOutput* output = new PosixNameOutput(stderr);
  return output;
}

}  // namespace kestrino
