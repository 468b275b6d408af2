/*
 * Plays a whole platform in memory, with nested classes for files, patches, folders, interrupts,
 * terminal, clock and journals that share one FakePlatform. Its fields stage the faults and delays
 * and record what was done. A stream's reads go from Files through the real block reader to
 * RandomFiles, while patches work on the same FakeFile entries directly; readers, writers and
 * listings draw on one count of open files. The shared state is guarded by the owner's recursive
 * mutex, which callbacks and helpers may take again on the same thread. Staged real sleeps are
 * made without it, and condition waits let go of it, so that other threads can get on.
 */
#include "support/fake_platform.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <string>
#include <thread>
#include <utility>

#include "platform/block_file_api.h"

namespace kestrino {
namespace test {

// The platform part of reading: positioned reads over the in-memory files.
class FakePlatform::RandomFiles final : public RandomAccessFileApi {
 public:
  explicit RandomFiles(FakePlatform* owner) : owner_(owner) {}

  int32_t Open(const char* path, int32_t* handle) override {
    // A slow file keeps only its own reader waiting.
    int delay_us = 0;
    {
      std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
      const auto delay = owner_->open_delays.find(path);
      if (delay != owner_->open_delays.end()) delay_us = delay->second;
      // The fake clock moves on by as much as the thread then really sleeps: a delay of 5000 adds
      // 5000 to clock_us and sleeps 5 ms.
      owner_->clock_us += delay_us;
    }
    if (delay_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    *handle = -1;
    // The open is recorded and its callback run before the file is looked up, so refused opens are
    // in read_opens too, and the callback can still change what this open finds.
    owner_->read_opens.push_back(path);
    owner_->NotifyWaitingOpens();
    if (owner_->on_read_open) owner_->on_read_open(path);
    FakeFile* file = owner_->Find(path);
    if (file == nullptr) return 2;    // no such file
    if (file->unreadable) return 13;  // no permission
    // Shut out by the writer's share mode.
    if (owner_->writers_shut_readers_out && file->writers > 0) return 13;
    // Tried after the other refusals, because it takes a place in the open-file count. Nothing
    // below can fail, so a place taken here belongs to a handle and is given back by Close.
    if (!owner_->TakeOpenFile()) return owner_->limit_error;
    ++file->readers;
    ++owner_->open_descriptors;
    const int32_t fd = next_handle_++;
    open_[fd] = path;
    *handle = fd;
    return 0;
  }

  int32_t ReadAt(int32_t handle, int64_t offset, void* buffer, uint32_t count) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    ++owner_->positioned_reads;
    owner_->largest_positioned_read = std::max(owner_->largest_positioned_read, count);
    auto it = open_.find(handle);
    if (it == open_.end() || offset < 0) return -1;
    const std::vector<uint8_t>& bytes = owner_->Find(it->second)->bytes;
    // An offset at or past the end gives 0 bytes, as at the end of a real file. With 10 bytes,
    // offset 8 and a count of 16 give 2; offset 12 gives -2, raised to 0.
    int64_t n = std::min<int64_t>(count, std::max<int64_t>(0, bytes.size() - offset));
    const int64_t limit = owner_->faults.fail_read_after;
    // The limit counts bytes over all files and handles together, and a negative one is off. With
    // a limit of 100 and 90 delivered, a read of 20 gets 10 bytes and the next one fails; a read
    // of 0 bytes still succeeds.
    if (limit >= 0) {
      if (delivered_ >= limit && count > 0) return -1;
      n = std::min(n, limit - delivered_);
    }
    if (n > 0) std::memcpy(buffer, bytes.data() + offset, static_cast<size_t>(n));
    delivered_ += n;
    owner_->bytes_read += n;
    return static_cast<int32_t>(n);
  }

  int64_t OpenFileLimit() override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    return owner_->reported_open_file_limit;
  }

  // An unreadable file answers 13 too. The code is put down to another open only where writers
  // shut readers out, so elsewhere it stands for a lasting refusal.
  bool MayBeShutOutByAnotherOpen(int32_t error) override {
    return owner_->writers_shut_readers_out && error == 13;
  }

  bool Describe(int32_t handle, FileFacts* facts) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    ++owner_->size_calls;
    auto it = open_.find(handle);
    if (it == open_.end()) return false;
    const FakeFile* file = owner_->Find(it->second);
    // A failing size is told as -1 in facts that are otherwise good, so the identity below can
    // still be used.
    facts->size = owner_->faults.size_fails ? -1 : static_cast<int64_t>(file->bytes.size());
    facts->volume = owner_->volume_number;
    // The entry's address serves as the file number. Map entries do not move, so a file reached by
    // two paths has one identity, and FakeTarget::Identity gives the same one for the writer's
    // side.
    facts->file = reinterpret_cast<uintptr_t>(file);
    return true;
  }

  int32_t Close(int32_t handle) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    auto it = open_.find(handle);
    if (it == open_.end()) return -1;
    // The counts go back and the handle is forgotten even when the close is then reported as
    // failed: the fault changes the answer, not the effect.
    --owner_->Find(it->second)->readers;
    --owner_->open_descriptors;
    --owner_->open_files;
    open_.erase(it);
    return owner_->faults.close_fails ? -1 : 0;
  }

 private:
  FakePlatform* owner_;
  // The path each open handle was opened with. ReadAt, Describe and Close look the file up again
  // by it, so the file has to stay in place while a handle is open.
  std::map<int32_t, std::string> open_;
  // Handles start above the three standard descriptors and are not given out twice, so one used
  // after its close is not found instead of reaching another file.
  int32_t next_handle_ = 3;
  int64_t delivered_ = 0;
};

// The descriptor calls a stream makes: the real block reader over the fake
// files, with each call counted and seeks failing on demand.
class FakePlatform::Files final : public FileApi {
 public:
  Files(FakePlatform* owner, RandomAccessFileApi* files)
      : owner_(owner), blocks_(NewBlockFileApi(files)) {}

