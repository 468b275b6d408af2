#include "platform/block_file_api.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <vector>

#include "platform/random_access_file_api.h"

namespace kestrino {
namespace {

constexpr uint32_t kFileBlockSize = 64 * 1024;
constexpr uint32_t kFileBlocksPerFile = 4;
// Blocks start on these boundaries, so that a value just before the place a
// read lands on is usually in the same block.
constexpr int64_t kBlockAlignment = 4096;

struct Block {
  std::unique_ptr<uint8_t[]> bytes;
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
  Block blocks[kFileBlocksPerFile];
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
    size_t slot = 0;
    while (slot < open_.size() && open_[slot] != nullptr) ++slot;
    if (slot == open_.size()) open_.emplace_back();
    open_[slot] = std::move(file);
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
        base = files_->Size(file->handle);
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
      if (block == nullptr && wanted >= kFileBlockSize) {
        // Large values skip the blocks: one read straight into place.
        const int32_t n = files_->ReadAt(file->handle, at, out + done, wanted);
        if (n <= 0) {
          failed = n < 0;
          break;
        }
        done += static_cast<uint32_t>(n);
        continue;
      }
      if (block == nullptr) {
        block = Refill(file, at, &failed);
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

  int32_t Close(int32_t descriptor) override {
    OpenFile* file = Find(descriptor);
    if (file == nullptr) return -1;
    const int32_t result = files_->Close(file->handle) == 0 ? 0 : -1;
    open_[static_cast<size_t>(descriptor)].reset();
    return result;
  }

 private:
  OpenFile* Find(int32_t descriptor) {
    if (descriptor < 0 || static_cast<size_t>(descriptor) >= open_.size()) return nullptr;
    return open_[static_cast<size_t>(descriptor)].get();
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

  // Reads the block around offset into the least recently used slot. Null at
  // the end of the file, or with *failed set when the read failed.
  Block* Refill(OpenFile* file, int64_t offset, bool* failed) {
    Block* block = &file->blocks[0];
    for (Block& candidate : file->blocks) {
      if (candidate.last_use < block->last_use) block = &candidate;
    }
    if (block->bytes == nullptr) {
      block->bytes.reset(new (std::nothrow) uint8_t[kFileBlockSize]);
      if (block->bytes == nullptr) {
        *failed = true;
        return nullptr;
      }
    }
    block->length = 0;
    block->start = offset - offset % kBlockAlignment;
    const int32_t n =
        files_->ReadAt(file->handle, block->start, block->bytes.get(), kFileBlockSize);
    if (n < 0) *failed = true;
    if (n <= 0) return nullptr;
    block->length = static_cast<uint32_t>(n);
    block->last_use = ++file->clock;
    return block->Holds(offset) ? block : nullptr;
  }

  RandomAccessFileApi* files_;
  // Indexed by descriptor; a closed descriptor's slot is empty and reused.
  std::vector<std::unique_ptr<OpenFile>> open_;
};

}  // namespace

std::unique_ptr<FileApi> NewBlockFileApi(RandomAccessFileApi* files) {
  return std::unique_ptr<FileApi>(new BlockFileApi(files));
}

FileApi* FileApi::Default() {
  static FileApi* api = NewBlockFileApi(RandomAccessFileApi::Default()).release();
  return api;
}

}  // namespace kestrino
