// ClockApi on Windows: the performance counter, which never goes back and
// needs no system call on current systems.

#include <windows.h>

#include "platform/clock_api.h"

namespace kestrino {
namespace {

class Win32ClockApi final : public ClockApi {
 public:
  Win32ClockApi() {
    LARGE_INTEGER frequency;
    ticks_per_second_ = QueryPerformanceFrequency(&frequency) ? frequency.QuadPart : 0;
  }

  int64_t NowMicroseconds() override {
    LARGE_INTEGER ticks;
    if (ticks_per_second_ <= 0 || !QueryPerformanceCounter(&ticks)) return 0;
    // Split so that the product cannot overflow within any machine's uptime.
    const int64_t seconds = ticks.QuadPart / ticks_per_second_;
    const int64_t rest = ticks.QuadPart % ticks_per_second_;
    return seconds * 1000000 + rest * 1000000 / ticks_per_second_;
  }

  void SleepMicroseconds(int64_t microseconds) override {
    if (microseconds <= 0) return;
    // Sleep() counts whole milliseconds; a part of one is a whole one.
    const int64_t milliseconds = (microseconds + 999) / 1000;
    Sleep(milliseconds > 0x7fffffff ? 0x7fffffff : static_cast<DWORD>(milliseconds));
  }

 private:
  int64_t ticks_per_second_;
};

}  // namespace

ClockApi* ClockApi::Default() {
  static Win32ClockApi* clock = new Win32ClockApi;
  return clock;
}

}  // namespace kestrino