  // Takes an open through its staged hindrances in a fixed order: gathering with other opens,
  // waiting for the open of a named file, and then either the block reader's open or a refusal
  // made up here.
  int32_t OpenShared(const char* path, int32_t* descriptor) override {
    GatherOpens();
    std::unique_lock<std::recursive_mutex> lock(owner_->mutex);
    // GatherOpens counted this open in; it is no longer under way for the gathering once it gets
    // here.
    --owner_->opens_under_way;
    const auto waits = owner_->open_waits_for.find(path);
    if (waits != owner_->open_waits_for.end()) {
      // Copied, because the wait lets go of the mutex and the map may change meanwhile. The wait
      // searches the whole record of opens, so an awaited open that came earlier ends it at once.
      const std::string awaited = waits->second;
      WaitFor(&lock, "an open of " + awaited, [this, &awaited] {
        const std::vector<std::string>& opens = owner_->read_opens;
        return std::find(opens.begin(), opens.end(), awaited) != opens.end();
      });
    }
    // Erasing the path uses up its one refusal, so the next open of it goes through to the block
    // reader.
    if (owner_->refused_once.erase(path) == 0) {
      // Let go before the open, because RandomFiles::Open may sleep for a slow file. Still holding
      // the mutex here would keep the other threads waiting as well.
      lock.unlock();
      return blocks_->OpenShared(path, descriptor);
    }
    // RandomFiles is not reached on this way out, so the open is recorded here, and opens that
    // wait for this path are woken by the line below.
    owner_->read_opens.push_back(path);
    *descriptor = -1;
    opened_.notify_all();
    // The refusal is told only after a writer has closed the file, so a caller that tries again at
    // once meets neither that writer nor a second staged refusal. FakeTarget counts the close and
    // wakes this wait.
    WaitFor(&lock, "a writer's close of " + std::string(path),
            [this, path] { return owner_->Find(path)->writers_closed > 0; });
    return 13;
  }

  // Wakes the opens that wait for another open or a writer's close.
  void Notify() { opened_.notify_all(); }
  int32_t Seek(int32_t descriptor, int32_t offset, int32_t origin) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    ++owner_->seek_calls;
    // Calls are counted from 1, the count being raised first: fail_seek_call 1 fails the first
    // seek, and 0 fails none.
    if (owner_->seek_calls == owner_->faults.fail_seek_call) return -1;
    return blocks_->Seek(descriptor, offset, origin);
  }
  int32_t Read(int32_t descriptor, void* buffer, uint32_t count) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    ++owner_->read_calls;
    return blocks_->Read(descriptor, buffer, count);
  }
  int32_t Write(int32_t descriptor, const void* buffer, uint32_t count) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    return blocks_->Write(descriptor, buffer, count);
  }
  void WillRead(int32_t descriptor, uint32_t length) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    ++owner_->read_hints;
    blocks_->WillRead(descriptor, length);
  }
  bool Identify(int32_t descriptor, FileIdentity* identity) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    return blocks_->Identify(descriptor, identity);
  }
  int32_t Close(int32_t descriptor) override { return blocks_->Close(descriptor); }
  bool MayBeShutOutByAnotherOpen(int32_t error) override {
    return blocks_->MayBeShutOutByAnotherOpen(error);
  }
  int64_t OpenFileLimit() override { return blocks_->OpenFileLimit(); }

 private:
  // Holds the first opens until gather_opens of them are under way, then
  // a moment more, in which an open that the run should not make at all
  // would be counted too; from then on no open waits. The wait has no
  // deadline short of kGatherGuard: a run that never brings that many opens
  // fails the test, saying so, instead of passing on a slow machine and
  // failing on a fast one.
  void GatherOpens() {
    std::unique_lock<std::recursive_mutex> lock(owner_->mutex);
    const int under_way = ++owner_->opens_under_way;
    // The peak is kept even when no gathering is asked for, so a test can bound the opens under
    // way without holding them.
    owner_->most_opens_under_way = std::max(owner_->most_opens_under_way, under_way);
    if (owner_->gather_opens == 0) return;
    // With gather_opens 4, three opens wait below and the fourth comes here. Setting gather_opens
    // to 0 then lets all of them go and turns gathering off for later opens.
    if (under_way >= owner_->gather_opens) {
      // A fifth open needs the mutex to be counted in most_opens_under_way, so it is not held
      // during the sleep.
      lock.unlock();
      std::this_thread::sleep_for(kChanceForAnotherOpen);
      lock.lock();
      owner_->gather_opens = 0;
      gathered_.notify_all();
      return;
    }
    const int wanted = owner_->gather_opens;
    if (!gathered_.wait_for(lock, kGatherGuard, [this] { return owner_->gather_opens == 0; })) {
      FakeGuardRanOut("only " + std::to_string(owner_->opens_under_way) + " of " +
                      std::to_string(wanted) + " opens came to be under way at once");
      // Ends the gathering for the other waiting opens too. The run goes on to its end, and the
      // failure is reported once, not by each open that waited.
      owner_->gather_opens = 0;
      gathered_.notify_all();
    }
  }

  // Waits for done() under the lock, failing the test after a guard of
  // minutes with what never came.
  template <typename Done>
  void WaitFor(std::unique_lock<std::recursive_mutex>* lock, const std::string& what, Done done) {
    // A wait gives up one level of a recursive mutex, so the caller must hold it exactly once; a
    // second level would keep out the thread being waited for. After the guard the open goes on as
    // if the event had come.
    if (!opened_.wait_for(*lock, kGatherGuard, done)) FakeGuardRanOut(what + " never came");
  }

  // How long gathered opens wait for the rest: far beyond any run's need, so
  // that only a run that never opens that many files at once meets it.
  static constexpr std::chrono::minutes kGatherGuard{5};
  // How long gathered opens are held once all have come, for an open beyond
  // them to show. Its length decides only how surely such a fault is seen,
  // never whether a sound run passes.
  static constexpr std::chrono::milliseconds kChanceForAnotherOpen{20};

  std::condition_variable_any gathered_;
  std::condition_variable_any opened_;
  FakePlatform* owner_;
  std::unique_ptr<FileApi> blocks_;
};

