#ifndef KESTRINO_JOURNAL_JOURNAL_WRITER_H_
#define KESTRINO_JOURNAL_JOURNAL_WRITER_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "journal/journal_format.h"
#include "platform/directory_api.h"
#include "platform/journal_api.h"
#include "swap/change_record.h"

namespace kestrino {

// The run's journal, kept as a write-ahead log: a change is written only
// once its record is on the disk, so that after a power cut the journal
// holds every change made. Records are put on the disk in batches (group
// commit): Record() adds one to the batch waiting, and one write and one
// sync put the whole batch on the disk, for whoever waits first or, with
// SyncInBackground(), for a thread of its own. The changes of the files in
// flight, and of those read ahead of their writes, wait on one sync.
//
// A journal in the state folder is made at the first change, so that a run
// that changes nothing leaves none; a named one at the start. Either is on
// the disk, its header line and its name in its folder, before the first
// change is written. Record() and the waits are called from any thread; the
// rest from the driver's.
class JournalWriter final : public ChangeRecorder {
 public:
  // Records waiting that make the background thread put them on the disk
  // without anybody waiting for them: enough that one sync serves many
  // changes, few enough that it ends long before the files read meanwhile
  // must wait for it.
  static constexpr int kRecordsPerBackgroundSync = 256;

  // REQUIRES: api and directory outlive this.
  JournalWriter(JournalApi* api, DirectoryApi* directory, JournalHeader header);
  ~JournalWriter() override;
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Makes the journal the user named, with its header, and puts both it and
  // its name on the disk. False, with the reason in *why, when it cannot be
  // made (also when a file of that name exists): the run then must change
  // nothing.
  bool CreateNamed(const std::string& path, std::string* why);

  // From the first record on, a thread of the journal's own puts records on
  // the disk once kRecordsPerBackgroundSync wait, or once anybody waits for
  // one, so that the recording thread may go on reading while its changes
  // wait. Where no thread can be started, the first to wait syncs, as
  // without this.
  void SyncInBackground();

  // ChangeRecorder. A ticket of a run whose default journal could not be
  // made is settled at once: the run goes on as it would have without
  // journals (see Unavailable()). Once the journal failed, Record() returns
  // 0 and no ticket not yet on the disk ever will be.
  uint64_t Record(const ChangeRecord& change) override;
  bool WaitUntilDurable(uint64_t ticket) override;
  bool Settled(uint64_t ticket) override;

  // An undo's last line: once every change was recorded and waited for,
  // appends the closing line that says how many changes the undo left for a
  // later try, and puts it on the disk, making the state folder's journal
  // first where none was made yet (an undo that changed nothing still
  // closes). False, with *why, where it could not.
  bool Close(uint64_t left, std::string* why);

  // Ends the run's journal: one whose records never reached the disk is
  // removed. Records that nobody waited for are dropped: no change was
  // written after them.
  void Finish();

  // The default journal could not be made; *why says why.
  bool Unavailable(std::string* why) const;
  // The journal failed after it was made (a write or a sync); *why says
  // why.
  bool Failed(std::string* why) const;
  // The journal's path (empty while none was made), the changes on the
  // disk in it, and the syncs that put them there.
  std::string path() const;
  // The run's identity, as the header gives it.
  const std::string& run() const { return header_.run; }
  int64_t changes() const;
  int64_t syncs() const;

 private:
  // REQUIRES: mutex_ is held.
  bool CreateDefault();
  // Creates the journal of the next free number in the folder.
  // REQUIRES: mutex_ is held.
  bool CreateNext(const std::string& folder);
  // Writes every record waiting and puts them on the disk, with mutex_ let
  // go meanwhile. REQUIRES: lock holds mutex_; nothing is syncing; records
  // wait.
  void SyncWaiting(std::unique_lock<std::mutex>& lock);
  // The background thread.
  void SyncAhead();

  JournalApi* const api_;
  DirectoryApi* const directory_;
  JournalHeader header_;
  std::string cwd_prefix_;

  mutable std::mutex mutex_;
  std::unique_ptr<JournalFile> file_;
  std::string path_;
  bool named_ = false;
  bool unavailable_ = false;
  std::string why_;
  // The records not yet written, and how many changes they hold.
  std::string waiting_;
  int waiting_changes_ = 0;
  // Seals each line as it joins the waiting ones, in their order.
  LineChain chain_;
  bool closed_ = false;
  // Tickets handed out, and those on the disk; read without the lock by
  // Settled().
  uint64_t recorded_ = 0;
  std::atomic<uint64_t> durable_{0};
  std::atomic<bool> failed_{false};
  bool syncing_ = false;
  int waiters_ = 0;
  int64_t changes_ = 0;
  int64_t syncs_ = 0;
  std::condition_variable synced_;
  // The background thread, once asked for and started.
  bool background_wanted_ = false;
  bool background_ = false;
  bool closing_ = false;
  std::condition_variable work_;
  std::thread syncer_;
};

}  // namespace kestrino

#endif  // KESTRINO_JOURNAL_JOURNAL_WRITER_H_
