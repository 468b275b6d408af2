#ifndef KESTRINO_DRIVER_FILES_IN_FLIGHT_H_
#define KESTRINO_DRIVER_FILES_IN_FLIGHT_H_

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "swap/process_file.h"

namespace kestrino {

// Receives each file's report once the file is done, in the order the files
// were added, on the thread that adds them.
class ReportSink {
 public:
  ReportSink() = default;
  ReportSink(const ReportSink&) = delete;
  ReportSink& operator=(const ReportSink&) = delete;
  virtual ~ReportSink() = default;

  virtual void FileDone(const char* path, const Report& report, FileOutcome outcome) = 0;
};

// Prints each report on standard output, as ProcessFile would have.
class PrintingSink final : public ReportSink {
 public:
  void FileDone(const char* path, const Report& report, FileOutcome outcome) override;
};

// The work done on each file, in place of ProcessFile with the run's mode.
// Run is called from any thread, for several files at once.
class FileTask {
 public:
  FileTask() = default;
  FileTask(const FileTask&) = delete;
  FileTask& operator=(const FileTask&) = delete;
  virtual ~FileTask() = default;

  // Does the file that was added index-th (from 0) as ProcessFile would:
  // what follows the path on its line into *report, its file opened through
  // the gate, when one is given.
  virtual FileOutcome Run(const std::string& path, size_t index, Report* report,
                          SameFileGate* gate) = 0;
};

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
};

// Runs ProcessFile over the files added, several at once, and hands every
// report to the sink whole and in the order of adding, with the same bytes
// as one file after another would give:
// - A file is never in flight twice: a second name of one file (a hard link,
//   a symbolic link and its target) waits until the earlier name is done,
//   and is only read then.
// - Once a stop is requested, no further file starts: every file already
//   started is finished and reported, the files after them are not, so the
//   reports are those of a prefix of the files added.
// Memory is bounded by the files in flight, not by the files added.
class FilesInFlight {
 public:
  // REQUIRES: jobs.jobs >= 1; the platform's calls may be made from several
  // threads at once; everything given outlives this object.
  FilesInFlight(const Platform& platform, ModeFlags modeFlags, JobCount jobs,
                const StopRequest& stop, ReportSink* sink);
  // The same with the task run on each file instead of ProcessFile.
  // REQUIRES: task outlives this.
  FilesInFlight(const Platform& platform, JobCount jobs, const StopRequest& stop, ReportSink* sink,
                FileTask* task);
  // Finish()es.
  ~FilesInFlight();
  FilesInFlight(const FilesInFlight&) = delete;
  FilesInFlight& operator=(const FilesInFlight&) = delete;

  // Starts the file, waiting first while as many are in flight as the run
  // allows, and hands on every report that is done meanwhile. Returns false
  // without starting it once a stop was requested.
  bool Add(const std::string& path);

  // Waits for every file started and hands on their reports.
  void Finish();

 private:
  struct Slot;
  class Gate;

  // Runs one file on the caller's thread and hands on its report.
  void RunAlone(const std::string& path, size_t index);
  // The task's work, or ProcessFile's.
  FileOutcome RunFile(const std::string& path, size_t index, Report* report, SameFileGate* gate);
  // The threads' loop: takes the files in the order added.
  void Work();
  // Hands on the reports at the front that are done; with wait, until the
  // front one is done. REQUIRES: lock holds mutex_.
  void HandOnDone(std::unique_lock<std::mutex>& lock, bool wait);
  // The gate's calls for the file in slot (see SameFileGate).
  void Opening(Slot* slot);
  bool OpenFailed(Slot* slot);
  bool Opened(Slot* slot, const FileIdentity* identity);
  void WaitForEarlierName(Slot* slot);
  bool WriteRefused(Slot* slot);
  // Whether a file before slot is still in flight with its identity, or
  // with one not known yet. REQUIRES: mutex_ is held.
  bool EarlierNameInFlight(const Slot* slot) const;
  bool EarlierUnopened(const Slot* slot) const;
  // Waits for a change of the files in flight. REQUIRES: lock holds mutex_.
  void WaitInGate(std::unique_lock<std::mutex>& lock);

  const Platform platform_;
  const ModeFlags mode_flags_;
  const JobCount jobs_;
  const StopRequest& stop_;
  ReportSink* const sink_;
  FileTask* const task_ = nullptr;
  size_t files_added_ = 0;
  bool side_by_side_;
  int slow_in_a_row_ = 0;

  std::mutex mutex_;
  // Files from the oldest not yet handed on to the newest added; the first
  // `started_` of them were taken by a thread (or skipped after a stop).
  std::deque<std::unique_ptr<Slot>> slots_;
  size_t started_ = 0;
  bool stopping_ = false;  // no further file starts
  bool closing_ = false;   // the threads end once nothing is left
  std::condition_variable work_added_;
  std::condition_variable file_done_;
  // Signalled when a file in flight is opened, lets go of its file, or is
  // done, for the threads waiting in the gate.
  std::condition_variable file_opened_;
  int idle_workers_ = 0;
  bool adder_waiting_ = false;
  int workers_in_gate_ = 0;
  std::vector<std::thread> workers_;
};

}  // namespace kestrino

#endif  // KESTRINO_DRIVER_FILES_IN_FLIGHT_H_
