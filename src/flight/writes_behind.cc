#include "flight/writes_behind.h"

#include <new>
#include <utility>

namespace kestrino {

struct WritesBehind::Held {
  std::string path;
  Report report;
  FileOutcome outcome = FileOutcome::kModelNotFound;
  // The file's change, while it waits for its record.
  std::unique_ptr<PendingChange> pending;
  // Which file it is, where that is known, and whether its change is
  // counted among those of no known identity.
  bool known = false;
  FileIdentity identity;
  bool counted_unknown = false;
  // Set for a note, which is no file.
  std::function<void()> note;
};

WritesBehind::WritesBehind(ReportSink* sink, size_t held_at_most)
    : sink_(sink), held_at_most_(held_at_most) {}

WritesBehind::~WritesBehind() { HandOn(true); }

void WritesBehind::Done(const std::string& path, Report report, FileOutcome outcome,
                        std::unique_ptr<PendingChange> pending) {
  if (held_.empty() && pending == nullptr) {
    sink_->FileDone(path.c_str(), report, outcome);
    return;
  }
  // Without the memory to hold it, the file is written and handed on now,
  // after those before it.
  try {
    held_.emplace_back();
  } catch (const std::bad_alloc&) {
    HandOnAll();
    if (pending != nullptr) outcome = pending->Complete(&report);
    sink_->FileDone(path.c_str(), report, outcome);
    return;
  }
  Held& held = held_.back();
  held.path = path;
  held.report = std::move(report);
  held.outcome = outcome;
  held.pending = std::move(pending);
  held.known = known_;
  held.identity = identity_;
  CountIn(&held);
  HandOn(false);
}

void WritesBehind::CountIn(Held* held) {
  if (held->pending == nullptr) return;
  // Without the memory to count it by its identity, it is counted as of
  // none: the files read while it is held wait for it, never the other way.
  held->counted_unknown = !held->known;
  if (held->known) {
    try {
      ++pending_[held->identity];
    } catch (const std::bad_alloc&) {
      held->counted_unknown = true;
    }
  }
  if (held->counted_unknown) ++pending_unknown_;
}

void WritesBehind::CountOut(const Held& held) {
  if (held.pending == nullptr) return;
  if (held.counted_unknown) {
    --pending_unknown_;
    return;
  }
  const auto counted = pending_.find(held.identity);
  if (--counted->second == 0) pending_.erase(counted);
}

void WritesBehind::Note(std::function<void()> note) {
  if (held_.empty()) {
    note();
    return;
  }
  try {
    held_.emplace_back();
  } catch (const std::bad_alloc&) {
    HandOnAll();
    note();
    return;
  }
  held_.back().note = std::move(note);
  HandOn(false);
}

void WritesBehind::HandOn(bool all) {
  while (!held_.empty()) {
    Held& front = held_.front();
    // Beyond the bound the oldest is waited for: it holds its file open.
    const bool waits = front.pending != nullptr && !front.pending->Ready();
    if (waits && !all && held_.size() < held_at_most_) return;
    HandOnFront();
  }
}

void WritesBehind::HandOnFront() {
  Held held = std::move(held_.front());
  held_.pop_front();
  CountOut(held);
  if (held.note) {
    held.note();
    return;
  }
  if (held.pending != nullptr) held.outcome = held.pending->Complete(&held.report);
  held.pending.reset();
  sink_->FileDone(held.path.c_str(), held.report, held.outcome);
}

bool WritesBehind::HandOnAll() {
  const bool any = !held_.empty();
  while (!held_.empty()) HandOnFront();
  return any;
}

void WritesBehind::Opening() { known_ = false; }

// A writer held here may be what shut the file out (a share mode that keeps
// readers from a file being written, under another name of it).
bool WritesBehind::OpenFailed() { return HandOnAll(); }

bool WritesBehind::Opened(const FileIdentity* identity) {
  known_ = identity != nullptr;
  if (known_) identity_ = *identity;
  if (pending_.empty() && pending_unknown_ == 0) return false;
  // A file that cannot be told apart from the held ones may be one of
  // them: it is read once they are written, as one after another.
  if (!known_ || pending_unknown_ > 0) return true;
  return pending_.count(*identity) != 0;
}

void WritesBehind::WaitForEarlierName() { HandOnAll(); }

// The held writers shut other writers out, the run's own under another name
// of their file too.
bool WritesBehind::WriteRefused() { return HandOnAll(); }

// The held files hold open files, and memory.
bool WritesBehind::RetryAlone() { return HandOnAll(); }

}  // namespace kestrino
