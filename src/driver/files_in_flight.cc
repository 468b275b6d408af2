#include "driver/files_in_flight.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace kestrino {

namespace {

// Files added but not yet handed on, per job: enough that the threads keep
// working while the oldest file, whose report must come first, is slow.
constexpr size_t kSlotsPerJob = 2;

}  // namespace

void PrintingSink::FileDone(const char* path, const Report& report, FileOutcome) {
  PrintFileReport(path, report);
}

struct FilesInFlight::Slot {
  enum class State { kQueued, kRunning, kDone, kSkipped };

  Slot(const std::string& file, size_t order) : path(file), index(order) {}

  const std::string path;
  const size_t index;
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

 private:
  FilesInFlight* const run_;
  Slot* const slot_;
};

FilesInFlight::FilesInFlight(const Platform& platform, ModeFlags modeFlags, JobCount jobs,
                             const StopRequest& stop, ReportSink* sink)
    : platform_(platform),
      mode_flags_(modeFlags),
      jobs_(jobs),
      stop_(stop),
      sink_(sink),
      side_by_side_(jobs.jobs > 1 && jobs.alone_while_under_us == 0) {}

FilesInFlight::FilesInFlight(const Platform& platform, JobCount jobs, const StopRequest& stop,
                             ReportSink* sink, FileTask* task)
    : platform_(platform),
      mode_flags_(0),
      jobs_(jobs),
      stop_(stop),
      sink_(sink),
      task_(task),
      side_by_side_(jobs.jobs > 1 && jobs.alone_while_under_us == 0) {}

FilesInFlight::~FilesInFlight() { Finish(); }

bool FilesInFlight::Add(const std::string& path) {
  if (stop_ != 0) return false;
  if (!side_by_side_) {
    const auto start = std::chrono::steady_clock::now();
    RunAlone(path, files_added_++);
    const auto took = std::chrono::steady_clock::now() - start;
    if (took <= std::chrono::microseconds(jobs_.alone_while_under_us)) {
      slow_in_a_row_ = 0;
    } else if (jobs_.jobs > 1 && ++slow_in_a_row_ == JobCount::kSlowFilesInARow) {
      side_by_side_ = true;
    }
    return true;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  HandOnDone(lock, false);
  while (slots_.size() >= kSlotsPerJob * static_cast<size_t>(jobs_.jobs)) HandOnDone(lock, true);
  if (stopping_) return false;
  const size_t index = files_added_++;
  slots_.emplace_back(new Slot(path, index));
  if (idle_workers_ > 0) work_added_.notify_one();
  const size_t waiting = slots_.size() - started_;
  if (waiting > static_cast<size_t>(idle_workers_) &&
      workers_.size() < static_cast<size_t>(jobs_.jobs)) {
    // The standard library reports a thread it cannot start by throwing.
    // The run then goes on with the threads it has; with none at all, the
    // file is taken on this thread.
    try {
      workers_.emplace_back(&FilesInFlight::Work, this);
    } catch (const std::system_error&) {
      if (workers_.empty()) {
        slots_.pop_back();
        lock.unlock();
        RunAlone(path, index);
      }
    }
  }
  return true;
}

void FilesInFlight::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!slots_.empty()) HandOnDone(lock, true);
  closing_ = true;
  work_added_.notify_all();
  lock.unlock();
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

void FilesInFlight::RunAlone(const std::string& path, size_t index) {
  Report report;
  const FileOutcome outcome = RunFile(path, index, &report, nullptr);
  sink_->FileDone(path.c_str(), report, outcome);
}

FileOutcome FilesInFlight::RunFile(const std::string& path, size_t index, Report* report,
                                   SameFileGate* gate) {
  if (task_ != nullptr) return task_->Run(path, index, report, gate);
  return ProcessFile(platform_, path.c_str(), mode_flags_, report, gate);
}

