#include "journal/journal_writer.h"

#include <system_error>
#include <utility>
#include <vector>

#include "journal/journal_folder.h"

namespace kestrino {

JournalWriter::JournalWriter(JournalApi* api, DirectoryApi* directory, JournalHeader header)
    : api_(api), directory_(directory), header_(std::move(header)) {
  if (!directory_->CurrentDirectoryPrefix(&cwd_prefix_)) cwd_prefix_.clear();
  if (header_.run.empty()) header_.run = NewRunIdentity(api_->NowUtcMicroseconds());
}

JournalWriter::~JournalWriter() { Finish(); }

bool JournalWriter::CreateNamed(const std::string& path, std::string* why) {
  std::lock_guard<std::mutex> lock(mutex_);
  bool exists;
  file_ = api_->Create(path, &exists, why);
  if (file_ == nullptr) {
    if (exists) *why = "a file of that name exists";
    return false;
  }
  path_ = path;
  named_ = true;
  if (!file_->Append(JournalHeaderLine(header_, &chain_), why) || !file_->Sync(why) ||
      !api_->SyncName(path, why)) {
    file_.reset();
    api_->Remove(path_);
    return false;
  }
  return true;
}

void JournalWriter::SyncInBackground() {
  std::lock_guard<std::mutex> lock(mutex_);
  background_wanted_ = true;
}

bool JournalWriter::CreateDefault() {
  std::string folder;
  if (!api_->StateFolder(&folder, &why_)) return false;
  if (!api_->MakeFolder(folder, &why_)) {
    why_ = "cannot make the folder '" + folder + "': " + why_;
    return false;
  }
  if (!CreateNext(folder)) return false;
  // A journal whose name a power cut could take away would leave its
  // changes beyond recall: the name is on the disk before any change.
  if (!api_->SyncName(path_, &why_)) {
    why_ = "cannot put the journal '" + path_ + "' on the disk: " + why_;
    file_.reset();
    api_->Remove(path_);
    path_.clear();
    return false;
  }
  // The folder is tidied only as a journal is added to it, so that it holds
  // at most one journal more than the rule keeps.
  const std::string prefix = folder + api_->Separator();
  std::vector<std::string> names;
  if (api_->List(folder, &names)) {
    const std::string own = path_.substr(prefix.size());
    for (const std::string& name : JournalsToPrune(names, api_->NowUtcMicroseconds())) {
      if (name != own) api_->Remove(prefix + name);
    }
  }
  // The header goes to the disk with the first change, in the same sync.
  waiting_ = JournalHeaderLine(header_, &chain_);
  return true;
}

bool JournalWriter::CreateNext(const std::string& folder) {
  const std::string prefix = folder + api_->Separator();
  std::vector<std::string> names;
  if (!api_->List(folder, &names)) names.clear();
  // The exclusive create decides between runs that start together: the
  // one that comes second finds the number taken and takes the next.
  uint64_t sequence = NextJournalSequence(names);
  for (int attempt = 0; attempt < 1000 && sequence <= kMaxJournalSequence; ++attempt, ++sequence) {
    bool exists;
    const std::string path = prefix + JournalName(sequence, header_.started_us);
    file_ = api_->Create(path, &exists, &why_);
    if (file_ != nullptr) {
      path_ = path;
      return true;
    }
    if (!exists) {
      why_ = "cannot create a journal in '" + folder + "': " + why_;
      return false;
    }
  }
  why_ = "cannot create a journal in '" + folder + "': no free number";
  return false;
}

uint64_t JournalWriter::Record(const ChangeRecord& change) {
  // Made before the lock is taken: the threads in flight compose their
  // lines side by side.
  const std::string body =
      JournalChangeBody(change, directory_->RootLength(change.path) == 0
                                    ? AbsoluteName(directory_, cwd_prefix_, change.path)
                                    : change.path);
  std::unique_lock<std::mutex> lock(mutex_);
  if (failed_) return 0;
  if (!unavailable_ && file_ == nullptr && (named_ || !CreateDefault())) {
    // Only the default journal is made here; a run without one goes on
    // as it would have before there were journals.
    unavailable_ = true;
  }
  const uint64_t ticket = ++recorded_;
  if (unavailable_) {
    durable_ = ticket;
    return ticket;
  }
  waiting_ += chain_.Seal(body);
  ++waiting_changes_;
  if (background_wanted_ && !background_) {
    // The run goes on without the thread where it cannot have one: the
    // first to wait syncs then.
    try {
      syncer_ = std::thread(&JournalWriter::SyncAhead, this);
      background_ = true;
    } catch (const std::system_error&) {
    }
    background_wanted_ = false;
  }
  if (background_ && !syncing_ && waiting_changes_ >= kRecordsPerBackgroundSync) {
    work_.notify_one();
  }
  return ticket;
}

bool JournalWriter::WaitUntilDurable(uint64_t ticket) {
  if (durable_ >= ticket) return true;
  std::unique_lock<std::mutex> lock(mutex_);
  ++waiters_;
  while (durable_ < ticket && !failed_) {
    // Whoever comes first puts every record waiting on the disk; the rest
    // wait for that sync, or for the next if theirs came after it began.
    if (!syncing_ && !waiting_.empty()) {
      SyncWaiting(lock);
    } else {
      synced_.wait(lock);
    }
  }
  --waiters_;
  return durable_ >= ticket;
}

bool JournalWriter::Settled(uint64_t ticket) { return durable_ >= ticket || failed_; }

void JournalWriter::SyncWaiting(std::unique_lock<std::mutex>& lock) {
  syncing_ = true;
  std::string batch;
  batch.swap(waiting_);
  const int batch_changes = waiting_changes_;
  waiting_changes_ = 0;
  const uint64_t covered = recorded_;
  lock.unlock();
  // Records are appended in the order of their tickets: only one batch is
  // written at a time.
  std::string why;
  const bool on_disk = file_->Append(batch, &why) && file_->Sync(&why);
  lock.lock();
  syncing_ = false;
  ++syncs_;
  if (on_disk) {
    durable_ = covered;
    changes_ += batch_changes;
  } else {
    why_ = why;
    failed_ = true;
  }
  synced_.notify_all();
  // Records that came meanwhile may be many by now.
  if (background_ && waiting_changes_ >= kRecordsPerBackgroundSync) work_.notify_one();
}

void JournalWriter::SyncAhead() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] {
      return closing_ || (!syncing_ && !failed_ && !waiting_.empty() &&
                          (waiting_changes_ >= kRecordsPerBackgroundSync || waiters_ > 0));
    });
    if (closing_) return;
    SyncWaiting(lock);
  }
}

