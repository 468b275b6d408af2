/*
 * Calls the program's entry point inside the test process, with an argv built from strings,
 * between the start and end of output capture.
 */
#include "support/run_main.h"

#include <gtest/gtest.h>

#include "driver/kestrino_main.h"
#include "support/captured_output.h"

namespace kestrino {
namespace test {

MainRun RunMain(FakePlatform* fake, std::vector<std::string> args) {
  std::vector<char*> argv;
  static char program[] = "kestrino";
  argv.push_back(program);
  for (std::string& arg : args) argv.push_back(&arg[0]);
  // The closing null is not counted: two arguments give argc 3.
  argv.push_back(nullptr);
  CapturedOutput::Begin();
  MainRun run;
  run.status = KestrinoMain(fake->platform(), static_cast<int>(args.size() + 1), argv.data());
  CapturedOutput::End(&run.out, &run.err);
  return run;
}

}  // namespace test
}  // namespace kestrino
