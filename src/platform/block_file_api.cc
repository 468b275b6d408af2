#include "platform/block_file_api.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "platform/random_access_file_api.h"

namespace kestrino {
namespace {

// How much one positioned read fetches. The aim is that a file costs the
// pages its structure lies in and no more, in as few reads as that allows:
//
// - Every fetch starts and ends on a page boundary, so that it costs the
//   device whole pages and a value just before the place a read lands on
//   is usually fetched with it. The first read of a file, the header's, is
//   one page: a camera's header, first directory and model string lie in
//   its first few hundred bytes, and every further byte of a cold file is a
//   device read that nobody looks at.
// - When the reader has said how much it is about to read (WillRead: a
//   directory's entry table, say), a miss inside that span fetches all of
//   the span that lies ahead, so a table costs one read whatever its length.
//   The largest table, 65,535 entries with the count and the next offset,
//   is 786,426 bytes: kMaxFetch holds it with room for alignment.
// - Outside such a span, a miss right behind the previous fetch is a
//   sequential read through something the reader did not announce: each
//   such miss fetches twice as much as the one before (a page, two, four,
//   ... up to kMaxFetch), so a long walk costs a logarithmic number of small
//   reads and then one read per MiB instead of one per page; at 1 MiB a
//   read's fixed cost is small against the bytes it moves, and four such
//   blocks are still little memory. Any other miss starts over at one page.
// - A read of kDirectRead bytes or more that misses goes straight into the
//   caller's buffer: a large value is copied once, and its bytes would only
//   push the structure out of the blocks.
//
// Memory stays bounded: kBlocksPerFile blocks of at most kMaxFetch bytes
// each, held only while the file is open.
constexpr uint32_t kPageSize = 4096;
constexpr uint32_t kMaxFetch = 1u << 20;
constexpr uint32_t kDirectRead = 64 * 1024;
constexpr uint32_t kBlocksPerFile = 4;

int64_t PageStart(int64_t offset) { return offset - offset % kPageSize; }
int64_t PageEnd(int64_t offset) { return PageStart(offset + kPageSize - 1); }

struct Block {
  std::unique_ptr<uint8_t[]> bytes;
  uint32_t capacity = 0;
  int64_t start = 0;
  uint32_t length = 0;  // bytes that the positioned read delivered
  uint64_t last_use = 0;

  bool Holds(int64_t offset) const {
    return length > 0 && offset >= start && offset < start + length;
  }
};

struct OpenFile {
  int32_t handle = -1;
  int64_t offset = 0;  // the file pointer
  uint64_t clock = 0;  // orders the blocks' uses
  // The span the reader said it is about to read: [hint_start, hint_end).
  int64_t hint_start = 0;
  int64_t hint_end = 0;
  // The previous fetch, which decides whether a miss is sequential.
  int64_t fetch_end = -1;
  uint32_t fetch_size = 0;
  // The file's length and identity, learned at most once per open: one
  // status query serves both the seeks from the end and the identity.
  bool described = false;
  bool describe_failed = false;
  FileFacts facts;
  Block blocks[kBlocksPerFile];
};

class BlockFileApi final : public FileApi {
 public:
  explicit BlockFileApi(RandomAccessFileApi* files) : files_(files) {}

  ~BlockFileApi() override {
    for (std::unique_ptr<OpenFile>& file : open_) {
      if (file != nullptr) files_->Close(file->handle);
    }
  }

  int32_t OpenShared(const char* path, int32_t* descriptor) override {
    *descriptor = -1;
    std::unique_ptr<OpenFile> file(new (std::nothrow) OpenFile);
    if (file == nullptr) return ENOMEM;
    const int32_t error = files_->Open(path, &file->handle);
    if (error != 0) return error;
    std::lock_guard<std::mutex> lock(mutex_);
    size_t slot = 0;
    while (slot < kMaxOpenFiles && open_[slot] != nullptr) ++slot;
    if (slot == kMaxOpenFiles) {
      files_->Close(file->handle);
      return EMFILE;
    }
    open_[slot] = std::move(file);
    view_[slot].store(open_[slot].get(), std::memory_order_release);
    *descriptor = static_cast<int32_t>(slot);
    return 0;
  }

  int32_t Seek(int32_t descriptor, int32_t offset, int32_t origin) override {
    OpenFile* file = Find(descriptor);
    if (file == nullptr) return -1;
    int64_t base;
    switch (origin) {
      case 0:
        base = 0;
        break;
      case 1:
        base = file->offset;
        break;
      case 2:
        base = Describe(file) ? file->facts.size : -1;
        if (base < 0) return -1;
        break;
      default:
        return -1;
    }
    const int64_t target = base + offset;
    if (target < 0 || target > INT32_MAX) return -1;
    file->offset = target;
    return static_cast<int32_t>(target);
  }

  int32_t Read(int32_t descriptor, void* buffer, uint32_t count) override {
    OpenFile* file = Find(descriptor);
    if (file == nullptr) return -1;
    if (count > INT32_MAX) count = INT32_MAX;
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t done = 0;
    bool failed = false;
    while (done < count) {
      const int64_t at = file->offset + done;
      const uint32_t wanted = count - done;
      Block* block = Holding(file, at);
      if (block == nullptr && wanted >= kDirectRead) {
        const int32_t n = files_->ReadAt(file->handle, at, out + done, wanted);
        if (n <= 0) {
          failed = n < 0;
          break;
        }
        done += static_cast<uint32_t>(n);
        continue;
      }
      if (block == nullptr) {
        block = Refill(file, at, wanted, &failed);
        // The end of the file, or a read that failed.
        if (block == nullptr) break;
      }
      const int64_t in_block = block->start + block->length - at;
      const uint32_t n = wanted < in_block ? wanted : static_cast<uint32_t>(in_block);
      std::memcpy(out + done, block->bytes.get() + (at - block->start), n);
      done += n;
    }
    file->offset += done;
    if (done == 0 && failed) return -1;
    return static_cast<int32_t>(done);
  }

