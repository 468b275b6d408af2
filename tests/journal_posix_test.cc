// The built program's journal on a real disk: a run killed with SIGKILL at
// any moment leaves a journal that covers every change it made, and --undo
// then gives every file its bytes back; a run and its undo keep every
// file's times.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tiff_builder.h"

namespace kestrino {
namespace {

using test::ByteOrder;

constexpr int kPipeSize = 4096;

// The journals in a state folder's kestrino folder, in name order.
std::vector<std::string> Journals(const std::string& state) {
  std::vector<std::string> names;
  DIR* dir = opendir((state + "/kestrino").c_str());
  if (dir == nullptr) return names;
  while (const struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') names.push_back(state + "/kestrino/" + entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

class JournalProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = test::ProgramUnderTest();
    ASSERT_FALSE(program_.empty()) << "KESTRINO_PROGRAM is not set";
  }

  // count files, D3 and D700 in turn, both byte orders.
  void MakeFiles(int count) {
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "photos/DSC_%04d.nef", i);
      paths_.push_back(
          dir_.Write(name, test::CameraLikeNef(i % 2 == 0 ? ByteOrder::kLittle : ByteOrder::kBig,
                                               i % 3 == 0 ? "NIKON D700" : "NIKON D3")));
      test::SetPastFileTimes(paths_.back());
    }
  }

  std::vector<std::vector<uint8_t>> Contents() const {
    std::vector<std::vector<uint8_t>> contents;
    for (const std::string& path : paths_) contents.push_back(test::ReadFileBytes(path));
    return contents;
  }

  test::TempDir dir_;
  std::string program_;
  std::vector<std::string> paths_;
};

// A run of 1,500 files with 8 jobs, killed at several moments: the journal
// covers whatever was changed, and --undo gives back every byte.
TEST_F(JournalProgramTest, KilledRunIsTakenBackWhole) {
  MakeFiles(1500);
  const std::vector<std::vector<uint8_t>> original = Contents();
  // How much of the report the test reads before it kills the run; the
  // pipe holds one page, so the run is still going then.
  for (const size_t moment : {size_t{0}, size_t{3000}, size_t{30000}}) {
    SCOPED_TRACE(moment);
    const std::string state = dir_.MakeDirectory("state-" + std::to_string(moment));
    int pipe_ends[2];
    ASSERT_EQ(0, pipe(pipe_ends));
    ASSERT_EQ(kPipeSize, fcntl(pipe_ends[1], F_SETPIPE_SZ, kPipeSize));
    const pid_t child = fork();
    if (child == 0) {
      dup2(pipe_ends[1], STDOUT_FILENO);
      close(pipe_ends[0]);
      close(pipe_ends[1]);
      setenv("XDG_STATE_HOME", state.c_str(), 1);
      if (chdir(dir_.path().c_str()) != 0) _exit(127);
      execl(program_.c_str(), program_.c_str(), "--jobs", "8", "photos/*.nef",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipe_ends[1]);
    char buffer[4096];
    for (size_t read_so_far = 0; read_so_far < moment;) {
      const ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
      if (n <= 0) break;
      read_so_far += static_cast<size_t>(n);
    }
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipe_ends[0]);
    ASSERT_TRUE(WIFSIGNALED(status));
    const std::vector<std::string> journals = Journals(state);
    if (moment > 0) {
      ASSERT_EQ(1u, journals.size());
      EXPECT_NE(original, Contents()) << "nothing was changed before the kill";
    }
    for (const std::string& journal : journals) {
      const test::RunResult undo = test::RunProgram(
          program_, {"--jobs", "8", "--no-journal", "--undo", journal}, dir_.path());
      EXPECT_EQ(0, undo.exit_status) << undo.err;
    }
    ASSERT_EQ(original, Contents());
  }
}

// A run and its undo, with 1 job and with 8: the bytes and the times come
// back; the run is recorded in the state folder, the undo beside it, and a
// bare --undo after it finds nothing left.
TEST_F(JournalProgramTest, RunAndUndoKeepBytesAndTimes) {
  MakeFiles(40);
  for (const char* jobs : {"1", "8"}) {
    const std::string state = dir_.MakeDirectory(std::string("state-") + jobs);
    const std::vector<std::vector<uint8_t>> original = Contents();
    std::vector<test::FileTimes> times;
    for (const std::string& path : paths_) times.push_back(test::GetFileTimes(path));
    const std::vector<std::string> env = {"env", "XDG_STATE_HOME=" + state, program_, "--jobs",
                                          jobs};
    std::vector<std::string> run_args(env.begin() + 1, env.end());
    run_args.push_back("photos/*.nef");
    test::RunResult run = test::RunProgram("/usr/bin/env", run_args, dir_.path());
    EXPECT_EQ(0, run.exit_status) << run.err;
    EXPECT_EQ("", run.err);
    ASSERT_EQ(1u, Journals(state).size());
    std::vector<std::string> undo_args(env.begin() + 1, env.end());
    undo_args.push_back("--undo");
    const test::RunResult undo = test::RunProgram("/usr/bin/env", undo_args, dir_.path());
    EXPECT_EQ(0, undo.exit_status) << undo.err;
    EXPECT_EQ("", undo.err);
    EXPECT_EQ(40, std::count(undo.out.begin(), undo.out.end(), '\n'));
    EXPECT_EQ(original, Contents());
    for (size_t i = 0; i < paths_.size(); ++i) {
      EXPECT_EQ(times[i].modification, test::GetFileTimes(paths_[i]).modification) << paths_[i];
    }
    EXPECT_EQ(2u, Journals(state).size());
    const test::RunResult again = test::RunProgram("/usr/bin/env", undo_args, dir_.path());
    EXPECT_EQ(4, again.exit_status);
    EXPECT_EQ(original, Contents());
  }
}

// Where no journal can be made in the state folder (a service user without
// a home), the run goes on as before and says so once on standard error;
// where the named journal cannot be made, nothing changes and the status
// says so.
TEST_F(JournalProgramTest, JournalThatCannotBeMade) {
  MakeFiles(3);
  const std::vector<std::vector<uint8_t>> original = Contents();
  const test::RunResult named = test::RunProgram(
      program_, {"--journal", dir_.Join("missing/run.jsonl"), "photos/*.nef"}, dir_.path());
  EXPECT_EQ(2, named.exit_status);
  EXPECT_EQ("", named.out);
  EXPECT_EQ("kestrino: cannot create the journal '" + dir_.Join("missing/run.jsonl") +
                "': No such file or directory; nothing was changed\n",
            named.err);
  EXPECT_EQ(original, Contents());
  const test::RunResult homeless = test::RunProgram(
      "/usr/bin/env", {"-u", "HOME", "-u", "XDG_STATE_HOME", program_, "photos/*.nef"},
      dir_.path());
  EXPECT_EQ(0, homeless.exit_status);
  EXPECT_EQ(3, std::count(homeless.out.begin(), homeless.out.end(), '\n'));
  EXPECT_EQ("kestrino: this run cannot be undone: neither XDG_STATE_HOME nor HOME names a folder\n",
            homeless.err);
  EXPECT_NE(original, Contents());
}

}  // namespace
}  // namespace kestrino
