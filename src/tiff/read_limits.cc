/*
 * Counts down what one chain may still use, and remembers its directory offsets and the file's
 * end. A refused request leaves every counter as it was.
 */
#include "tiff/read_limits.h"

#include "tiff/byte_stream.h"

namespace kestrino {

bool ReadLimits::AdmitDirectory(uint32_t ifdOffset) {
  if (directory_count_ == kMaxDirectories) return false;
  for (uint32_t i = 0; i < directory_count_; ++i) {
    // Ends cycles: in a chain A, B, A the second A is refused.
    if (directories_[i] == ifdOffset) return false;
  }
  directories_[directory_count_++] = ifdOffset;
  return true;
}

bool ReadLimits::TakeEntries(uint32_t count) {
  if (count > entries_left_) return false;
  entries_left_ -= count;
  return true;
}

bool ReadLimits::TakeEntryRead() {
  if (entry_reads_left_ == 0) return false;
  --entry_reads_left_;
  return true;
}

bool ReadLimits::TakeValueBytes(uint32_t size, uint32_t byteReads) {
  // Both budgets are tested before either is charged, which also keeps the unsigned subtractions
  // from wrapping.
  if (size > value_bytes_left_ || byteReads > byte_reads_left_) return false;
  value_bytes_left_ -= size;
  byte_reads_left_ -= byteReads;
  return true;
}

uint32_t ReadLimits::BytesAvailable(ByteStream& stream, uint32_t absoluteOffset) {
  if (!end_known_) {
    end_known_ = true;
    // Origin 2 adds no base offset: the result is the absolute end.
    end_ = stream.seek(0, 2);
  }
  if (end_ < 0) return 0xFFFFFFFF;
  const uint32_t end = static_cast<uint32_t>(end_);
  // With an end of 1000, offset 996 gives 4 and offset 1004 gives 0 instead of a wrapped
  // difference.
  return absoluteOffset >= end ? 0 : end - absoluteOffset;
}

}  // namespace kestrino