void FilesInFlight::HandOnDone(std::unique_lock<std::mutex>& lock, bool wait) {
  for (;;) {
    while (!slots_.empty() && slots_.front()->Finished()) {
      std::unique_ptr<Slot> slot = std::move(slots_.front());
      slots_.pop_front();
      --started_;
      if (slot->state == Slot::State::kSkipped) continue;
      // The sink prints: the threads go on meanwhile.
      lock.unlock();
      sink_->FileDone(slot->path.c_str(), slot->report, slot->outcome);
      lock.lock();
      wait = false;
    }
    if (!wait || slots_.empty()) return;
    adder_waiting_ = true;
    file_done_.wait(lock);
    adder_waiting_ = false;
  }
}

void FilesInFlight::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while (started_ == slots_.size() && !closing_) {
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
    lock.unlock();
    Gate gate(this, slot);
    const FileOutcome outcome = RunFile(slot->path, slot->index, &slot->report, &gate);
    lock.lock();
    slot->outcome = outcome;
    // A file that failed before it was opened never passed the gate.
    slot->opened = true;
    slot->holding = false;
    slot->state = Slot::State::kDone;
    if (adder_waiting_ && slots_.front().get() == slot) file_done_.notify_one();
    if (workers_in_gate_ > 0) file_opened_.notify_all();
  }
}

void FilesInFlight::WaitInGate(std::unique_lock<std::mutex>& lock) {
  ++workers_in_gate_;
  file_opened_.wait(lock);
  --workers_in_gate_;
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

bool FilesInFlight::EarlierUnopened(const Slot* slot) const {
  for (const std::unique_ptr<Slot>& earlier : slots_) {
    if (earlier.get() == slot) break;
    if (!earlier->Finished() && !earlier->opened) return true;
  }
  return false;
}

void FilesInFlight::Opening(Slot* slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  slot->opening = true;
}

bool FilesInFlight::OpenFailed(Slot* slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A file written under another name is shut to readers where the
  // platform shares files that way: once every file before it is done, it
  // is not. Until it is opened again it holds nothing, and which file it is
  // stays unknown, so later files wait for it as for one not yet opened.
  bool waited = false;
  for (;;) {
    bool earlier_in_flight = false;
    for (const std::unique_ptr<Slot>& earlier : slots_) {
      if (earlier.get() == slot) break;
      if (!earlier->Finished()) earlier_in_flight = true;
    }
    if (!earlier_in_flight) break;
    if (!waited) {
      waited = true;
      slot->retrying = true;
      if (workers_in_gate_ > 0) file_opened_.notify_all();
    }
    WaitInGate(lock);
  }
  slot->retrying = false;
  if (!waited) {
    slot->opened = true;
    if (workers_in_gate_ > 0) file_opened_.notify_all();
  }
  return waited;
}

bool FilesInFlight::Opened(Slot* slot, const FileIdentity* identity) {
  std::unique_lock<std::mutex> lock(mutex_);
  slot->opened = true;
  if (identity != nullptr) {
    slot->has_identity = true;
    slot->identity = *identity;
    slot->holding = true;
  }
  if (workers_in_gate_ > 0) file_opened_.notify_all();
  // A file of unknown identity cannot be told apart from any other: it goes
  // ahead. Otherwise every earlier file must have been opened, so that its
  // identity is known, and none of them may be this file still in flight.
  if (!slot->has_identity) return false;
  for (;;) {
    if (EarlierNameInFlight(slot)) return true;
    if (!EarlierUnopened(slot)) return false;
    WaitInGate(lock);
  }
}

void FilesInFlight::WaitForEarlierName(Slot* slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  slot->holding = false;
  if (workers_in_gate_ > 0) file_opened_.notify_all();
  // An earlier file not opened yet may be this one under a third name.
  while (EarlierNameInFlight(slot) || EarlierUnopened(slot)) WaitInGate(lock);
}

bool FilesInFlight::WriteRefused(Slot* slot) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!slot->has_identity) return false;
  // A later name of this file may have had it open when the writer was
  // refused, and let go of it since: any later name of it calls for another
  // try. One that is being opened may turn out to be this file, and one that
  // is, lets go of it at once, since this one is still in flight.
  bool same_file_later = false;
  for (;;) {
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
      if ((other->opening && !other->opened && !other->retrying) || (same && other->holding)) {
        in_the_way = true;
      }
    }
    if (!in_the_way) return same_file_later;
    WaitInGate(lock);
  }
}

}  // namespace kestrino
