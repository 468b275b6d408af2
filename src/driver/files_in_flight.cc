#include "driver/files_in_flight.h"

#include <new>
#include <system_error>
#include <utility>

namespace kestrino {

namespace {

// Files added but not yet handed on, per job: enough that the threads keep
// working while the oldest file, whose report must come first, is slow.
constexpr size_t kSlotsPerJob = 2;
// Room a report gets before its file starts, so that a file in flight
// needs no memory for its line unless it has many warnings.
constexpr size_t kReportReserve = 256;
// Files held at most while their changes wait for the journal's sync, one
// at a time: enough that the background sync of JournalWriter's batches
// (kRecordsPerBackgroundSync) ends long before reading must wait for it.
constexpr size_t kHeldBehindAtMost = 1024;

}  // namespace

struct FilesInFlight::Slot {
  enum class State { kQueued, kRunning, kDone, kSkipped };

  // Throws std::bad_alloc, on the adding thread, where it is caught.
  Slot(const std::string& file, size_t order) : path(file), index(order) {
    report.Reserve(kReportReserve);
  }

  const std::string path;
  const size_t index;
  // When a thread took it, by the run's clock.
  int64_t started_us = 0;
  Report report;
  FileOutcome outcome = FileOutcome::kModelNotFound;
  State state = State::kQueued;
  // Set while the file is being opened for reading, and once that is done
  // (or failed).
  bool opening = false;
  bool opened = false;
  bool has_identity = false;
  FileIdentity identity;
  // The file is open for reading under this name, before it was let go for
  // an earlier name of the same file.
  bool holding = false;
  // Its open failed, and it waits for the files before it to try again.
  bool retrying = false;
  // A file before it was still in flight when it began to open: one that
  // may have had the file open for writing under another name.
  bool earlier_in_flight_at_open = false;
  // Set for a note, which is no file: done from the start, never taken by
  // a thread, and run when handed on.
  std::function<void()> note;
  // It waits in the gate holding no file open, and opens none while another
  // file waits to try an open alone.
  bool parked = false;
  // An open failed for want of open files or memory while other files were
  // in flight: it waits until it can try again with none of them open.
  bool wants_alone = false;
  // Its write was refused and is to be tried again: later files, which may
  // be other names of it, open nothing until it is done.
  bool write_pending = false;
  // While its thread waits in the gate: what keeps it waiting, called with
  // blocked_context, and what wakes it. Any thread that changes what the
  // waits depend on calls it under the mutex, and wakes only the threads
  // whose wait has ended.
  bool (*blocked_by)(const void*) = nullptr;
  const void* blocked_context = nullptr;
  std::condition_variable wake;

  bool Finished() const { return state == State::kDone || state == State::kSkipped; }
};

class FilesInFlight::Gate final : public SameFileGate {
 public:
  Gate(FilesInFlight* run, Slot* slot) : run_(run), slot_(slot) {}
  void Opening() override { run_->Opening(slot_); }
  bool OpenFailed() override { return run_->OpenFailed(slot_); }
  bool Opened(const FileIdentity* identity) override { return run_->Opened(slot_, identity); }
  void WaitForEarlierName() override { run_->WaitForEarlierName(slot_); }
  bool WriteRefused() override { return run_->WriteRefused(slot_); }
  bool RetryAlone() override { return run_->RetryAlone(slot_); }

