// The fake platform's guards, in the fuzzer: there is no test to fail, so a
// wait that ran out stops the fuzzer with what never came, as a crash it
// reports with its input.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/fake_platform.h"

namespace kestrino {
namespace test {

void FakeGuardRanOut(const std::string& what) {
  std::fprintf(stderr, "fake platform: %s\n", what.c_str());
  std::abort();
}

}  // namespace test
}  // namespace kestrino
