#ifndef KESTRINO_FLIGHT_JOB_COUNT_H_
#define KESTRINO_FLIGHT_JOB_COUNT_H_

#include <cstdint>

namespace kestrino {

// How many files a run has in flight at once.
struct JobCount {
  // At most this many files at once; 1 runs them one after another on the
  // caller's thread, with no other thread at all.
  int jobs = 1;
  // Files run one at a time on the caller's thread until kSlowFilesInARow
  // of them in a row take longer than this each; from then on up to `jobs`
  // at once. A folder whose files come fast (a local disk, warm or cold)
  // gains nothing from threads and would pay for the hand-offs; a share,
  // where each file waits for round trips, gains up to `jobs` times. One
  // slow file is no sign: a busy machine may set the run aside for a while
  // in the middle of any file. 0: side by side from the first file.
  int64_t alone_while_under_us = 0;
  static constexpr int kSlowFilesInARow = 3;
  // Side by side, how many at once follows the files' pace (see
  // ConcurrencyLimit), from adaptive_start up to `jobs`; without, always
  // `jobs`.
  bool adaptive = false;
  int adaptive_start = 16;
  // The most files the run may hold open at once beside its folders (the
  // process's limit allows no more); 0 where no limit is known.
  int open_files = 0;
};

}  // namespace kestrino

#endif  // KESTRINO_FLIGHT_JOB_COUNT_H_