 private:
  FilesInFlight* const run_;
  Slot* const slot_;
};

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
  std::unique_lock<std::mutex> lock(mutex_);
  HandOnDone(lock, false);
  while (slots_.size() >= SlotsAllowed()) HandOnDone(lock, true);
  if (stopping_) return false;
  const size_t index = files_added_++;
  // Without the memory for one more file in flight, the run goes on with
  // fewer: the files before this one are finished and reported, and it is
  // taken alone.
  if (!AddSlot(path, index)) {
    slots_cap_ = slots_.size() > 1 ? slots_.size() : 1;
    while (!slots_.empty()) HandOnDone(lock, true);
    if (stopping_ || stop_ != 0) return false;
    lock.unlock();
    RunAlone(path, index);
    return true;
  }
  if (idle_workers_ > 0) work_added_.notify_one();
  const size_t waiting = slots_.size() - started_;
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
  std::unique_lock<std::mutex> lock(mutex_);
  while (slots_.size() >= SlotsAllowed()) HandOnDone(lock, true);
  if (stopping_) return;
  if (!AddSlot(std::string(), 0)) {
    // Without the memory to hold it in its place, it waits for every file
    // before it instead.
    while (!slots_.empty()) HandOnDone(lock, true);
    lock.unlock();
    note();
    return;
  }
  slots_.back()->note = std::move(note);
  slots_.back()->state = Slot::State::kDone;
  HandOnDone(lock, false);
}

