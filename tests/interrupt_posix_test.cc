// The POSIX stop requests on real signals, raised by the test process itself:
// what is recorded, what is left alone, how the process ends, and that a
// forced end never falls between the write of a file's bytes and the
// restoring of its times.

#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/interrupt_api.h"
#include "platform/patch_api.h"
#include "support/after_write_patch_api.h"
#include "support/run_program.h"
#include "support/stop_signals_posix.h"
#include "support/temp_dir.h"
#include "swap/patch_file_bytes.h"

namespace kestrino {
namespace {

using test::TempDir;

const uint8_t kPayload[3] = {'7', '0', '0'};
constexpr uint32_t kOffset = 7;

// Sets a signal's action for the length of a test and puts it back.
class ActionFor {
 public:
  ActionFor(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, &saved_);
  }
  ~ActionFor() { sigaction(signal_, &saved_, nullptr); }
  ActionFor(const ActionFor&) = delete;
  ActionFor& operator=(const ActionFor&) = delete;

 private:
  int signal_;
  struct sigaction saved_;
};

void (*CurrentHandler(int signal))(int) {
  struct sigaction action;
  sigaction(signal, nullptr, &action);
  return action.sa_handler;
}

struct SignalCase {
  const char* name;
  int signal;
  void (*before)(int);  // the action the run was started with
  int recorded;         // what one request leaves in the flag
};

class StopSignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(StopSignalTest, FirstRequestIsOnlyRecordedAndReleasePutsTheActionBack) {
  const SignalCase& c = GetParam();
  ActionFor start(c.signal, c.before);
  static StopRequest request;
  request = 0;
  InterruptApi::Default()->Catch(&request);
  raise(c.signal);
  EXPECT_EQ(c.recorded, request);
  InterruptApi::Default()->Release();
  EXPECT_EQ(c.before, CurrentHandler(c.signal));
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopSignalTest,
    ::testing::Values(SignalCase{"Interrupt", SIGINT, SIG_DFL, SIGINT},
                      SignalCase{"Terminate", SIGTERM, SIG_DFL, SIGTERM},
                      SignalCase{"HangUp", SIGHUP, SIG_DFL, SIGHUP},
                      SignalCase{"ClosedOutput", SIGPIPE, SIG_DFL, SIGPIPE},
                      // nohup: the hang-up stays ignored, and is no request.
                      SignalCase{"IgnoredHangUp", SIGHUP, SIG_IGN, 0},
                      // A closed output stops the run even where the signal
                      // was ignored: the writes would all fail.
                      SignalCase{"IgnoredClosedOutput", SIGPIPE, SIG_IGN, SIGPIPE}),
    [](const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; });

TEST(StopSignalTest, ClosedOutputNeverForcesAnEndNorHidesARequest) {
  test::DefaultStopSignals();
  static StopRequest request;
  request = 0;
  InterruptApi::Default()->Catch(&request);
  raise(SIGPIPE);
  raise(SIGTERM);  // a person's request after the output closed: recorded
  EXPECT_EQ(SIGTERM, request);
  raise(SIGPIPE);  // every later write raises it again
  raise(SIGPIPE);
  EXPECT_EQ(SIGTERM, request);
  InterruptApi::Default()->Release();
}

TEST(StopSignalDeathTest, EndsAsTheRequestWouldHaveEnded) {
  test::DefaultStopSignals();
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
    EXPECT_EXIT(
        {
          static StopRequest request;
          InterruptApi::Default()->Catch(&request);
          raise(signal);
          InterruptApi::Default()->Release();
          InterruptApi::Default()->EndAsRequested(request);
        },
        ::testing::KilledBySignal(signal), "")
        << signal;
  }
  // Started with a closed output ignored: no signal can end it, so the
  // status is the one a shell shows for a process that it ended.
  EXPECT_EXIT(
      {
        signal(SIGPIPE, SIG_IGN);
        static StopRequest request;
        InterruptApi::Default()->Catch(&request);
        raise(SIGPIPE);
        InterruptApi::Default()->Release();
        InterruptApi::Default()->EndAsRequested(request);
      },
      ::testing::ExitedWithCode(128 + SIGPIPE), "");
}

