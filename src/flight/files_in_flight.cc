#include "flight/files_in_flight.h"

#include <new>
#include <system_error>
#include <utility>

namespace kestrino {

namespace {

// Files added but not yet handed on, per job: enough that the threads keep
// working while the oldest file, whose report must come first, is slow.
constexpr size_t kSlotsPerJob = 2;
// Files held at most while their changes wait for the journal's sync, one
// at a time: enough that the background sync of JournalWriter's batches
// (kRecordsPerBackgroundSync) ends long before reading must wait for it.
constexpr size_t kHeldBehindAtMost = 1024;

}  // namespace

FilesInFlight::FilesInFlight(const Platform& platform, ModeFlags modeFlags, JobCount jobs,
                             const StopRequest& stop, ReportSink* sink, DryRunLedger* ledger)
    : platform_(platform),
      mode_flags_(modeFlags),
      jobs_(jobs),
      stop_(stop),
      sink_(sink),
      ledger_(ledger),
      side_by_side_(jobs.jobs > 1 && jobs.alone_while_under_us == 0) {
  if (jobs.adaptive && jobs.jobs > 1) {
    adaptive_.reset(new (std::nothrow) ConcurrencyLimit(
        jobs.adaptive_start < jobs.jobs ? jobs.adaptive_start : jobs.jobs, jobs.jobs));
  }
  // Taken up front, so that starting a thread needs no more memory than
  // the thread's own. Without it, the list grows as threads start.
  try {
    workers_.reserve(static_cast<size_t>(jobs.jobs));
  } catch (const std::bad_alloc&) {
  }
  // Each file held keeps one file open: no more than the process may.
  size_t held = kHeldBehindAtMost;
  if (jobs.open_files > 0 && static_cast<size_t>(jobs.open_files) < held) {
    held = static_cast<size_t>(jobs.open_files);
  }
  // Without the memory, the files run one after another.
  if (jobs.jobs > 1) behind_.reset(new (std::nothrow) WritesBehind(sink, held));
}

FilesInFlight::FilesInFlight(const Platform& platform, JobCount jobs, const StopRequest& stop,
                             ReportSink* sink, FileTask* task)
    : FilesInFlight(platform, 0, jobs, stop, sink) {
  task_ = task;
}

FilesInFlight::~FilesInFlight() { Finish(); }

bool FilesInFlight::Add(const std::string& path) {
  if (stop_ != 0) return false;
  if (!side_by_side_) {
    const int64_t start = platform_.clock->NowMicroseconds();
    RunAlone(path, files_added_++);
    const int64_t took = platform_.clock->NowMicroseconds() - start;
    if (took <= jobs_.alone_while_under_us) {
      slow_in_a_row_ = 0;
    } else if (jobs_.jobs > 1 && ++slow_in_a_row_ == JobCount::kSlowFilesInARow) {
      // The files held are handed on before any taken side by side.
      if (behind_ != nullptr) behind_->HandOn(true);
      side_by_side_ = true;
    }
    if (behind_ != nullptr) behind_->HandOn(false);
    return true;
  }
  std::unique_lock<std::mutex> lock(slots_.mutex);
  HandOnDone(lock, false);
  while (slots_.slots.size() >= SlotsAllowed()) HandOnDone(lock, true);
  if (stopping_) return false;
  const size_t index = files_added_++;
  // Without the memory for one more file in flight, the run goes on with
  // fewer: the files before this one are finished and reported, and it is
  // taken alone.
  if (!AddSlot(path, index)) {
    slots_cap_ = slots_.slots.size() > 1 ? slots_.slots.size() : 1;
    while (!slots_.slots.empty()) HandOnDone(lock, true);
    if (stopping_ || stop_ != 0) return false;
    lock.unlock();
    RunAlone(path, index);
    return true;
  }
  if (idle_workers_ > 0) work_added_.notify_one();
  const size_t waiting = slots_.slots.size() - started_;
  if (waiting > static_cast<size_t>(idle_workers_) &&
      workers_.size() < static_cast<size_t>(limit())) {
    // The run goes on with the threads it has; with none at all, the file
    // is taken on this thread.
    if (!StartWorker()) StartFailed(lock, path, index);
  }
  return true;
}

void FilesInFlight::AddNote(std::function<void()> note) {
  if (!side_by_side_) {
    if (behind_ != nullptr) {
      behind_->Note(std::move(note));
    } else {
      note();
    }
    return;
  }
  std::unique_lock<std::mutex> lock(slots_.mutex);
  while (slots_.slots.size() >= SlotsAllowed()) HandOnDone(lock, true);
  if (stopping_) return;
  if (!AddSlot(std::string(), 0)) {
    // Without the memory to hold it in its place, it waits for every file
    // before it instead.
    while (!slots_.slots.empty()) HandOnDone(lock, true);
    lock.unlock();
    note();
    return;
  }
  slots_.slots.back()->note = std::move(note);
  slots_.slots.back()->state = FlightSlot::State::kDone;
  HandOnDone(lock, false);
}

bool FilesInFlight::AddSlot(const std::string& path, size_t index) {
  if (faults_ != nullptr && faults_->SlotFails()) return false;
  try {
    std::unique_ptr<FlightSlot> slot(new FlightSlot(path, index));
    slots_.slots.push_back(std::move(slot));
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool FilesInFlight::StartWorker() {
  if (faults_ != nullptr && faults_->ThreadStartFails()) return false;
  // The standard library reports a thread it cannot start by throwing.
  try {
    workers_.emplace_back(&FilesInFlight::Work, this);
    return true;
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return false;
}

void FilesInFlight::StartFailed(std::unique_lock<std::mutex>& lock, const std::string& path,
                                size_t index) {
  if (!workers_.empty()) return;
  slots_.slots.pop_back();
  lock.unlock();
  RunAlone(path, index);
  lock.lock();
}

void FilesInFlight::Finish() {
  if (behind_ != nullptr) behind_->HandOn(true);
  std::unique_lock<std::mutex> lock(slots_.mutex);
  while (!slots_.slots.empty()) HandOnDone(lock, true);
  closing_ = true;
  work_added_.notify_all();
  lock.unlock();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

bool FilesInFlight::WaitUntilNoneInFlight() {
  bool held = false;
  if (behind_ != nullptr) {
    held = !behind_->empty();
    behind_->HandOn(true);
  }
  std::unique_lock<std::mutex> lock(slots_.mutex);
  const bool any = held || !slots_.slots.empty();
  while (!slots_.slots.empty()) HandOnDone(lock, true);
  return any;
}

void FilesInFlight::RunAlone(const std::string& path, size_t index) {
  Report report;
  if (behind_ == nullptr) {
    const FileOutcome outcome = RunFile(path, index, &report, nullptr);
    sink_->FileDone(path.c_str(), report, outcome);
    return;
  }
  std::unique_ptr<PendingChange> pending;
  const FileOutcome outcome = RunFile(path, index, &report, behind_.get(), &pending);
  behind_->Done(path, std::move(report), outcome, std::move(pending));
}

FileOutcome FilesInFlight::RunFile(const std::string& path, size_t index, Report* report,
                                   SameFileGate* gate, std::unique_ptr<PendingChange>* pending) {
  if (task_ != nullptr) return task_->Run(path, index, report, gate, pending);
  return ProcessFile(platform_, path.c_str(), mode_flags_, report, gate, ledger_);
}

void FilesInFlight::HandOnDone(std::unique_lock<std::mutex>& lock, bool wait) {
  for (;;) {
    while (!slots_.slots.empty() && slots_.slots.front()->Finished()) {
      std::unique_ptr<FlightSlot> slot = std::move(slots_.slots.front());
      slots_.slots.pop_front();
      // A note at the front that no thread has passed yet was not counted.
      if (started_ > 0) --started_;
      if (slot->state == FlightSlot::State::kSkipped) continue;
      // The sink prints: the threads go on meanwhile.
      lock.unlock();
      if (slot->note) {
        slot->note();
      } else {
        sink_->FileDone(slot->path.c_str(), slot->report, slot->outcome);
      }
      lock.lock();
      wait = false;
    }
    if (!wait || slots_.slots.empty()) return;
    adder_waiting_ = true;
    file_done_.wait(lock);
    adder_waiting_ = false;
  }
}

int FilesInFlight::limit() const { return adaptive_ != nullptr ? adaptive_->limit() : jobs_.jobs; }

size_t FilesInFlight::SlotsAllowed() const {
  const size_t allowed = kSlotsPerJob * static_cast<size_t>(limit());
  return allowed < slots_cap_ ? allowed : slots_cap_;
}

void FilesInFlight::FileTook(const FlightSlot* slot, int64_t ended_us) {
  --running_;
  if (adaptive_ == nullptr) return;
  const int before = adaptive_->limit();
  adaptive_->FileDone(slot->started_us, ended_us);
  // Threads idle for want of room take the files it made room for.
  const int more = adaptive_->limit() - before;
  for (int i = 0; i < more && i < idle_workers_; ++i) work_added_.notify_one();
}

void FilesInFlight::Work() {
  std::unique_lock<std::mutex> lock(slots_.mutex);
  for (;;) {
    for (;;) {
      // Notes are no work; a stop after them leaves them in place.
      while (started_ < slots_.slots.size() && slots_.slots[started_]->note) ++started_;
      // As many files at once as the limit allows: a thread beyond it waits
      // until the limit grows.
      if ((started_ < slots_.slots.size() && running_ < limit()) || closing_) break;
      ++idle_workers_;
      work_added_.wait(lock);
      --idle_workers_;
    }
    if (started_ == slots_.slots.size()) return;
    // Files are taken in the order added, and the request is looked at as
    // each is taken: every file started precedes every file skipped.
    if (stopping_ || stop_ != 0) {
      stopping_ = true;
      for (; started_ < slots_.slots.size(); ++started_)
        slots_.slots[started_]->state = FlightSlot::State::kSkipped;
      if (adder_waiting_) file_done_.notify_one();
      continue;
    }
    FlightSlot* slot = slots_.slots[started_++].get();
    slot->state = FlightSlot::State::kRunning;
    ++running_;
    lock.unlock();
    slot->started_us = platform_.clock->NowMicroseconds();
    SlotGate gate(&slots_, &alone_, slot);
    const FileOutcome outcome = RunInSlot(slot, &gate);
    const int64_t ended_us = platform_.clock->NowMicroseconds();
    lock.lock();
    FileTook(slot, ended_us);
    slot->outcome = outcome;
    alone_.End(slot);
    // A file that failed before it was opened never passed the gate.
    slot->opened = true;
    slot->holding = false;
    slot->state = FlightSlot::State::kDone;
    if (adder_waiting_ && slots_.slots.front().get() == slot) file_done_.notify_one();
    slots_.WakeGates();
  }
}

FileOutcome FilesInFlight::RunInSlot(FlightSlot* slot, SlotGate* gate) {
  // A report whose text outgrew its room, with memory short, is the one
  // allocation of a file in flight that throws. The file is read again
  // once the files beside it let go of theirs; a second failure leaves its
  // line open, as for a change not written.
  try {
    return RunFile(slot->path, slot->index, &slot->report, gate);
  } catch (const std::bad_alloc&) {
  }
  slot->report.Clear();
  gate->RetryAlone();
  try {
    return RunFile(slot->path, slot->index, &slot->report, gate);
  } catch (const std::bad_alloc&) {
  }
  slot->report.Clear();
  return FileOutcome::kNotWritten;
}

}  // namespace kestrino
