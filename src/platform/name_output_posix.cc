// NameOutput on POSIX: names are bytes, written as they are through the same
// stream as the rest of the report.

#include <cstdio>

#include "platform/name_output.h"

namespace kestrino {
namespace {

class PosixNameOutput final : public NameOutput {
 public:
  explicit PosixNameOutput(FILE* stream) : stream_(stream) {}
  void Write(const char* name) override { std::fputs(name, stream_); }

 private:
  FILE* const stream_;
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