  int32_t Write(int32_t, const void*, uint32_t) override { return -1; }

  void WillRead(int32_t descriptor, uint32_t length) override {
    OpenFile* file = Find(descriptor);
    if (file == nullptr) return;
    file->hint_start = file->offset;
    file->hint_end = file->offset + length;
  }

  bool Identify(int32_t descriptor, FileIdentity* identity) override {
    OpenFile* file = Find(descriptor);
    if (file == nullptr || !Describe(file)) return false;
    identity->volume = file->facts.volume;
    identity->file = file->facts.file;
    return true;
  }

  bool MayBeShutOutByAnotherOpen(int32_t error) override {
    return files_->MayBeShutOutByAnotherOpen(error);
  }

  int64_t OpenFileLimit() override { return files_->OpenFileLimit(); }

  int32_t Close(int32_t descriptor) override {
    OpenFile* file = Find(descriptor);
    if (file == nullptr) return -1;
    const int32_t result = files_->Close(file->handle) == 0 ? 0 : -1;
    std::lock_guard<std::mutex> lock(mutex_);
    view_[static_cast<size_t>(descriptor)].store(nullptr, std::memory_order_release);
    open_[static_cast<size_t>(descriptor)].reset();
    return result;
  }

 private:
  // Files read side by side each have their own descriptor, used by one
  // thread at a time; only the table of descriptors is shared. Every seek
  // and read looks a descriptor up (a big-endian table is read a byte at a
  // time, millions of calls for the largest chains), so the look-up takes
  // no lock: it reads the slot's published pointer.
  OpenFile* Find(int32_t descriptor) {
    if (descriptor < 0 || static_cast<size_t>(descriptor) >= kMaxOpenFiles) return nullptr;
    return view_[static_cast<size_t>(descriptor)].load(std::memory_order_acquire);
  }

  bool Describe(OpenFile* file) {
    if (!file->described && !file->describe_failed) {
      file->described = files_->Describe(file->handle, &file->facts);
      file->describe_failed = !file->described;
    }
    return file->described;
  }

  static Block* Holding(OpenFile* file, int64_t offset) {
    for (Block& block : file->blocks) {
      if (block.Holds(offset)) {
        block.last_use = ++file->clock;
        return &block;
      }
    }
    return nullptr;
  }

  // The byte range [*start, *end) that a miss at offset, for a read of
  // wanted bytes, fetches (see the sizes above).
  static void FetchRange(const OpenFile& file, int64_t offset, uint32_t wanted, int64_t* start,
                         int64_t* end) {
    *start = PageStart(offset);
    int64_t until = offset + wanted;
    if (offset >= file.hint_start && offset < file.hint_end) {
      // The reader said what it reads next: that, and no more.
      if (file.hint_end > until) until = file.hint_end;
    } else if (file.fetch_end >= 0 && offset >= file.fetch_end &&
               offset < file.fetch_end + file.fetch_size) {
      const int64_t grown = *start + 2 * static_cast<int64_t>(file.fetch_size);
      if (grown > until) until = grown;
    }
    int64_t length = PageEnd(until) - *start;
    if (length > kMaxFetch) length = kMaxFetch;
    *end = *start + length;
  }

  // Fetches the range around offset into the least recently used block.
  // Null at the end of the file, or with *failed set when the read failed.
  Block* Refill(OpenFile* file, int64_t offset, uint32_t wanted, bool* failed) {
    Block* block = &file->blocks[0];
    for (Block& candidate : file->blocks) {
      if (candidate.last_use < block->last_use) block = &candidate;
    }
    int64_t start, end;
    FetchRange(*file, offset, wanted, &start, &end);
    const uint32_t size = static_cast<uint32_t>(end - start);
    block->length = 0;
    if (block->capacity < size) {
      block->bytes.reset(new (std::nothrow) uint8_t[size]);
      block->capacity = block->bytes == nullptr ? 0 : size;
      if (block->bytes == nullptr) {
        *failed = true;
        return nullptr;
      }
    }
    block->start = start;
    const int32_t n = files_->ReadAt(file->handle, start, block->bytes.get(), size);
    if (n < 0) *failed = true;
    if (n <= 0) return nullptr;
    block->length = static_cast<uint32_t>(n);
    block->last_use = ++file->clock;
    file->fetch_end = end;
    file->fetch_size = size;
    return block->Holds(offset) ? block : nullptr;
  }

  // Files open at once: far more than the jobs a run may have, each of which
  // holds one.
  static constexpr size_t kMaxOpenFiles = 1024;

  RandomAccessFileApi* files_;
  // Guards the slots' owners; taken to open and close only.
  std::mutex mutex_;
  // Indexed by descriptor; a closed descriptor's slot is empty and reused.
  std::unique_ptr<OpenFile> open_[kMaxOpenFiles];
  // The same files, for look-ups without the lock.
  std::atomic<OpenFile*> view_[kMaxOpenFiles] = {};
};

}  // namespace

bool IsShortOfResources(int32_t error) {
  // The C runtime's numbers on every platform: the block reader's own ones
  // below, and those of the descriptor calls beneath it.
  return error == EMFILE || error == ENFILE || error == ENOMEM;
}

std::unique_ptr<FileApi> NewBlockFileApi(RandomAccessFileApi* files) {
  return std::unique_ptr<FileApi>(new BlockFileApi(files));
}

FileApi* FileApi::Default() {
  static FileApi* api = NewBlockFileApi(RandomAccessFileApi::Default()).release();
  return api;
}

}  // namespace kestrino