bool JournalWriter::Close(uint64_t left, std::string* why) {
  std::unique_lock<std::mutex> lock(mutex_);
  synced_.wait(lock, [this] { return !syncing_; });
  if (!failed_ && !unavailable_ && file_ == nullptr && (named_ || !CreateDefault())) {
    unavailable_ = true;
  }
  if (failed_ || unavailable_) {
    *why = why_;
    return false;
  }
  // Records waiting here were never waited for: their changes were not
  // written, and the closing line's count says so. They go before it all
  // the same, since the chain already holds them.
  waiting_ += JournalClosingLine(header_.undoes_run, left, &chain_);
  const uint64_t covered = recorded_;
  SyncWaiting(lock);
  if (failed_ || durable_ < covered) {
    *why = why_;
    return false;
  }
  closed_ = true;
  return true;
}

void JournalWriter::Finish() {
  std::unique_lock<std::mutex> lock(mutex_);
  if (background_) {
    closing_ = true;
    work_.notify_all();
    lock.unlock();
    syncer_.join();
    lock.lock();
    background_ = false;
  }
  synced_.wait(lock, [this] { return !syncing_; });
  waiting_.clear();
  waiting_changes_ = 0;
  if (file_ == nullptr) return;
  file_.reset();
  // No change was written after a record that never reached the disk: a
  // journal with none on it recorded nothing.
  if (changes_ == 0 && !failed_ && !closed_) api_->Remove(path_);
}

bool JournalWriter::Unavailable(std::string* why) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unavailable_) *why = why_;
  return unavailable_;
}

bool JournalWriter::Failed(std::string* why) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (failed_) *why = why_;
  return failed_;
}

std::string JournalWriter::path() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return path_;
}

int64_t JournalWriter::changes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return changes_;
}

int64_t JournalWriter::syncs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return syncs_;
}

}  // namespace kestrino