namespace {

// Whether the file holds the times put back; where not, they are set again
// by name (logged), unless the share keeps none. REQUIRES: owner's mutex
// is held.
PatchTarget::TimesAfterClose KeepTimesByName(FakePlatform* owner, FakeFile* file,
                                             const uint64_t (&put_back)[3], std::string* kept) {
  // The three times are compared as a set. Index 1 is the last access and index 2 the last write;
  // a read through FakeTarget is enough to make index 1 differ.
  if (std::equal(put_back, put_back + 3, file->times)) return PatchTarget::TimesAfterClose::kKept;
  owner->patch_log.push_back("times by name");
  // A share that keeps no times leaves the file as it is, and kept then tells the times the file
  // has, not those that were wanted. In the other two outcomes kept is not touched.
  if (!owner->faults.times_never_kept) {
    std::copy(put_back, put_back + 3, file->times);
    return PatchTarget::TimesAfterClose::kSetAgain;
  }
  *kept =
      "modified " + std::to_string(file->times[2]) + ", accessed " + std::to_string(file->times[1]);
  return PatchTarget::TimesAfterClose::kNotKept;
}

// A writer open on one fake file. Its steps go to patch_log as text, and the bytes it puts in go
// to disk_log. It counts in the file's writers and in the open files from its making until Close
// or its destruction, whichever comes first, and open_ sees to it that both are given back once.
class FakeTarget final : public PatchTarget {
 public:
  // REQUIRES: owner->TakeOpenFile() returned true for it.
  FakeTarget(FakePlatform* owner, FakeFile* file) : owner_(owner), file_(file) { ++file_->writers; }
  // A target dropped without Close gives back what it held but logs no "close", so the log still
  // shows that nobody closed it.
  ~FakeTarget() override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    if (open_) {
      --file_->writers;
      ++file_->writers_closed;
      --owner_->open_files;
      owner_->NotifyWaitingOpens();
    }
  }

  bool SaveTimes() override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    Log("save");
    // On failure saved_ keeps its zeros and saved_valid_ stays false, which is how RestoreTimes
    // can tell that there is nothing to put back.
    if (owner_->faults.save_times_fails || file_->not_owner) return false;
    std::copy(file_->times, file_->times + 3, saved_);
    saved_valid_ = true;
    return true;
  }
  uint32_t ReadAt(uint32_t offset, uint8_t* buffer, uint32_t length) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    Log("read " + std::to_string(length) + " at " + std::to_string(offset));
    const size_t size = file_->bytes.size();
    // Reads past the end give 0 bytes. In a file of 100 bytes, 8 bytes at offset 96 come back as
    // 4, and patch_read_limit can shorten them further.
    const size_t available = offset < size ? size - offset : 0;
    const uint32_t n = static_cast<uint32_t>(
        std::min<size_t>(std::min(length, owner_->faults.patch_read_limit), available));
    if (n > 0) std::copy(file_->bytes.begin() + offset, file_->bytes.begin() + offset + n, buffer);
    // Reading moves the last-access time.
    file_->times[1] += 1;
    return n;
  }
  bool SetPosition(uint32_t offset) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    Log("position " + std::to_string(offset));
    // An offset above 2147483647 is refused as a signed 32-bit seek would refuse it. position_
    // then stays where it was.
    if (owner_->faults.set_position_fails || offset > INT32_MAX) return false;
    position_ = offset;
    return true;
  }
  uint32_t Write(const uint8_t* bytes, uint32_t length) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    Log("write " + std::to_string(length));
    // Runs after the log entry and before the bytes go in, with the mutex held. It may call
    // RequestStop on this thread because the mutex is recursive.
    if (owner_->on_write) owner_->on_write();
    // A short write puts in its first bytes and counts them: length 10 with write_limit 4 writes
    // 4, moves position_ by 4 and returns 4. With a limit of 0 nothing goes in, yet the times
    // below still move.
    const uint32_t n = std::min(length, owner_->faults.write_limit);
    // Writing beyond the end lengthens the file, and a gap before position_ is filled with zeros.
    if (file_->bytes.size() < static_cast<size_t>(position_) + n) {
      file_->bytes.resize(static_cast<size_t>(position_) + n, 0);
    }
    std::copy(bytes, bytes + n, file_->bytes.begin() + position_);
    // Only the bytes that went in are recorded. The journal's appends and syncs go into the same
    // list, so it shows whether a journal reached the disk before the write it describes.
    FakePlatform::DiskEvent written;
    written.kind = FakePlatform::DiskEvent::Kind::kFileWrite;
    written.path = file_->path;
    written.offset = position_;
    written.bytes.assign(bytes, bytes + n);
    owner_->disk_log.push_back(std::move(written));
    position_ += n;
    wrote_ = true;
    // Any write moves the last-write and last-access times.
    file_->times[1] += 1000;
    file_->times[2] += 1000;
    return n;
  }
  bool RestoreTimes() override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    Log("restore");
    // A restore with no good save before it is noted, not refused: the zeros in saved_ go into the
    // file, and the flag lets a test tell.
    if (!saved_valid_) owner_->restored_unread_times = true;
    if (owner_->faults.restore_times_fails) return false;
    std::copy(saved_, saved_ + 3, file_->times);
    return true;
  }
  bool Close() override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    Log("close");
    // Closing twice logs "close" twice but gives the writer and the open file back once.
    if (open_) {
      --file_->writers;
      ++file_->writers_closed;
      --owner_->open_files;
      owner_->NotifyWaitingOpens();
    }
    open_ = false;
    // A share's server that sets the times as the written handle closes,
    // at once or later.
    if (owner_->faults.close_overwrites_times && wrote_) {
      // Zero or more puts the overwrite off. At clock_us 1000 with a delay of 500 it falls due at
      // 1500, and ArriveLateCloses carries it out when it is next called at or after that time. A
      // negative value overwrites at once.
      if (owner_->faults.close_arrives_after_us >= 0) {
        file_->times_overwritten_at_us = owner_->clock_us + owner_->faults.close_arrives_after_us;
      } else {
        file_->times[1] = owner_->journal_clock_us;
        file_->times[2] = owner_->journal_clock_us;
      }
    }
    // The failure is told last, after the file has been given back and its times overwritten, so a
    // caller that sees it holds nothing any more.
    return !owner_->faults.patch_close_fails;
  }
  FileTimes SavedTimes() const override {
    FileTimes times;
    for (int i = 0; i < 3; ++i) times.values[i] = static_cast<int64_t>(saved_[i]);
    return times;
  }
  FileIdentity Identity() const override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    FileIdentity identity;
    identity.volume = owner_->volume_number;
    identity.file = reinterpret_cast<uintptr_t>(file_);
    return identity;
  }
  TimesAfterClose KeepTimesAfterClose(const char*, std::string* kept) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    // Before a late close arrives the times still look right, so looking now would prove nothing.
    // The answer is left to Patches::ConfirmTimes, after the clock has moved on.
    if (owner_->faults.close_arrives_after_us >= 0) return TimesAfterClose::kLookLater;
    return KeepTimesByName(owner_, file_, saved_, kept);
  }

 private:
  void Log(const std::string& what) { owner_->patch_log.push_back(what); }

  FakePlatform* owner_;
  FakeFile* file_;
  uint64_t saved_[3] = {};
  bool saved_valid_ = false;
  bool open_ = true;
  bool wrote_ = false;
  uint32_t position_ = 0;
};