std::string WriteSample(const TempDir& dir) {
  const std::string path = dir.Write("cam.nef", {'N', 'I', 'K', 'O', 'N', ' ', 'D', '3', 0, 0, 0});
  test::SetPastFileTimes(path);
  return path;
}

// A second request ends the run at once, even inside a write: the signal
// raised right after the bytes went in, on the writing thread inside its
// hold, ends the process only once the times are back.
TEST(StopSignalDeathTest, ForcedEndWaitsUntilTheTimesAreBack) {
  test::DefaultStopSignals();
  for (int second : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(second);
    TempDir dir;
    const std::string path = WriteSample(dir);
    const test::FileTimes before = test::GetFileTimes(path);
    EXPECT_EXIT(
        {
          static StopRequest request;
          InterruptApi::Default()->Catch(&request);
          raise(SIGINT);
          // The real writer, with the signal raised right after its bytes went in.
          test::AfterWritePatchApi api([second] { raise(second); });
          PatchFileBytes(&api, path.c_str(), kOffset, kPayload, 3);
          std::_Exit(0);
        },
        ::testing::KilledBySignal(second), "");
    // The times first: reading the bytes back may move the access time.
    EXPECT_EQ(before, test::GetFileTimes(path));
    const std::vector<uint8_t> after = test::ReadFileBytes(path);
    EXPECT_EQ(std::string("NIKON D700", 10), std::string(after.begin(), after.begin() + 10));
  }
}

// With files side by side the second request may come to a thread that
// holds nothing while another thread is between its write and its time
// restore: the end waits for that thread's hold too.
TEST(StopSignalDeathTest, ForcedEndWaitsForEveryThreadsHold) {
  test::DefaultStopSignals();
  TempDir dir;
  const std::string path = WriteSample(dir);
  const test::FileTimes before = test::GetFileTimes(path);
  EXPECT_EXIT(
      {
        static StopRequest request;
        InterruptApi::Default()->Catch(&request);
        raise(SIGINT);
        std::thread writer([&path] {
          // The writer's thread blocks the signal, so that it is delivered
          // to the other thread, and the times go back only after a pause
          // in which that thread's handler runs. (A request that comes to
          // the writer's own thread inside its hold is
          // ForcedEndWaitsUntilTheTimesAreBack.)
          sigset_t stops;
          sigemptyset(&stops);
          for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signal);
          pthread_sigmask(SIG_BLOCK, &stops, nullptr);
          test::AfterWritePatchApi api([] {
            kill(getpid(), SIGTERM);
            usleep(200 * 1000);
          });
          PatchFileBytes(&api, path.c_str(), kOffset, kPayload, 3);
        });
        writer.join();
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(before, test::GetFileTimes(path));
  const std::vector<uint8_t> after = test::ReadFileBytes(path);
  EXPECT_EQ(std::string("NIKON D700", 10), std::string(after.begin(), after.begin() + 10));
}

// Without any handler the default action ends the process; the hold keeps
// it out of the same place.
TEST(StopSignalDeathTest, DefaultActionWaitsUntilTheTimesAreBack) {
  test::DefaultStopSignals();
  TempDir dir;
  const std::string path = WriteSample(dir);
  const test::FileTimes before = test::GetFileTimes(path);
  EXPECT_EXIT(
      {
        // The real writer, with the signal raised right after its bytes went in.
        test::AfterWritePatchApi api([] { raise(SIGTERM); });
        PatchFileBytes(&api, path.c_str(), kOffset, kPayload, 3);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EQ(before, test::GetFileTimes(path));
}

TEST(StopSignalTest, ClosedOutputDuringTheWriteOnlyRecords) {
  TempDir dir;
  const std::string path = WriteSample(dir);
  const test::FileTimes before = test::GetFileTimes(path);
  static StopRequest request;
  request = 0;
  InterruptApi::Default()->Catch(&request);
  // The real writer, with the signal raised right after its bytes went in.
  test::AfterWritePatchApi api([] { raise(SIGPIPE); });
  EXPECT_TRUE(PatchFileBytes(&api, path.c_str(), kOffset, kPayload, 3));
  InterruptApi::Default()->Release();
  EXPECT_EQ(SIGPIPE, request);
  EXPECT_EQ(before, test::GetFileTimes(path));
}

}  // namespace
}  // namespace kestrino
