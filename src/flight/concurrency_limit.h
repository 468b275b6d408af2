#ifndef KESTRINO_FLIGHT_CONCURRENCY_LIMIT_H_
#define KESTRINO_FLIGHT_CONCURRENCY_LIMIT_H_

#include <cstddef>
#include <cstdint>
#include <deque>

namespace kestrino {

// How many files a run works on at once where files are slow to reach (a
// share): as many as the share rewards. A file's trip is a chain of
// requests, each waiting for the share; while the share has room, more
// files at once finish more files in the same time, each as fast as alone;
// once it is full (its own capacity, a server that throttles, the
// machine's cores), more files only queue, and each takes longer. So the
// limit follows the files' time in flight, as the adaptive concurrency
// limits of TCP Vegas and Netflix's Gradient do: it doubles while files take
// no longer than the fastest the run has seen lately, and once they take
// longer, it comes down to what the share served without queueing (the
// limit times the fastest time over the time now), then creeps up again to
// find out whether the share has room once more. While it doubles, each
// file that took no longer than the fastest lets one more in, as TCP's slow
// start opens its window by one for each segment acknowledged.
//
// The measurements are the run's own: when each file began and ended, by
// the run's clock. Pure logic, not thread-safe: the caller serializes.
class ConcurrencyLimit {
 public:
  // A file's time counts as queueing once it is this much above the fastest
  // lately: files of one folder differ by less, a share that queues makes
  // them take as much longer as it has files beyond its room.
  static constexpr double kQueueingAbove = 1.25;
  // Windows over which the fastest time is remembered: long enough that a
  // limit that grew is judged against the time files took before, short
  // enough that a share that became slower for good is soon taken as it is.
  static constexpr size_t kWindowsRemembered = 12;
  // Files at least in a window, so that one slow file is no sign.
  static constexpr int kFilesPerWindowAtLeast = 8;

  // REQUIRES: 1 <= initial <= most.
  ConcurrencyLimit(int initial, int most);

  // A file that began at started_us ended at ended_us (the run's clock).
  // May change limit().
  void FileDone(int64_t started_us, int64_t ended_us);

  // Files in flight at most from now on: from 1 to the most given.
  int limit() const { return limit_; }

 private:
  // Ends the window at now_us: judges it and sets the next limit.
  void EndWindow(int64_t now_us);
  // The least mean among the latest windows. REQUIRES: a window ended.
  double Fastest() const;

  const int most_;
  int limit_;
  // Whether the limit still doubles: until the first window that queued.
  bool doubling_ = true;
  // When the limit last changed: a file begun before tells of the limit
  // before, and is not counted.
  int64_t changed_us_ = INT64_MIN;
  // The window: the files it takes, its files so far and their summed time
  // in flight.
  int window_size_ = kFilesPerWindowAtLeast;
  int window_files_ = 0;
  int64_t window_us_ = 0;
  // The mean time of the latest windows, for the fastest among them.
  std::deque<double> recent_means_;
};

}  // namespace kestrino

#endif  // KESTRINO_FLIGHT_CONCURRENCY_LIMIT_H_
