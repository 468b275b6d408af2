#ifndef KESTRINO_TESTS_SUPPORT_CAPTURED_OUTPUT_H_
#define KESTRINO_TESTS_SUPPORT_CAPTURED_OUTPUT_H_

#include <string>

namespace kestrino {
namespace test {

// What the code under test writes to standard output and standard error
// between Begin() and End(), as GoogleTest's CaptureStdout and
// CaptureStderr give it (on Windows, read back in text mode as they do).
// Unlike them it makes its two temporary files once for the whole program
// and empties them for each use: under Wine in an emulated machine, making,
// opening and removing two files for each of thousands of runs was most of
// the unit tests' time.
//
// REQUIRES: one capture at a time, on one thread.
class CapturedOutput {
 public:
  static void Begin();
  static void End(std::string* out, std::string* err);
};

}  // namespace test
}  // namespace kestrino

#endif  // KESTRINO_TESTS_SUPPORT_CAPTURED_OUTPUT_H_
