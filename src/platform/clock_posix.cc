// ClockApi on POSIX: CLOCK_MONOTONIC, which the C library answers from the
// vDSO without a system call.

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
};

}  // namespace

ClockApi* ClockApi::Default() {
  static PosixClockApi* clock = new PosixClockApi;
  return clock;
}

}  // namespace kestrino