// Matches the whole name, case included, with '*' for any run of characters, even none, and '?'
// for exactly one. For "*.NEF" and "a.NEF", skipping 0 characters fails on 'a' and skipping 1
// leaves ".NEF", which matches. The loop includes the full length so that a closing '*' can take
// the rest.
bool Matches(const std::string& pattern, const std::string& name) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') {
    for (size_t skip = 0; skip <= name.size(); ++skip) {
      if (Matches(pattern.substr(1), name.substr(skip))) return true;
    }
    return false;
  }
  return !name.empty() && (pattern[0] == '?' || pattern[0] == name[0]) &&
         Matches(pattern.substr(1), name.substr(1));
}

}  // namespace

class FakePlatform::Patches final : public PatchApi {
 public:
  explicit Patches(FakePlatform* owner) : owner_(owner) {}
  std::unique_ptr<PatchTarget> Open(const char* path, WriteRefusal* refusal) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    owner_->patch_log.push_back("open");
    FakeFile* file = owner_->Find(path);
    // Runs before the checks below, so a change it makes to the file, such as marking it
    // read-only, decides this very open.
    if (file != nullptr && owner_->on_patch_open) owner_->on_patch_open(file);
    // The first reason that applies is the one told: a missing file, then the staged fault, then
    // read-only, then a reader that still has the file open. A run therefore has to close its own
    // reader before it patches.
    WriteRefusal why = WriteRefusal::kNone;
    if (file == nullptr) {
      why = WriteRefusal::kChangedSinceRead;
    } else if (owner_->faults.patch_open_fails) {
      why = owner_->faults.patch_open_refusal;
    } else if (file->read_only) {
      why = WriteRefusal::kReadOnly;
    } else if (file->readers > 0) {
      why = WriteRefusal::kHeldElsewhere;
    }
    if (why != WriteRefusal::kNone) {
      if (refusal != nullptr) *refusal = why;
      return nullptr;
    }
    // Asked last, because a yes takes a place among the open files. FakeTarget takes that place
    // over and gives it back.
    if (!owner_->TakeOpenFile()) {
      if (refusal != nullptr) *refusal = WriteRefusal::kShortOfResources;
      return nullptr;
    }
    return std::unique_ptr<PatchTarget>(new FakeTarget(owner_, file));
  }

  PatchTarget::TimesAfterClose ConfirmTimes(const char* path, const FileTimes& times,
                                            std::string* kept) override {
    using TimesAfterClose = PatchTarget::TimesAfterClose;
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    // The fake time of each look is recorded, so a test can check how long the caller waited
    // between looks.
    owner_->confirm_times_at_us.push_back(owner_->clock_us);
    // Late closes that are due arrive first, so this look sees the times they left behind and can
    // set the saved ones again.
    owner_->ArriveLateCloses();
    FakeFile* file = owner_->Find(path);
    uint64_t put_back[3];
    for (int i = 0; i < 3; ++i) put_back[i] = static_cast<uint64_t>(times.values[i]);
    if (file == nullptr) {
      *kept = "times that cannot be read";
      return TimesAfterClose::kNotKept;
    }
    return KeepTimesByName(owner_, file, put_back, kept);
  }

  // Asks without opening, so it takes no place among the open files. It leaves readers and the
  // staged open fault out of account, so kNone does not promise that Open succeeds. A file of
  // another owner is told here, while Open lets it through and SaveTimes is what fails.
  WriteRefusal WouldRefuse(const char* path) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    owner_->patch_log.push_back("query");
    const FakeFile* file = owner_->Find(path);
    if (file == nullptr) return WriteRefusal::kChangedSinceRead;
    if (file->read_only) return WriteRefusal::kReadOnly;
    if (file->not_owner) return WriteRefusal::kNotOwner;
    return WriteRefusal::kNone;
  }

 private:
  FakePlatform* owner_;
};

namespace {

// Separates the path at '/' into its components, empty ones included.
std::deque<std::string> Components(const std::string& path) {
  // "/a//b" gives "", "a", "" and "b", and an empty path gives one empty component. Resolve skips
  // the empty ones.
  std::deque<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    // Without a further slash the length comes out far larger than what is left, and substr stops
    // at the end of the path.
    parts.push_back(path.substr(start, slash - start));
    if (slash == std::string::npos) return parts;
    start = slash + 1;
  }
}

std::string AbsoluteFrom(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  // No components are left for the root, which needs its slash written out.
  return path.empty() ? "/" : path;
}

// What is below a folder: its path and a separator.
std::string Below(const std::string& folder) { return folder == "/" ? folder : folder + "/"; }

// With the overload for map entries below, the tree helpers and Entries can walk a set of paths
// and a map keyed by paths with the same code.
const std::string& KeyOf(const std::string& key) { return key; }
template <typename Value>
const std::string& KeyOf(const std::pair<const std::string, Value>& entry) {
  return entry.first;
}

}  // namespace

// Hands out names gathered when the search was made, so later changes to the files do not show in
// it. As a real search holds a descriptor, it counts as one open listing and one open file until
// it is destroyed.
class FakePlatform::FolderSearch final : public DirectorySearch {
 public:
  FolderSearch(FakePlatform* owner, std::vector<std::string> names, std::string error)
      : owner_(owner), names_(std::move(names)), error_(std::move(error)) {
    // Counts without asking for room. The caller must have asked RoomForAnotherFile under the same
    // hold of the mutex, so that no other thread takes the last place in between.
    owner_->CountOpen(1);
  }
  ~FolderSearch() override { owner_->CountOpen(-1); }
  bool Next(std::string* name) override {
    if (next_ == names_.size()) return false;
    *name = names_[next_++];
    return true;
  }
  // The reason shows only after the last name was taken, as with a listing that breaks off: the
  // caller gets the names before the break first.
  std::string error() const override { return next_ == names_.size() ? error_ : std::string(); }

 private:
  FakePlatform* owner_;
  std::vector<std::string> names_;
  std::string error_;
  size_t next_ = 0;
};

