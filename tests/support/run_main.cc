#include "support/run_main.h"

#include <gtest/gtest.h>

#include "driver/kestrino_main.h"

namespace kestrino {
namespace test {

MainRun RunMain(FakePlatform* fake, std::vector<std::string> args) {
  std::vector<char*> argv;
  static char program[] = "kestrino";
  argv.push_back(program);
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  MainRun run;
  run.status = KestrinoMain(fake->platform(), static_cast<int>(args.size() + 1), argv.data());
  run.out = ::testing::internal::GetCapturedStdout();
  run.err = ::testing::internal::GetCapturedStderr();
  return run;
}

}  // namespace test
}  // namespace kestrino
