// Reads arbitrary bytes as a TIFF file: the header, the first directory with
// the chain after it, and lookups. The bytes stay in memory behind a FileApi
// of this file's own, so no disk I/O happens per input.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file_api.h"
#include "tiff/byte_stream.h"
#include "tiff/ifd.h"
#include "tiff/ifd_entry.h"
#include "tiff/read_limits.h"
#include "tiff/tiff_header.h"

namespace {

constexpr int32_t kDescriptor = 3;
constexpr char kPath[] = "input.nef";

// A file of the given bytes behind the descriptor calls, with the platform's
// seek rules: offsets past the end are fine, negative ones and ones beyond
// 31 bits fail and leave the offset where it was.
class MemoryFileApi final : public kestrino::FileApi {
 public:
  MemoryFileApi(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  int32_t OpenShared(const char* path, int32_t* descriptor) override {
    if (std::strcmp(path, kPath) != 0 || open_) {
      *descriptor = -1;
      return 2;
    }
    open_ = true;
    offset_ = 0;
    *descriptor = kDescriptor;
    return 0;
  }

  int32_t Seek(int32_t descriptor, int32_t offset, int32_t origin) override {
    if (!Valid(descriptor)) return -1;
    int64_t base;
    switch (origin) {
      case 0:
        base = 0;
        break;
      case 1:
        base = offset_;
        break;
      case 2:
        base = static_cast<int64_t>(size_);
        break;
      default:
        return -1;
    }
    const int64_t target = base + offset;
    if (target < 0 || target > INT32_MAX) return -1;
    offset_ = target;
    return static_cast<int32_t>(target);
  }

  int32_t Read(int32_t descriptor, void* buffer, uint32_t count) override {
    if (!Valid(descriptor)) return -1;
    if (offset_ >= static_cast<int64_t>(size_)) return 0;
    const size_t left = size_ - static_cast<size_t>(offset_);
    const size_t n = count < left ? count : left;
    std::memcpy(buffer, data_ + offset_, n);
    offset_ += static_cast<int64_t>(n);
    return static_cast<int32_t>(n);
  }

  int32_t Write(int32_t, const void*, uint32_t) override { return -1; }

  int32_t Close(int32_t descriptor) override {
    if (!Valid(descriptor)) return -1;
    open_ = false;
    return 0;
  }

  bool open() const { return open_; }

 private:
  bool Valid(int32_t descriptor) const { return open_ && descriptor == kDescriptor; }

  const uint8_t* data_;
  size_t size_;
  bool open_ = false;
  int64_t offset_ = 0;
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
    if (++directories > kestrino::ReadLimits::kMaxDirectories) std::abort();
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
  MemoryFileApi api(data, size);
  {
    kestrino::FileStream stream(&api);
    stream.open(kPath);
    stream.seek(0, 0);
    stream.swapBytes = 1;
    kestrino::TiffHeader header(stream, stream.position - stream.baseOffset);
    if (header.status != 0 && header.firstIfdOffset != 0xFFFFFFFF) std::abort();
    kestrino::Ifd first(stream, static_cast<uint32_t>(header.headerOffset), header.firstIfdOffset);
    Check(first);
    kestrino::IfdEntry* model = first.findEntry(272);
    if (model != nullptr) Checksum(*model);
  }
  // The stream closes its file when it goes.
  if (api.open()) std::abort();
  return 0;
}
