// ClockApi on POSIX: CLOCK_MONOTONIC, which the C library answers from the
// vDSO without a system call.

#include <errno.h>
#include <time.h>

#include "platform/clock_api.h"

namespace kestrino {
namespace {

class PosixClockApi final : public ClockApi {
 public:
  int64_t NowMicroseconds() override {
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  }

  void SleepMicroseconds(int64_t microseconds) override {
    if (microseconds <= 0) return;
    struct timespec left = {static_cast<time_t>(microseconds / 1000000),
                            static_cast<long>(microseconds % 1000000) * 1000};
    // A signal's handler may cut the sleep short: the rest is slept.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
  }
};

}  // namespace

ClockApi* ClockApi::Default() {
  static PosixClockApi* clock = new PosixClockApi;
  return clock;
}

}  // namespace kestrino
