// The built program while others use the same file. Two runs on the same
// file at once, round after round: whatever order their reads and writes
// take, the file must end in one of the two model strings, never torn, with
// only the 3 payload bytes differing from the original and its length
// unchanged, and every reported change must be one that happened. And runs
// while another program keeps replacing the file by rename: every file that
// ever stood under the name keeps its bytes or changes in its own payload.

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

int CountOf(const std::string& text, const std::string& what) {
  int count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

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
    // Changes of one file alternate, so the reported ones, counted with
    // their direction, add up to where the file went: two runs that both
    // report a change the file made once fail here.
    int net_to_d700 = 0;
    for (const std::string& out : printed) {
      net_to_d700 += CountOf(out, "D3->D700\n") - CountOf(out, "D700->D3\n");
    }
    const bool was_d700 = std::equal(kD700, kD700 + kModelBytes, before.begin() + model_at);
    ASSERT_EQ(net_to_d700, (is_d700 ? 1 : 0) - (was_d700 ? 1 : 0)) << printed[0] << printed[1];
  }
}

INSTANTIATE_TEST_SUITE_P(BothByteOrders, ConcurrentRunsTest,
                         ::testing::Values(Case{"little_endian_d3", ByteOrder::kLittle, "NIKON D3"},
                                           Case{"big_endian_d700", ByteOrder::kBig, "NIKON D700"}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return info.param.name;
                         });

// ---- Runs while another program keeps replacing the file by rename.

constexpr int kLayouts = 4;
constexpr uint32_t kLayoutSize = 4096;
constexpr uint8_t kFiller = 0xEE;

// A "NIKON D3" file whose model string lies at a place of its own for each
// layout. Every byte that no structure needs is a filler that neither payload
// writes, so a payload put where another layout has its model string shows.
// Big-endian 16-bit values cost one read per byte, so reading the file takes
// a while: time in which the file may be replaced.
std::vector<uint8_t> Layout(int layout, uint32_t* model_at) {
  *model_at = 100 + 64 * static_cast<uint32_t>(layout);
  test::TiffBuilder b(ByteOrder::kBig);
  b.PutBytes(0, std::vector<uint8_t>(kLayoutSize, kFiller));
  const std::vector<uint16_t> numbers(1500, 0xEEEE);
  b.Header(8).Directory(8,
                        {b.Shorts(274, {1}), b.Shorts(305, numbers).At(1000),
                         b.Ascii(test::kModelTag, "NIKON D3", 20).At(*model_at)},
                        0);
  return b.bytes();
}

bool WriteNew(const std::string& path, const std::vector<uint8_t>& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool whole = write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return close(fd) == 0 && whole;
}

std::string CopyName(int copy, int layout) {
  return "copy-" + std::to_string(copy) + "-" + std::to_string(layout);
}

// The replacing program, in a child process: writes copy after copy, each in
// the next layout, keeps a second name for it (so that its bytes can be
// looked at once it has been replaced) and renames it over `name`, as
// metadata editors save. Stops when the stop pipe is closed, or at
// kMaxCopies. Never returns.
[[noreturn]] void ReplaceUntilStopped(const std::string& dir, const std::string& name, int stop) {
  constexpr int kMaxCopies = 4000;
  std::vector<uint8_t> layouts[kLayouts];
  for (int i = 0; i < kLayouts; ++i) {
    uint32_t unused;
    layouts[i] = Layout(i, &unused);
  }
  const std::string incoming = dir + "/incoming";
  for (int copy = 1; copy <= kMaxCopies; ++copy) {
    // A pause between replacements leaves the machine to the runs.
    struct pollfd stopped = {stop, POLLIN, 0};
    if (poll(&stopped, 1, 1) != 0) break;
    const std::string kept = dir + "/" + CopyName(copy, copy % kLayouts);
    if (!WriteNew(kept, layouts[copy % kLayouts]) || link(kept.c_str(), incoming.c_str()) != 0 ||
        rename(incoming.c_str(), (dir + "/" + name).c_str()) != 0) {
      _exit(1);
    }
  }
  _exit(0);
}

TEST(ReplacedFileTest, EveryFileUnderTheNameKeepsItsBytesOrChangesInItsOwnPayload) {
  constexpr int kRuns = 40;
  const std::string program = test::ProgramUnderTest();
  ASSERT_FALSE(program.empty()) << "KESTRINO_PROGRAM is not set";
  test::TempDir dir;
  uint32_t model_at = 0;
  // The first file under the name, kept as copy 0 in layout 0.
  const std::string first = dir.Write(CopyName(0, 0), Layout(0, &model_at));
  ASSERT_EQ(0, link(first.c_str(), dir.Join("cam.nef").c_str()));

  int stop[2];
  ASSERT_EQ(0, pipe(stop));
  const pid_t replacer = fork();
  ASSERT_GE(replacer, 0);
  if (replacer == 0) {
    close(stop[1]);
    ReplaceUntilStopped(dir.path(), "cam.nef", stop[0]);
  }
  close(stop[0]);
  int to_d700 = 0, to_d3 = 0, refused = 0;
  for (int run = 0; run < kRuns; ++run) {
    const test::RunResult result = test::RunProgram(program, {"cam.nef"}, dir.path());
    EXPECT_EQ(0, result.exit_status);
    // Every file under the name is a whole camera-like file: the model is
    // always found, and a change that is not made leaves the line open.
    if (result.out == "cam.nef D3->D700\n") {
      ++to_d700;
    } else if (result.out == "cam.nef D700->D3\n") {
      ++to_d3;
    } else {
      EXPECT_EQ("cam.nef ", result.out);
      ++refused;
    }
  }
  close(stop[1]);
  int status = 0;
  ASSERT_EQ(replacer, waitpid(replacer, &status, 0));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "replacer status " << status;

  // Each file changes by alternate toggles of its own payload, so the files
  // that end as D700 are exactly the reported changes, counted with their
  // direction.
  int ended_d700 = 0;
  int copies = 0;
  for (int copy = 0;; ++copy) {
    const int layout = copy % kLayouts;
    const std::string path = dir.Join(CopyName(copy, layout));
    if (access(path.c_str(), F_OK) != 0) break;
    ++copies;
    std::vector<uint8_t> expected = Layout(layout, &model_at);
    const std::vector<uint8_t> after = test::ReadFileBytes(path);
    if (after != expected) {
      std::copy(kD700, kD700 + kModelBytes, expected.begin() + model_at);
      ASSERT_EQ(expected.size(), after.size()) << "copy " << copy;
      const auto differ = std::mismatch(expected.begin(), expected.end(), after.begin());
      ASSERT_TRUE(differ.first == expected.end())
          << "copy " << copy << " (model at " << model_at << "): byte "
          << (differ.first - expected.begin()) << " changed outside its own payload";
      ++ended_d700;
    }
  }
  EXPECT_EQ(to_d700 - to_d3, ended_d700);
  RecordProperty("copies", copies);
  RecordProperty("changes_refused", refused);
}

}  // namespace
}  // namespace kestrino