// The counterpart of FolderSearch for subfolders: a snapshot too, counted as an open file in the
// same way, with a reason that shows at its end.
class FakePlatform::FolderList final : public FolderListing {
 public:
  FolderList(FakePlatform* owner, std::vector<FolderEntry> entries, std::string error)
      : owner_(owner), entries_(std::move(entries)), error_(std::move(error)) {
    owner_->CountOpen(1);
  }
  ~FolderList() override { owner_->CountOpen(-1); }
  bool Next(FolderEntry* entry) override {
    if (next_ == entries_.size()) return false;
    *entry = entries_[next_++];
    return true;
  }
  std::string error() const override { return next_ == entries_.size() ? error_ : std::string(); }

 private:
  FakePlatform* owner_;
  std::vector<FolderEntry> entries_;
  std::string error_;
  size_t next_ = 0;
};

class FakePlatform::Directories final : public DirectoryApi {
 public:
  explicit Directories(FakePlatform* owner) : owner_(owner) {}

  // Counts a search or listing in progress for as long as it lives, after
  // its delay.
  class InProgress {
   public:
    InProgress(FakePlatform* owner, const std::string& folder) : owner_(owner) {
      int delay_us = 0;
      {
        std::unique_lock<std::recursive_mutex> lock(owner_->mutex);
        // Comes before the listing is counted, so a walk that is being held back is not yet among
        // the listings in progress.
        WaitForAnotherThread(&lock);
        const auto delay = owner_->listing_delays.find(folder);
        if (delay != owner_->listing_delays.end()) delay_us = delay->second;
        owner_->clock_us += delay_us;
        // Counted before the sleep below, so listings whose delays overlap show in the peak.
        owner_->most_listings_in_progress =
            std::max(owner_->most_listings_in_progress, ++owner_->listings_in_progress);
      }
      if (delay_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    }
    ~InProgress() {
      std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
      --owner_->listings_in_progress;
    }
    InProgress(const InProgress&) = delete;
    InProgress& operator=(const InProgress&) = delete;

   private:
    // See FakePlatform::walk_waits_after.
    void WaitForAnotherThread(std::unique_lock<std::recursive_mutex>* lock) {
      Directories* const directories = owner_->directory_api_.get();
      const std::thread::id self = std::this_thread::get_id();
      // The first thread that lists anything is taken for the walk, and stays so for the life of
      // this platform.
      if (directories->walk_thread_ == std::thread::id()) directories->walk_thread_ = self;
      if (self != directories->walk_thread_) {
        ++owner_->listings_beside_the_walk;
        // Stays set, so once a second thread has listed a folder the walk is not held again.
        directories->other_thread_listed_ = true;
        directories->listing_begun_.notify_all();
        return;
      }
      // With walk_waits_after 2, the walk's first two listings pass and the third waits here until
      // another thread has begun one. With 0 or less nothing is counted or held.
      if (owner_->walk_waits_after <= 0 ||
          ++directories->walk_listings_ <= owner_->walk_waits_after) {
        return;
      }
      if (!directories->listing_begun_.wait_for(*lock, std::chrono::minutes(5), [directories] {
            return directories->other_thread_listed_;
          })) {
        FakeGuardRanOut("no folder was read beside the walk");
      }
    }

    FakePlatform* const owner_;
  };

  size_t DirectoryPartLength(const std::string& pattern) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    const size_t slash = pattern.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
  }
  size_t RootLength(const std::string& path) override {
    size_t length = 0;
    while (length < path.size() && path[length] == '/') ++length;
    return length;
  }
  bool IsSeparator(char c) override { return c == '/'; }
  bool CurrentDirectoryPrefix(std::string* prefix) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    if (owner_->faults.no_current_directory) return false;
    *prefix = owner_->current_directory;
    return true;
  }
  std::unique_ptr<DirectorySearch> Search(const std::string& pattern) override {
    const size_t split = DirectoryPartLength(pattern);
    // Dropped on return, so a caller of Search sees null both for a folder that cannot be read and
    // for one without a match. SearchFolder tells them apart.
    FolderError error;
    return SearchFolder(pattern.substr(0, split), pattern.substr(split), &error);
  }
  std::unique_ptr<DirectorySearch> SearchFolder(const std::string& folder,
                                                const std::string& name_pattern,
                                                FolderError* error) override {
    // Made before the mutex is taken, because its making can sleep or wait for another thread,
    // which needs the mutex to get there. It lasts until the search is gathered, not until the
    // names are used up.
    const InProgress reading(owner_, folder);
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    owner_->directory_log.push_back("search " + folder + name_pattern);
    // Runs before the folder is resolved, so a folder the callback removes or adds already counts
    // for this listing. The log entry above is made for failed listings too.
    if (owner_->on_list) owner_->on_list(folder);
    std::string resolved;
    error->reason = owner_->ListingFailure(folder, &resolved, &error->missing);
    if (!error->reason.empty()) return nullptr;
    // The staged shortage goes by the folder as the caller spelled it and is used up by one
    // listing. At the real limit it is not even looked at and stays for later.
    if (!owner_->RoomForAnotherFile() || owner_->short_of_resources_once.erase(folder) != 0) {
      error->reason =
          owner_->limit_error == ENOMEM ? "Cannot allocate memory" : "Too many open files";
      error->short_of_resources = true;
      return nullptr;
    }
    std::vector<std::string> names;
    for (const auto& entry : owner_->Entries(resolved)) {
      // A file can also match by its short name, but the entry's own name is what is returned, and
      // a file that matches by both comes once.
      const auto alias = owner_->short_names.find(Below(resolved) + entry.first);
      if (Matches(name_pattern, entry.first) ||
          (alias != owner_->short_names.end() && Matches(name_pattern, alias->second))) {
        names.push_back(entry.first);
      }
    }
    std::string stopped;
    const auto breaking = owner_->breaking_listings.find(resolved);
    if (breaking != owner_->breaking_listings.end()) {
      // A breaking listing gives at most its first match and then its error, which FolderSearch
      // holds back until that name has been taken.
      if (names.size() > 1) names.resize(1);
      stopped = breaking->second;
    }
    // Null with an empty reason means that nothing matched. A break before the first match still
    // returns a search, because its error would be lost otherwise.
    if (names.empty() && stopped.empty()) return nullptr;
    return std::unique_ptr<DirectorySearch>(new FolderSearch(owner_, std::move(names), stopped));
  }
  std::unique_ptr<FolderListing> ListFolders(const std::string& folder,
                                             FolderError* error) override {
    const InProgress reading(owner_, folder);
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    owner_->directory_log.push_back("list " + folder);
    if (owner_->on_list) owner_->on_list(folder);
    std::string resolved;
    error->reason = owner_->ListingFailure(folder, &resolved, &error->missing);
    if (!error->reason.empty()) return nullptr;
    // The same two shortages as in SearchFolder, and the same staged set: a shortage used up by a
    // listing of this folder is gone for a search of it.
    if (!owner_->RoomForAnotherFile() || owner_->short_of_resources_once.erase(folder) != 0) {
      error->reason =
          owner_->limit_error == ENOMEM ? "Cannot allocate memory" : "Too many open files";
      error->short_of_resources = true;
      return nullptr;
    }
    std::vector<FolderEntry> folders;
    for (const auto& entry : owner_->Entries(resolved)) {
      // Files and links that lead to no folder are left out; a link to a folder stays in and is
      // marked, so the caller can tell it from the folder itself.
      if (entry.second != EntryKind::kFolder && entry.second != EntryKind::kLinkToFolder) continue;
      FolderEntry found;
      found.name = entry.first;
      found.link = entry.second == EntryKind::kLinkToFolder;
      folders.push_back(found);
    }
    std::string stopped;
    const auto breaking = owner_->breaking_listings.find(resolved);
    if (breaking != owner_->breaking_listings.end()) {
      if (folders.size() > 1) folders.resize(1);
      stopped = breaking->second;
    }
    // As in SearchFolder, null without a reason means there were no subfolders, and a listing that
    // broke before the first one is returned to carry its error.
    if (folders.empty() && stopped.empty()) return nullptr;
    return std::unique_ptr<FolderListing>(new FolderList(owner_, std::move(folders), stopped));
  }

 private:
  using EntryKind = FakePlatform::EntryKind;
  FakePlatform* owner_;
  // See FakePlatform::walk_waits_after.
  std::thread::id walk_thread_;
  int walk_listings_ = 0;
  bool other_thread_listed_ = false;
  std::condition_variable_any listing_begun_;
};

