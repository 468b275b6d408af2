#include "journal/journal_writer.h"

#include <system_error>
#include <utility>
#include <vector>

#include "journal/journal_folder.h"

namespace kestrino {

JournalWriter::JournalWriter(JournalApi* api, DirectoryApi* directory, JournalHeader header)
    : api_(api), directory_(directory), header_(std::move(header)) {
  if (!directory_->CurrentDirectoryPrefix(&cwd_prefix_)) cwd_prefix_.clear();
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
  if (!file_->Append(JournalHeaderLine(header_), why) || !file_->Sync(why) ||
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
  const std::string prefix = folder + api_->Separator();
  for (int attempt = 0; attempt < 100 && file_ == nullptr; ++attempt) {
    bool exists;
    const std::string path = prefix + JournalName(header_.started_us, attempt);
    file_ = api_->Create(path, &exists, &why_);
    if (file_ != nullptr) path_ = path;
    if (file_ == nullptr && !exists) {
      why_ = "cannot create a journal in '" + folder + "': " + why_;
      return false;
    }
  }
  if (file_ == nullptr) return false;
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
  std::vector<std::string> names;
  if (api_->List(folder, &names)) {
    const std::string own = path_.substr(prefix.size());
    for (const std::string& name : JournalsToPrune(names, api_->NowUtcMicroseconds())) {
      if (name != own) api_->Remove(prefix + name);
    }
  }
  // The header goes to the disk with the first change, in the same sync.
  waiting_ = JournalHeaderLine(header_);
  return true;
}

uint64_t JournalWriter::Record(const ChangeRecord& change) {
  // Made before the lock is taken: the threads in flight compose their
  // lines side by side.
  static const std::string kNoPrefix;
  const std::string line =
      JournalChangeLine(change, directory_->RootLength(change.path) == 0 ? cwd_prefix_ : kNoPrefix);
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
  waiting_ += line;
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
  if (changes_ == 0 && !failed_) api_->Remove(path_);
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
