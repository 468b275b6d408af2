#ifndef KESTRINO_PLATFORM_CLOCK_API_H_
#define KESTRINO_PLATFORM_CLOCK_API_H_

#include <cstdint>

namespace kestrino {

// The run's clock, for what the run decides from how long things take (when
// to work on files side by side, how many at once, when to show progress).
// Every such decision reads this clock and no other, so that tests drive
// them over a fake one.
class ClockApi {
 public:
  ClockApi() = default;
  ClockApi(const ClockApi&) = delete;
  ClockApi& operator=(const ClockApi&) = delete;
  virtual ~ClockApi() = default;

  // Microseconds from an arbitrary start, never going back (a monotonic
  // clock, not the wall clock). Cheap enough to be asked several times per
  // file: no system call where the system offers a clock without one.
  virtual int64_t NowMicroseconds() = 0;

  // Waits at least this long (nothing for 0 or less), as the clock above
  // counts it.
  virtual void SleepMicroseconds(int64_t microseconds) = 0;

  // This platform's implementation; lives for the whole process.
  static ClockApi* Default();
};

}  // namespace kestrino

#endif  // KESTRINO_PLATFORM_CLOCK_API_H_