class FakePlatform::Interrupts final : public InterruptApi {
 public:
  explicit Interrupts(FakePlatform* owner) : owner_(owner) {}
  // The pointer is kept, not what it points to: RequestStop writes through it until Release, so
  // the request has to live that long.
  void Catch(StopRequest* request) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    ++owner_->catches;
    owner_->stop_request_ = request;
  }
  void Release() override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    ++owner_->releases;
    owner_->stop_request_ = nullptr;
  }
  // Records the code and returns, where a real platform would end the program. The length of
  // terminal_log at this moment lets a test see whether anything was written afterwards.
  void EndAsRequested(int code) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    owner_->ended_with = code;
    owner_->terminal_writes_when_ended = owner_->terminal_log.size();
  }

 private:
  FakePlatform* owner_;
};

class FakePlatform::Terminal final : public TerminalApi {
 public:
  explicit Terminal(FakePlatform* owner) : owner_(owner) {}
  TerminalFacts Facts() override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    ++owner_->terminal_fact_queries;
    return owner_->terminal_facts;
  }
  int Columns() override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    ++owner_->terminal_column_queries;
    return owner_->terminal_columns;
  }
  void ReplaceLine(const std::string& text) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    // The carriage return in front tells a replaced line from those of WriteLines, which share the
    // log.
    owner_->terminal_log.push_back("\r" + text);
  }
  void WriteLines(const std::string& text) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    owner_->terminal_log.push_back(text);
  }
  ConsoleFacts Console() override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    return owner_->console_facts;
  }
  // Returns at once, since nobody is there to press Enter; the recorded prompt shows that the
  // program would have waited.
  void WaitForEnter(const std::string& prompt) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    owner_->enter_prompts.push_back(prompt);
  }

 private:
  FakePlatform* owner_;
};

class FakePlatform::Clock final : public ClockApi {
 public:
  explicit Clock(FakePlatform* owner) : owner_(owner) {}
  int64_t NowMicroseconds() override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    return owner_->clock_us;
  }
  // Moves the clock on at once, as a wait of that long would.
  void SleepMicroseconds(int64_t microseconds) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    // A wait of zero or less leaves the clock alone, so it cannot run backwards. Late closes that
    // are already due arrive below all the same.
    if (microseconds > 0) owner_->clock_us += microseconds;
    owner_->ArriveLateCloses();
  }

 private:
  FakePlatform* owner_;
};

class FakePlatform::Journals final : public JournalApi {
 public:
  explicit Journals(FakePlatform* owner) : owner_(owner) {}

  class File final : public JournalFile {
   public:
    File(FakePlatform* owner, std::string path) : owner_(owner), path_(std::move(path)) {}
    bool Append(const std::string& bytes, std::string* why) override {
      std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
      // A negative value is off. With 2, two appends go in and those after them fail, counted over
      // all journals together; a failed append leaves the journal and the logs untouched.
      if (owner_->journal_appends_before_failure >= 0 &&
          owner_->journal_appends >= owner_->journal_appends_before_failure) {
        *why = "No space left on device";
        return false;
      }
      ++owner_->journal_appends;
      owner_->journal_files[path_] += bytes;
      DiskEvent appended;
      appended.kind = DiskEvent::Kind::kJournalAppend;
      appended.path = path_;
      appended.bytes.assign(bytes.begin(), bytes.end());
      owner_->disk_log.push_back(std::move(appended));
      return true;
    }
    bool Sync(std::string* why) override {
      std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
      // Syncs are counted apart from appends in the same way, so a test can let bytes be appended
      // and then fail to reach the disk.
      if (owner_->journal_syncs_before_failure >= 0 &&
          owner_->journal_syncs >= owner_->journal_syncs_before_failure) {
        *why = "Input/output error";
        return false;
      }
      ++owner_->journal_syncs;
      DiskEvent synced;
      synced.kind = DiskEvent::Kind::kJournalSync;
      synced.path = path_;
      // The whole length at this moment, not that of the last append: what the journal holds up to
      // here is on the disk, and later appends are not until the next sync.
      synced.length = owner_->journal_files[path_].size();
      owner_->disk_log.push_back(std::move(synced));
      return true;
    }

   private:
    FakePlatform* const owner_;
    const std::string path_;
  };

