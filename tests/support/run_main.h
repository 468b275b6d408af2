#ifndef KESTRINO_TESTS_SUPPORT_RUN_MAIN_H_
#define KESTRINO_TESTS_SUPPORT_RUN_MAIN_H_

#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace kestrino {
namespace test {

// What one run of the program's entry point over the fake platform gave.
struct MainRun {
  int status = 0;
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error
};

// Runs KestrinoMain with the arguments after the program's name, capturing
// both output streams.
MainRun RunMain(FakePlatform* fake, std::vector<std::string> args);

}  // namespace test
}  // namespace kestrino

#endif  // KESTRINO_TESTS_SUPPORT_RUN_MAIN_H_