bool FilesInFlight::AddSlot(const std::string& path, size_t index) {
  if (faults_ != nullptr && faults_->SlotFails()) return false;
  try {
    std::unique_ptr<Slot> slot(new Slot(path, index));
    slots_.push_back(std::move(slot));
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
  slots_.pop_back();
  lock.unlock();
  RunAlone(path, index);
  lock.lock();
}

void FilesInFlight::Finish() {
  if (behind_ != nullptr) behind_->HandOn(true);
  std::unique_lock<std::mutex> lock(mutex_);
  while (!slots_.empty()) HandOnDone(lock, true);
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
  std::unique_lock<std::mutex> lock(mutex_);
  const bool any = held || !slots_.empty();
  while (!slots_.empty()) HandOnDone(lock, true);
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
    while (!slots_.empty() && slots_.front()->Finished()) {
      std::unique_ptr<Slot> slot = std::move(slots_.front());
      slots_.pop_front();
      // A note at the front that no thread has passed yet was not counted.
      if (started_ > 0) --started_;
      if (slot->state == Slot::State::kSkipped) continue;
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
    if (!wait || slots_.empty()) return;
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

void FilesInFlight::FileTook(const Slot* slot, int64_t ended_us) {
  --running_;
  if (adaptive_ == nullptr) return;
  const int before = adaptive_->limit();
  adaptive_->FileDone(slot->started_us, ended_us);
  // Threads idle for want of room take the files it made room for.
  const int more = adaptive_->limit() - before;
  for (int i = 0; i < more && i < idle_workers_; ++i) work_added_.notify_one();
}

void FilesInFlight::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    for (;;) {
      // Notes are no work; a stop after them leaves them in place.
      while (started_ < slots_.size() && slots_[started_]->note) ++started_;
      // As many files at once as the limit allows: a thread beyond it waits
      // until the limit grows.
      if ((started_ < slots_.size() && running_ < limit()) || closing_) break;
      ++idle_workers_;
      work_added_.wait(lock);
      --idle_workers_;
    }
    if (started_ == slots_.size()) return;
    // Files are taken in the order added, and the request is looked at as
    // each is taken: every file started precedes every file skipped.
    if (stopping_ || stop_ != 0) {
      stopping_ = true;
      for (; started_ < slots_.size(); ++started_) slots_[started_]->state = Slot::State::kSkipped;
      if (adder_waiting_) file_done_.notify_one();
      continue;
    }
    Slot* slot = slots_[started_++].get();
    slot->state = Slot::State::kRunning;
    ++running_;
    lock.unlock();
    slot->started_us = platform_.clock->NowMicroseconds();
    Gate gate(this, slot);
    const FileOutcome outcome = RunInSlot(slot, &gate);
    const int64_t ended_us = platform_.clock->NowMicroseconds();
    lock.lock();
    FileTook(slot, ended_us);
    slot->outcome = outcome;
    EndTurnAlone(slot);
    // A file that failed before it was opened never passed the gate.
    slot->opened = true;
    slot->holding = false;
    slot->state = Slot::State::kDone;
    if (adder_waiting_ && slots_.front().get() == slot) file_done_.notify_one();
    WakeGate();
  }
}

FileOutcome FilesInFlight::RunInSlot(Slot* slot, Gate* gate) {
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

template <typename Blocked>
void FilesInFlight::WaitInGate(std::unique_lock<std::mutex>& lock, Slot* slot,
                               const Blocked& blocked) {
  slot->blocked_by = [](const void* context) { return (*static_cast<const Blocked*>(context))(); };
  slot->blocked_context = &blocked;
  ++workers_in_gate_;
  while (blocked()) slot->wake.wait(lock);
  --workers_in_gate_;
  slot->blocked_by = nullptr;
}

void FilesInFlight::WakeGate() {
  if (workers_in_gate_ == 0) return;
  for (const std::unique_ptr<Slot>& waiting : slots_) {
    if (waiting->blocked_by != nullptr && !waiting->blocked_by(waiting->blocked_context)) {
      waiting->wake.notify_one();
    }
  }
}

bool FilesInFlight::EarlierNameInFlight(const Slot* slot) const {
  for (const std::unique_ptr<Slot>& earlier : slots_) {
    if (earlier.get() == slot) break;
    if (!earlier->Finished() && earlier->has_identity && earlier->identity == slot->identity) {
      return true;
    }
  }
  return false;
}

bool FilesInFlight::EarlierInFlight(const Slot* slot) const {
  for (const std::unique_ptr<Slot>& earlier : slots_) {
    if (earlier.get() == slot) return false;
    if (!earlier->Finished()) return true;
  }
  return false;
}

bool FilesInFlight::EarlierUnopened(const Slot* slot) const {
  for (const std::unique_ptr<Slot>& earlier : slots_) {
    if (earlier.get() == slot) break;
    if (!earlier->Finished() && !earlier->opened) return true;
  }
  return false;
}

template <typename Blocked>
void FilesInFlight::Park(std::unique_lock<std::mutex>& lock, Slot* slot, Blocked blocked) {
  if (!blocked()) return;
  slot->parked = true;
  // A file waiting for its turn alone waits for this one to park.
  if (waiting_to_be_alone_ > 0) WakeGate();
  WaitInGate(lock, slot, blocked);
  slot->parked = false;
}

bool FilesInFlight::OpensHeldBack(const Slot* slot) const {
  return (alone_ != nullptr && alone_ != slot) || waiting_to_be_alone_ > 0;
}

void FilesInFlight::EndTurnAlone(const Slot* slot) {
  if (alone_ != slot) return;
  alone_ = nullptr;
  WakeGate();
}

bool FilesInFlight::MayGoAlone(const Slot* slot) const {
  if (alone_ != nullptr) return false;
  bool before = true;
  for (const std::unique_ptr<Slot>& other : slots_) {
    if (other.get() == slot) {
      before = false;
      continue;
    }
    if (other->state != Slot::State::kRunning) continue;
    if (!other->parked || (before && other->wants_alone)) return false;
  }
  return true;
}

void FilesInFlight::Opening(Slot* slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  EndTurnAlone(slot);
  // A later name that opened the file between an earlier name's refused
  // write and its second try would shut that out too (the native platform's
  // reading share mode), and which file a name is, is learned only once it
  // is open.
  auto earlier_write_pending = [&] {
    for (const std::unique_ptr<Slot>& earlier : slots_) {
      if (earlier.get() == slot) return false;
      if (earlier->write_pending && !earlier->Finished()) return true;
    }
    return false;
  };
  Park(lock, slot, [&] { return OpensHeldBack(slot) || earlier_write_pending(); });
  slot->opening = true;
  slot->earlier_in_flight_at_open = EarlierInFlight(slot);
}

bool FilesInFlight::OpenFailed(Slot* slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A file written under another name is shut to readers where the
  // platform shares files that way: once every file before it is done, it
  // is not. Until it is opened again it holds nothing, and which file it is
  // stays unknown, so later files wait for it as for one not yet opened.
  if (!EarlierInFlight(slot)) {
    // The file that shut it out may have finished between the refusal and
    // now: one more try, with nothing before it in flight, tells.
    if (slot->earlier_in_flight_at_open) return true;
    slot->opened = true;
    WakeGate();
    return false;
  }
  slot->retrying = true;
  WakeGate();
  Park(lock, slot, [&] { return EarlierInFlight(slot) || OpensHeldBack(slot); });
  slot->retrying = false;
  return true;
}

bool FilesInFlight::Opened(Slot* slot, const FileIdentity* identity) {
  std::unique_lock<std::mutex> lock(mutex_);
  EndTurnAlone(slot);
  slot->opened = true;
  if (identity != nullptr) {
    slot->has_identity = true;
    slot->identity = *identity;
    slot->holding = true;
  }
  WakeGate();
  // A file of unknown identity cannot be told apart from any other: it goes
  // ahead. Otherwise every earlier file must have been opened, so that its
  // identity is known, and none of them may be this file still in flight.
  if (!slot->has_identity) return false;
  // No file waits holding one open while another waits to open alone: this
  // one lets go then, and opens again once it may.
  const auto blocked = [&] {
    return !EarlierNameInFlight(slot) && EarlierUnopened(slot) && alone_ == nullptr &&
           waiting_to_be_alone_ == 0;
  };
  WaitInGate(lock, slot, blocked);
  return EarlierNameInFlight(slot) || EarlierUnopened(slot);
}

void FilesInFlight::WaitForEarlierName(Slot* slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  EndTurnAlone(slot);
  slot->holding = false;
  WakeGate();
  // An earlier file not opened yet may be this one under a third name.
  Park(lock, slot,
       [&] { return EarlierNameInFlight(slot) || EarlierUnopened(slot) || OpensHeldBack(slot); });
}

bool FilesInFlight::WriteRefused(Slot* slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  EndTurnAlone(slot);
  if (!slot->has_identity) return false;
  // A later name of this file may have had it open when the writer was
  // refused, and let go of it since: any later name of it calls for another
  // try. One that is being opened may turn out to be this file, and one that
  // is, lets go of it at once, since this one is still in flight. One whose
  // identity could not be learned may be this file too: it is waited for.
  bool same_file_later = false;
  slot->write_pending = true;
  auto in_the_way = [&] {
    bool in_the_way = false;
    bool later = false;
    for (const std::unique_ptr<Slot>& other : slots_) {
      if (other.get() == slot) {
        later = true;
        continue;
      }
      if (!later || other->state != Slot::State::kRunning) continue;
      const bool same = other->has_identity && other->identity == slot->identity;
      same_file_later = same_file_later || same;
      const bool unknown = other->opened && !other->has_identity;
      same_file_later = same_file_later || unknown;
      if ((other->opening && !other->opened && !other->retrying) || (same && other->holding) ||
          unknown) {
        in_the_way = true;
      }
    }
    return in_the_way;
  };
  // The writer closed the file: this one holds none while it waits.
  Park(lock, slot, in_the_way);
  if (!same_file_later) {
    slot->write_pending = false;
    WakeGate();
    return false;
  }
  Park(lock, slot, [&] { return OpensHeldBack(slot); });
  return true;
}

bool FilesInFlight::RetryAlone(Slot* slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  EndTurnAlone(slot);
  // Files that were in flight when the open failed may be done by now: the
  // open is tried again all the same. The files in flight let go of what they hold as they finish
  // or park, and open nothing more until this file had its turn; files waiting for a turn take it
  // in the order they were added.
  slot->wants_alone = true;
  ++waiting_to_be_alone_;
  WakeGate();
  Park(lock, slot, [&] { return !MayGoAlone(slot); });
  slot->wants_alone = false;
  --waiting_to_be_alone_;
  alone_ = slot;
  return true;
}

}  // namespace kestrino
