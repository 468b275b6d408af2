#ifndef KESTRINO_FLIGHT_FILES_IN_FLIGHT_H_
#define KESTRINO_FLIGHT_FILES_IN_FLIGHT_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "flight/concurrency_limit.h"
#include "flight/file_task.h"
#include "flight/flight_slots.h"
#include "flight/job_count.h"
#include "flight/report_sink.h"
#include "flight/run_resource_faults.h"
#include "flight/slot_gate.h"
#include "flight/turn_alone.h"
#include "flight/writes_behind.h"
#include "platform/platform.h"
#include "swap/process_file.h"

namespace kestrino {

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
  // threads at once; everything given outlives this object. A dry run
  // (kDryRun) reads its files through the ledger, when given (see
  // ProcessFile).
  FilesInFlight(const Platform& platform, ModeFlags modeFlags, JobCount jobs,
                const StopRequest& stop, ReportSink* sink, DryRunLedger* ledger = nullptr);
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

  // Runs note on the adding thread where a report added now would be
  // handed on: after every file added before it, before any added after
  // it; at once while files run one at a time. A message about the files'
  // search (a folder that could not be read) then stands among the reports
  // where one file after another would have put it. Dropped, as the files
  // after a stop are, once a stop kept a file added before it from
  // starting.
  void AddNote(std::function<void()> note);

  // Waits for every file started and hands on their reports.
  void Finish();

  // REQUIRES: called before the first Add; faults outlives this.
  void InjectFaultsForTesting(RunResourceFaults* faults) { faults_ = faults; }

  const JobCount& jobs() const { return jobs_; }
  // Files in flight at most now (side by side).
  int limit() const;
  const StopRequest& stop() const { return stop_; }
  // Waits until no file is in flight, handing on their reports; true when
  // any was.
  bool WaitUntilNoneInFlight();

 private:
  // Runs one file on the caller's thread and hands on its report, or holds
  // it while its change waits for its record (see WritesBehind).
  void RunAlone(const std::string& path, size_t index);
  // The task's work, or ProcessFile's.
  FileOutcome RunFile(const std::string& path, size_t index, Report* report, SameFileGate* gate,
                      std::unique_ptr<PendingChange>* pending = nullptr);
  // Adds a slot for the file; false when there is no memory for it.
  // REQUIRES: the slots' lock is held.
  bool AddSlot(const std::string& path, size_t index);
  // Starts one more thread; false when none could be started.
  // REQUIRES: the slots' lock is held.
  bool StartWorker();
  // No thread could be started for the newest slot: with no thread at all,
  // its file is taken on this thread. REQUIRES: lock holds the slots' lock.
  void StartFailed(std::unique_lock<std::mutex>& lock, const std::string& path, size_t index);
  // The threads' loop: takes the files in the order added.
  void Work();
  // The file in slot on a thread, through its gate; never throws.
  FileOutcome RunInSlot(FlightSlot* slot, SlotGate* gate);
  // Hands on the reports (and notes) at the front that are done, in the
  // order added; with wait, until the front one is done. REQUIRES: lock
  // holds the slots' lock.
  void HandOnDone(std::unique_lock<std::mutex>& lock, bool wait);
  // Slots allowed now: twice the files in flight at most, fewer once memory
  // ran short. REQUIRES: the slots' lock is held.
  size_t SlotsAllowed() const;
  // Takes the measurements of a file done side by side. REQUIRES: the
  // slots' lock is held.
  void FileTook(const FlightSlot* slot, int64_t ended_us);

  const Platform platform_;
  const ModeFlags mode_flags_;
  const JobCount jobs_;
  const StopRequest& stop_;
  ReportSink* const sink_;
  DryRunLedger* const ledger_;
  FileTask* task_ = nullptr;
  RunResourceFaults* faults_ = nullptr;

  size_t files_added_ = 0;
  bool side_by_side_;
  // The files taken one at a time, whose changes are written behind the
  // reading; none with one job, which does one file after another.
  std::unique_ptr<WritesBehind> behind_;
  int slow_in_a_row_ = 0;

  // Side by side: the files added and not yet handed on, from the oldest to
  // the newest; the first `started_` of them were taken by a thread (or
  // skipped after a stop). Everything below is guarded by their lock.
  FlightSlots slots_;
  TurnAlone alone_{&slots_};
  size_t started_ = 0;
  // Files added and not yet handed on, at most, once memory ran short.
  size_t slots_cap_ = SIZE_MAX;
  // Files in flight at most, as the files' pace rewards (adaptive runs).
  std::unique_ptr<ConcurrencyLimit> adaptive_;
  // Files taken by a thread and not done.
  int running_ = 0;
  bool stopping_ = false;  // no further file starts
  bool closing_ = false;   // the threads end once nothing is left
  std::condition_variable work_added_;
  std::condition_variable file_done_;
  int idle_workers_ = 0;
  bool adder_waiting_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace kestrino

#endif  // KESTRINO_FLIGHT_FILES_IN_FLIGHT_H_
