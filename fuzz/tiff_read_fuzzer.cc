// Reads arbitrary bytes as a TIFF file, as the per-file procedure reads it:
// the header, the first directory with the chain after it, and lookups. The
// bytes stay in memory behind positioned reads of this file's own, under the
// real block reader, so no disk I/O happens per input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/block_file_api.h"
#include "platform/file_api.h"
#include "platform/random_access_file_api.h"
#include "tiff/byte_stream.h"
#include "tiff/chain_context.h"
#include "tiff/ifd.h"
#include "tiff/ifd_entry.h"
#include "tiff/tiff_header.h"

namespace {

constexpr char kPath[] = "input.nef";

// A file of the given bytes behind the platform's positioned reads; the
// block reader on top of it is part of what is fuzzed.
class MemoryFiles final : public kestrino::RandomAccessFileApi {
 public:
  MemoryFiles(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  int32_t Open(const char* path, int32_t* handle) override {
    if (std::strcmp(path, kPath) != 0 || open_) {
      *handle = -1;
      return 2;
    }
    open_ = true;
    *handle = kHandle;
    return 0;
  }

  int32_t ReadAt(int32_t handle, int64_t offset, void* buffer, uint32_t count) override {
    if (!Valid(handle) || offset < 0) return -1;
    if (offset >= static_cast<int64_t>(size_)) return 0;
    const size_t left = size_ - static_cast<size_t>(offset);
    const size_t n = count < left ? count : left;
    std::memcpy(buffer, data_ + offset, n);
    return static_cast<int32_t>(n);
  }

  bool Describe(int32_t handle, kestrino::FileFacts* facts) override {
    if (!Valid(handle)) return false;
    facts->size = static_cast<int64_t>(size_);
    facts->volume = 1;
    facts->file = 1;
    return true;
  }

  int32_t Close(int32_t handle) override {
    if (!Valid(handle)) return -1;
    open_ = false;
    return 0;
  }

  bool MayBeShutOutByAnotherOpen(int32_t) override { return false; }

  bool open() const { return open_; }

 private:
  static constexpr int32_t kHandle = 3;
  bool Valid(int32_t handle) const { return open_ && handle == kHandle; }

  const uint8_t* data_;
  size_t size_;
  bool open_ = false;
};

// Touches every byte a lookup's caller may read, so that the sanitizers see
// any claim of more bytes than the entry holds.
uint32_t Checksum(const kestrino::IfdEntry& entry) {
  uint32_t sum = 0;
  const uint32_t bytes = entry.loadedBytes();
  if (entry.ownsValue()) {
    if (bytes > entry.valueSize()) std::abort();
  } else if (entry.data != reinterpret_cast<const uint8_t*>(&entry.valueOffset) || bytes != 4) {
    std::abort();
  }
  for (uint32_t i = 0; i < bytes; ++i) sum = sum * 31 + entry.data[i];
  return sum;
}

void Check(const kestrino::Ifd& first) {
  static const uint16_t kTags[] = {0, 0xA1, 254, 272, 330, 531, 0x0E09, 34665, 0xC4A5, 0xFFFF};
  uint32_t directories = 0;
  volatile uint32_t sink = 0;
  for (const kestrino::Ifd* ifd = &first; ifd != nullptr; ifd = ifd->next.get()) {
    if (++directories > kestrino::ChainContext::kMaxDirectories) std::abort();
    if (ifd->entryCount > 0 && ifd->entries == nullptr) std::abort();
    // A failure anywhere down the chain reaches every directory before it.
    if (ifd->next != nullptr && ifd->status != ifd->next->status) std::abort();
    for (uint16_t i = 0; i < ifd->entryCount; ++i) sink = sink + Checksum(ifd->entries[i]);
    for (uint16_t tag : kTags) {
      const int index = ifd->indexOfTag(tag);
      if (index < -1 || index >= static_cast<int>(ifd->entryCount)) std::abort();
      if (index >= 0 && ifd->entries[index].tag != tag) std::abort();
      for (int i = 0; i < index; ++i) {
        if (ifd->entries[i].tag == tag) std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The warning lines are part of the behaviour, not of the check.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MemoryFiles files(data, size);
  {
    std::unique_ptr<kestrino::FileApi> api = kestrino::NewBlockFileApi(&files);
    kestrino::FileStream stream(api.get());
    stream.open(kPath);
    stream.seek(0, 0);
    stream.swapBytes = 1;
    kestrino::TiffHeader header(stream, stream.position - stream.baseOffset);
    if (header.status != 0 && header.firstIfdOffset != 0xFFFFFFFF) std::abort();
    kestrino::Ifd first(stream, static_cast<uint32_t>(header.headerOffset), header.firstIfdOffset,
                        272, 11);
    Check(first);
    kestrino::IfdEntry* model = first.findEntry(272);
    if (model != nullptr) Checksum(*model);
  }
  // The stream closes its file when it goes.
  if (files.open()) std::abort();
  return 0;
}
