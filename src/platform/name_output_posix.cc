// NameOutput on POSIX: names are bytes, written as they are through the same
// stream as the rest of the report.

#include <cstdio>

#include "platform/name_output.h"

namespace kestrino {
namespace {

class PosixNameOutput final : public NameOutput {
 public:
  void Write(const char* name) override { std::fputs(name, stdout); }
};

}  // namespace

NameOutput* NameOutput::Default() {
  static PosixNameOutput* output = new PosixNameOutput;
  return output;
}

}  // namespace kestrino
