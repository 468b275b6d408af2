// The built program stopped from outside while it works through a folder:
// by SIGINT, SIGTERM and SIGHUP at varied moments, and by an output that its
// reader closed. Whenever the stop comes, every file is either untouched or
// changed in exactly its 3 bytes with its access and modification times kept
// to the nanosecond, and the output reports exactly the files that changed.
//
// The moments are set by how much of the output the test has read before it
// sends the signal. The program's standard output is a pipe of one page, so
// it cannot run more than a page ahead of the test plus its own buffer and
// the files in flight: the run is surely still going when the signal is
// sent, and nothing here depends on timing.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/run_program.h"
#include "support/stop_signals_posix.h"
#include "support/temp_dir.h"
#include "support/tiff_builder.h"

namespace kestrino {
namespace {

using test::ByteOrder;

// Enough files that their report lines (45 bytes or more each) far exceed
// the last moment below plus what the pipe and the program's output buffer
// hold together (a page each), plus the files that may be finished while
// their lines wait: one at a time, up to 1,024 files whose changes wait for
// their journal's sync, and once files take longer than a millisecond (as
// they may on a loaded machine) up to 256 in flight.
constexpr int kFiles = 2000;
constexpr int kPipeSize = 4096;
constexpr size_t kModelBytes = 11;
const std::string kD3("NIKON D3\0\0\0", kModelBytes);
const std::string kD700("NIKON D700\0", kModelBytes);

struct FileState {
  std::vector<uint8_t> bytes;
  test::FileTimes times;
};

class InterruptedRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = test::ProgramUnderTest();
    ASSERT_FALSE(program_.empty()) << "KESTRINO_PROGRAM is not set";
    for (int i = 0; i < kFiles; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "photo-%04d.nef", i);
      uint32_t model_at = 0;
      const std::vector<uint8_t> bytes =
          test::CameraLikeNef(i % 2 == 0 ? ByteOrder::kLittle : ByteOrder::kBig,
                              i % 3 == 0 ? "NIKON D700" : "NIKON D3", 0, &model_at);
      paths_.push_back(dir_.Write(name, bytes));
      model_at_.push_back(model_at);
      test::SetPastFileTimes(paths_.back());
    }
  }

  // Every file's bytes, then its times: reading may move the access time.
  std::vector<FileState> Snapshot() const {
    std::vector<FileState> states;
    for (const std::string& path : paths_) {
      FileState state;
      state.bytes = test::ReadFileBytes(path);
      state.times = test::GetFileTimes(path);
      states.push_back(state);
    }
    return states;
  }

  // Starts the program on every file, toggling, with standard output into a
  // pipe of one page; returns the child's id and stores the read end. jobs:
  // the --jobs option's number, or null for none.
  pid_t Start(int* out, bool ignore_closed_output, const char* jobs = nullptr) {
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return -1;
    if (fcntl(pipe_ends[1], F_SETPIPE_SZ, kPipeSize) != kPipeSize) return -1;
    const std::string pattern = dir_.path() + "/*.nef";
    // The stop signals stay blocked from the fork until the child has given
    // them their default actions: one sent at once must not meet the action
    // this process may have inherited (ignored, under nohup or as a
    // script's background job), which would discard it.
    sigset_t stops;
    sigset_t saved;
    sigemptyset(&stops);
    for (const int stop : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) sigaddset(&stops, stop);
    pthread_sigmask(SIG_BLOCK, &stops, &saved);
    const pid_t child = fork();
    if (child == 0) {
      dup2(pipe_ends[1], STDOUT_FILENO);
      close(pipe_ends[0]);
      close(pipe_ends[1]);
      test::DefaultStopSignals();
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (ignore_closed_output) signal(SIGPIPE, SIG_IGN);
      if (jobs != nullptr) {
        execl(program_.c_str(), program_.c_str(), "--jobs", jobs, pattern.c_str(),
              static_cast<char*>(nullptr));
      } else {
        execl(program_.c_str(), program_.c_str(), pattern.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    close(pipe_ends[1]);
    *out = pipe_ends[0];
    return child;
  }

  // Checks each file against its state before the run: untouched, or its
  // model toggled in place with the times kept. Returns the indexes of the
  // changed files, with the direction ("D3->D700" or "D700->D3").
  std::map<int, std::string> Changes(const std::vector<FileState>& before) const {
    std::map<int, std::string> changes;
    for (int i = 0; i < kFiles; ++i) {
      SCOPED_TRACE(paths_[i]);
      // The times first: reading the bytes back may move the access time.
      const test::FileTimes times = test::GetFileTimes(paths_[i]);
      const std::vector<uint8_t> bytes = test::ReadFileBytes(paths_[i]);
      if (bytes == before[i].bytes) {
        EXPECT_EQ(before[i].times, times);
        continue;
      }
      const auto model = before[i].bytes.begin() + model_at_[i];
      const std::string was(model, model + kModelBytes);
      std::vector<uint8_t> toggled = before[i].bytes;
      const std::string& now = was == kD3 ? kD700 : kD3;
      std::copy(now.begin(), now.end(), toggled.begin() + model_at_[i]);
      EXPECT_EQ(toggled, bytes) << "more changed than the 3 bytes";
      EXPECT_EQ(before[i].times, times) << "times not put back";
      changes[i] = was == kD3 ? "D3->D700" : "D700->D3";
    }
    return changes;
  }

  // Checks that the changed files are the first ones of the search's
  // (sorted) order, and fewer than all; returns how many.
  int CheckStoppedEarly(const std::map<int, std::string>& changes) {
    const int count = static_cast<int>(changes.size());
    EXPECT_LT(count, kFiles) << "the run was not stopped";
    if (count > 0) {
      EXPECT_EQ(count - 1, changes.rbegin()->first) << "a file was skipped";
    }
    return count;
  }

  test::TempDir dir_;
  std::string program_;
  std::vector<std::string> paths_;
  std::vector<uint32_t> model_at_;
};

std::string ReadUntil(int fd, size_t at_least) {
  std::string text;
  char buffer[4096];
  while (text.size() < at_least) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

struct SignalCase {
  const char* name;
  int signal;
  const char* jobs;  // the --jobs option's number, or null for the default
};

class SignalledRunTest : public InterruptedRunTest,
                         public ::testing::WithParamInterface<SignalCase> {};

TEST_P(SignalledRunTest, FileInProgressIsFinishedAndEveryChangeReported) {
  const int signal_number = GetParam().signal;
  // Bytes of output read before the signal, and a pause after that: right
  // at the start (perhaps before the program runs at all), at its first
  // line, and further on. The pause moves the signal away from the moment
  // the program's write returns, into its work on a file or its wait on the
  // full pipe; whatever it lands on, the checks below hold.
  const struct {
    size_t bytes;
    useconds_t pause;
  } moments[] = {{0, 0}, {1, 1000}, {2500, 300}, {5000, 3000}, {7500, 100}};
  for (const auto& moment : moments) {
    SCOPED_TRACE("signal after " + std::to_string(moment.bytes) + " bytes of output and " +
                 std::to_string(moment.pause) + " us");
    const std::vector<FileState> before = Snapshot();
    int out = -1;
    const pid_t child = Start(&out, false, GetParam().jobs);
    ASSERT_GT(child, 0);
    std::string printed = ReadUntil(out, moment.bytes);
    usleep(moment.pause);
    ASSERT_EQ(0, kill(child, signal_number));
    printed += ReadUntil(out, SIZE_MAX);
    close(out);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
        << "wait status " << status;

    const std::map<int, std::string> changes = Changes(before);
    CheckStoppedEarly(changes);
    // The output holds whole lines only, one for each changed file in the
    // order they were processed, and nothing else.
    std::string expected;
    for (const auto& change : changes)
      expected += paths_[change.first] + " " + change.second + "\n";
    EXPECT_EQ(expected, printed);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalledRunTest,
                         // With many files in flight, every one of them is
                         // finished and reported, in the order of the matches.
                         ::testing::Values(SignalCase{"Interrupt", SIGINT, nullptr},
                                           SignalCase{"Terminate", SIGTERM, nullptr},
                                           SignalCase{"HangUp", SIGHUP, nullptr},
                                           SignalCase{"InterruptWith16Jobs", SIGINT, "16"},
                                           SignalCase{"TerminateWith16Jobs", SIGTERM, "16"},
                                           SignalCase{"HangUpWith16Jobs", SIGHUP, "16"}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) {
                           return info.param.name;
                         });

// An output whose reader is gone before the program writes its first page
// (as `kestrino '*.nef' | head -n 1` may see it): the run stops at the next
// file boundary, quietly, as a pipeline member ends on a closed pipe.
TEST_F(InterruptedRunTest, ClosedOutputStopsAtTheNextFile) {
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "SIGPIPE ignored by the caller" : "SIGPIPE as the system sets it");
    const std::vector<FileState> before = Snapshot();
    int out = -1;
    const pid_t child = Start(&out, ignored);
    ASSERT_GT(child, 0);
    close(out);
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    if (ignored) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGPIPE)
          << "wait status " << status;
    } else {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGPIPE) << "wait status " << status;
    }
    // The first page of output fails: the files it reports, and the one in
    // progress then, are done; nothing after them is begun.
    EXPECT_GT(CheckStoppedEarly(Changes(before)), 0);
  }
}

}  // namespace
}  // namespace kestrino