  bool StateFolder(std::string* folder, std::string* why) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    if (owner_->journal_state_folder.empty()) {
      *why = "neither XDG_STATE_HOME nor HOME names a folder";
      return false;
    }
    *folder = owner_->journal_state_folder;
    return true;
  }
  bool MakeFolder(const std::string& folder, std::string* why) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    if (owner_->journal_folder_fails) {
      *why = "Read-only file system";
      return false;
    }
    // Journal folders are kept apart from the folders that hold pictures, so making one does not
    // show in a listing by Directories.
    owner_->journal_folders.insert(folder);
    return true;
  }
  std::unique_ptr<JournalFile> Create(const std::string& path, bool* exists,
                                      std::string* why) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    // Puts an empty journal in the way just before the check below, once. This call then reports
    // that the name exists, and a second try under a free name succeeds.
    if (owner_->journal_create_exists_once) {
      // Another run made a journal of this name since the folder was listed.
      owner_->journal_create_exists_once = false;
      owner_->journal_files[path];
    }
    *exists = owner_->journal_files.count(path) != 0;
    // An existing name is told apart through exists, because the caller can get past it with
    // another name but not past a refused permission. It wins when both apply.
    if (*exists || owner_->journal_create_fails) {
      *why = *exists ? "File exists" : "Permission denied";
      return nullptr;
    }
    owner_->journal_files[path];
    return std::unique_ptr<JournalFile>(new File(owner_, path));
  }
  bool SyncName(const std::string& path, std::string* why) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    if (owner_->journal_name_sync_fails) {
      *why = "Input/output error";
      return false;
    }
    DiskEvent named;
    named.kind = DiskEvent::Kind::kJournalName;
    named.path = path;
    owner_->disk_log.push_back(std::move(named));
    return true;
  }
  // Gives at most limit bytes and still succeeds on a longer journal, with whole telling the two
  // apart: with a limit of 10, a journal of 10 bytes is whole and one of 11 comes back cut.
  bool Read(const std::string& path, size_t limit, std::string* bytes, bool* whole,
            std::string* why) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    auto it = owner_->journal_files.find(path);
    if (it == owner_->journal_files.end()) {
      *why = "No such file or directory";
      return false;
    }
    *whole = it->second.size() <= limit;
    *bytes = it->second.substr(0, limit);
    return true;
  }
  bool List(const std::string& folder, std::vector<std::string>* names) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    names->clear();
    const std::string prefix = folder + "/";
    for (const auto& file : owner_->journal_files) {
      // Only names right below the folder count: for "/s", "/s/a" gives "a", while "/s/x/b" is
      // passed over for its second slash.
      if (file.first.compare(0, prefix.size(), prefix) == 0 &&
          file.first.find('/', prefix.size()) == std::string::npos) {
        names->push_back(file.first.substr(prefix.size()));
      }
    }
    // A folder that was never made still counts as there when a journal lies in it, so a test may
    // place journals without making the folder.
    return owner_->journal_folders.count(folder) != 0 || !names->empty();
  }
  bool Remove(const std::string& path) override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    return owner_->journal_files.erase(path) != 0;
  }
  // A wall clock apart from ClockApi's: SleepMicroseconds does not move it. File times that a late
  // close overwrites are taken from it.
  int64_t NowUtcMicroseconds() override {
    std::lock_guard<std::recursive_mutex> lock(owner_->mutex);
    return owner_->journal_clock_us;
  }
  char Separator() override { return '/'; }

 private:
  FakePlatform* const owner_;
};

// Files builds its block reader on random_files_, so that member has to be initialized first,
// which follows from the order of declaration in the class. The nested classes only store this
// while they are made and do not use it yet.
FakePlatform::FakePlatform()
    : random_files_(new RandomFiles(this)),
      file_api_(new Files(this, random_files_.get())),
      patch_api_(new Patches(this)),
      directory_api_(new Directories(this)),
      interrupt_api_(new Interrupts(this)),
      terminal_api_(new Terminal(this)),
      clock_api_(new Clock(this)) {
  journal_api_.reset(new Journals(this));
}

void FakePlatform::NotifyWaitingOpens() { file_api_->Notify(); }

void FakePlatform::RequestStop(int code) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // The first request wins: a later code does not replace one that is already set. Before Catch
  // and after Release a request is dropped.
  if (stop_request_ != nullptr && *stop_request_ == 0) *stop_request_ = code;
}

FakePlatform::~FakePlatform() = default;

RandomAccessFileApi* FakePlatform::random_access() { return random_files_.get(); }

// The pointers in the result belong to this object, so it has to outlive whatever runs on them.
Platform FakePlatform::platform() {
  return Platform{file_api_.get(),      patch_api_.get(),    directory_api_.get(),
                  interrupt_api_.get(), terminal_api_.get(), journal_api_.get(),
                  clock_api_.get()};
}

FakeFile& FakePlatform::AddFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Adding a path again replaces its bytes and keeps its other marks, such as times and read_only.
  // The reference stays good while other files are added, so a test can go on setting faults
  // through it.
  FakeFile& file = files_[path];
  file.path = path;
  file.bytes = bytes;
  return file;
}

FakeFile* FakePlatform::Find(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // The path as written is tried first, and links and relative parts are followed only when that
  // finds nothing. The pointer outlives this lock, so callers that use the file beside other
  // threads hold the mutex themselves.
  auto it = files_.find(path);
  if (it != files_.end()) return &it->second;
  std::string resolved;
  if (!Resolve(path, &resolved)) return nullptr;
  it = files_.find(resolved);
  return it == files_.end() ? nullptr : &it->second;
}

void FakePlatform::ArriveLateCloses() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  for (auto& entry : files_) {
    FakeFile& file = entry.second;
    if (file.times_overwritten_at_us < 0 || file.times_overwritten_at_us > clock_us) continue;
    // Clears the mark so that a late close arrives once. Times that KeepTimesByName sets again
    // afterwards then stay.
    file.times_overwritten_at_us = -1;
    file.times[1] = journal_clock_us;
    file.times[2] = journal_clock_us;
  }
}

void FakePlatform::AddFolder(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  folders_.insert(path);
}

void FakePlatform::AddLink(const std::string& path, const std::string& target) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // The target is kept as written and need not exist. Resolve reads it from the link's own folder
  // unless it begins with a slash.
  links_[path] = target;
}

namespace {

// Erases the key and every key below it.
template <typename Container>
void EraseTree(Container* container, const std::string& path) {
  container->erase(path);
  const std::string below = Below(path);
  // The keys are sorted, so those below the folder lie in one run that starts here. The slash at
  // the end of below keeps "/ab" when "/a" is erased.
  auto it = container->lower_bound(below);
  while (it != container->end() && KeyOf(*it).compare(0, below.size(), below) == 0) {
    it = container->erase(it);
  }
}

// Whether any key lies below the folder.
template <typename Container>
bool AnyBelow(const Container& container, const std::string& below) {
  const auto it = container.lower_bound(below);
  return it != container.end() && KeyOf(*it).compare(0, below.size(), below) == 0;
}

}  // namespace

