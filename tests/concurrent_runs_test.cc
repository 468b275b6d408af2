// Two runs of the built program on the same file at once, round after round.
// Whatever order their reads and writes take, the file must end in one of
// the two model strings, never torn, with only the 3 payload bytes differing
// from the original and its length unchanged.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tiff_builder.h"

namespace kestrino {
namespace {

using test::ByteOrder;

constexpr int kRounds = 100;
constexpr size_t kModelBytes = 11;
const char kD3[kModelBytes] = {'N', 'I', 'K', 'O', 'N', ' ', 'D', '3', 0, 0, 0};
const char kD700[kModelBytes] = {'N', 'I', 'K', 'O', 'N', ' ', 'D', '7', '0', '0', 0};

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = test::ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// Starts the program on path with its standard output going to output. The
// child waits until the parent closes the gate's write end, so that both runs
// are let go at the same moment. Returns the child's id, or -1.
pid_t Start(const std::string& program, const std::string& path, const std::string& output,
            const int (&gate)[2]) {
  const pid_t child = fork();
  if (child != 0) return child;
  close(gate[1]);
  char byte;
  while (read(gate[0], &byte, 1) > 0) {
  }
  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (out < 0 || dup2(out, STDOUT_FILENO) < 0) _exit(126);
  execl(program.c_str(), program.c_str(), path.c_str(), static_cast<char*>(nullptr));
  _exit(127);
}

struct Case {
  const char* name;
  ByteOrder order;
  const char* model;
};

class ConcurrentRunsTest : public ::testing::TestWithParam<Case> {};

TEST_P(ConcurrentRunsTest, FileEndsInOneWholeModelString) {
  const std::string program = test::ProgramUnderTest();
  ASSERT_FALSE(program.empty()) << "KESTRINO_PROGRAM is not set";
  const Case& c = GetParam();
  test::TempDir dir;
  uint32_t model_at = 0;
  const std::vector<uint8_t> original = test::CameraLikeNef(c.order, c.model, 0, &model_at);
  const std::string path = dir.Write("shared.nef", original);
  const std::string outputs[2] = {dir.Join("run0.txt"), dir.Join("run1.txt")};

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::vector<uint8_t> before = test::ReadFileBytes(path);
    int gate[2];
    ASSERT_EQ(pipe(gate), 0);
    pid_t children[2];
    for (int i = 0; i < 2; ++i) children[i] = Start(program, path, outputs[i], gate);
    close(gate[0]);
    close(gate[1]);
    std::string printed[2];
    for (int i = 0; i < 2; ++i) {
      ASSERT_GT(children[i], 0);
      int status = 0;
      ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
      ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status;
      printed[i] = ReadText(outputs[i]);
    }

    const std::vector<uint8_t> after = test::ReadFileBytes(path);
    ASSERT_EQ(after.size(), original.size());
    for (size_t i = 0; i < original.size(); ++i) {
      if (i >= model_at + 7 && i < model_at + 10) continue;
      ASSERT_EQ(after[i], original[i]) << "byte " << i << " outside the payload";
    }
    const std::string model(after.begin() + model_at, after.begin() + model_at + kModelBytes);
    const bool is_d3 = model == std::string(kD3, kModelBytes);
    const bool is_d700 = model == std::string(kD700, kModelBytes);
    ASSERT_TRUE(is_d3 || is_d700) << "torn model string";

    // The file holds what the last write put there: a run that reports a
    // change has made it, and without a reported change nothing moved.
    bool to_d700 = false, to_d3 = false;
    for (const std::string& out : printed) {
      to_d700 = to_d700 || out.find("D3->D700\n") != std::string::npos;
      to_d3 = to_d3 || out.find("D700->D3\n") != std::string::npos;
    }
    if (!to_d700 && !to_d3) {
      ASSERT_EQ(after, before) << printed[0] << printed[1];
    } else {
      ASSERT_TRUE((is_d700 && to_d700) || (is_d3 && to_d3)) << printed[0] << printed[1];
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothByteOrders, ConcurrentRunsTest,
                         ::testing::Values(Case{"little_endian_d3", ByteOrder::kLittle, "NIKON D3"},
                                           Case{"big_endian_d700", ByteOrder::kBig, "NIKON D700"}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace kestrino