void FakePlatform::RemoveFolder(const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  EraseTree(&files_, path);
  EraseTree(&folders_, path);
  // Links elsewhere that lead into the folder stay, and from then on resolve to a path where
  // nothing is.
  EraseTree(&links_, path);
}

// Follows links and removes "." and ".." to give the absolute path by which files_, folders_ and
// the staged faults are looked up. Success does not mean that anything is there: it fails only for
// a relative path without a current directory and for too many links. REQUIRES: the mutex is held
// once the platform is shared between threads.
bool FakePlatform::Resolve(const std::string& path, std::string* resolved, bool* loop) {
  if (loop != nullptr) *loop = false;
  std::string absolute = path;
  if (absolute.empty() || absolute[0] != '/') {
    if (faults.no_current_directory) return false;
    // Joined without a slash between, so current_directory has to end in one.
    absolute = current_directory + absolute;
  }
  std::deque<std::string> pending = Components(absolute);
  std::vector<std::string> parts;
  // Counted over the whole path, not for each component: 40 links are followed, and the next one
  // ends the walk as a loop.
  int links = 0;
  while (!pending.empty()) {
    const std::string part = pending.front();
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Works on the parts already resolved, so ".." after a link leads to the parent of the
      // link's target. At the root it changes nothing.
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
    const auto link = links_.find(AbsoluteFrom(parts));
    if (link == links_.end()) continue;
    // As POSIX gives up: ELOOP.
    if (++links > 40) {
      if (loop != nullptr) *loop = true;
      return false;
    }
    // The link's own name goes and its target takes that place: "/a/l" with the target "../b"
    // leaves "a", then ".." and "b" to walk, and ends at "/b".
    parts.pop_back();
    if (!link->second.empty() && link->second[0] == '/') parts.clear();
    const std::deque<std::string> target = Components(link->second);
    // Put in front of what is left of the path, so the target is walked first and links inside it
    // are followed as well.
    pending.insert(pending.begin(), target.begin(), target.end());
  }
  *resolved = AbsoluteFrom(parts);
  return true;
}

bool FakePlatform::IsFolder(const std::string& resolved) {
  // A folder need not have been added: any file, folder or link below a path makes it one.
  if (resolved == "/" || folders_.count(resolved) != 0) return true;
  const std::string below = Below(resolved);
  return AnyBelow(files_, below) || AnyBelow(folders_, below) || AnyBelow(links_, below);
}

std::map<std::string, FakePlatform::EntryKind> FakePlatform::Entries(const std::string& folder) {
  // A map, so names come out sorted and once each. Emplace keeps the first kind found for a name,
  // and links are collected first, so a link wins over a folder or file of the same name.
  std::map<std::string, EntryKind> entries;
  const std::string below = Below(folder);
  // The names right below the folder, and the first name of every path
  // further down, which is a folder; everything further down is skipped.
  auto collect = [&](const auto& container, auto kind_of) {
    auto it = container.lower_bound(below);
    while (it != container.end() && KeyOf(*it).compare(0, below.size(), below) == 0) {
      const std::string rest = KeyOf(*it).substr(below.size());
      const size_t slash = rest.find('/');
      if (slash == std::string::npos) {
        if (!rest.empty()) entries.emplace(rest, kind_of(KeyOf(*it)));
        ++it;
        continue;
      }
      // Below "/p/", the key "/p/x/1" gives the folder "x", and the search goes on at "/p/x0",
      // past "/p/x/2" and the like. A neighbour such as "/p/x.txt" is not lost, since '.' sorts
      // before '/' and it was met earlier.
      const std::string name = rest.substr(0, slash);
      if (!name.empty()) entries.emplace(name, EntryKind::kFolder);
      // '0' follows '/': past every path below this name.
      it = container.lower_bound(below + name + "0");
    }
  };
  collect(links_, [this](const std::string& link) {
    std::string target;
    // A link in a loop and one whose target is missing are both kOtherLink, so neither is listed
    // as a folder.
    if (!Resolve(link, &target)) return EntryKind::kOtherLink;
    return IsFolder(target) ? EntryKind::kLinkToFolder : EntryKind::kOtherLink;
  });
  collect(folders_, [](const std::string&) { return EntryKind::kFolder; });
  collect(files_, [](const std::string&) { return EntryKind::kFile; });
  return entries;
}

std::string FakePlatform::ListingFailure(const std::string& folder, std::string* resolved,
                                         bool* missing) {
  *missing = false;
  bool loop = false;
  // The current directory is there to be listed even when it cannot be
  // asked for.
  if (!Resolve(folder.empty() ? current_directory : folder, resolved, &loop)) {
    if (loop) return "Too many levels of symbolic links";
    *missing = true;
    return "No such file or directory";
  }
  const auto locked = unlistable.find(*resolved);
  // Goes by the resolved path and comes before the check that the folder exists. missing stays
  // false, so the caller sees a folder that is there but cannot be read.
  if (locked != unlistable.end()) return locked->second;
  if (!IsFolder(*resolved)) {
    *missing = true;
    // A file at the path counts as a missing folder as well; only the text tells the two apart.
    return files_.count(*resolved) != 0 ? "Not a directory" : "No such file or directory";
  }
  return std::string();
}

void FakePlatform::CountOpen(int change) {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // A listing counts twice, as a listing and as an open file, because it uses up the same limit as
  // readers and writers. Taking one off leaves the peaks as they were.
  open_listings += change;
  most_open_listings = std::max(most_open_listings, open_listings);
  open_files += change;
  most_open_files = std::max(most_open_files, open_files);
}

bool FakePlatform::RoomForAnotherFile() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // A limit of zero or less means none. This only looks and takes nothing: the listing takes its
  // place through CountOpen when it is made.
  return open_file_limit <= 0 || open_files < open_file_limit;
}

bool FakePlatform::TakeOpenFile() {
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // The check and the count are made under one lock, so two threads cannot both take the last
  // place. RandomFiles::Close and FakeTarget give places back.
  if (open_file_limit > 0 && open_files >= open_file_limit) return false;
  most_open_files = std::max(most_open_files, ++open_files);
  return true;
}

}  // namespace test
}  // namespace kestrino
