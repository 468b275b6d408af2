/*
 * Keeps the running state of one chain: visited offsets, remaining budgets, the current keeping
 * mode and the file's end. BeginDirectory sets the mode that KeptBytes then answers from, so it
 * must run before the directory's entries are read and after a KeepNoValues probe, whose mode it
 * replaces. Budgets only shrink; releasing a value gives nothing back.
 */
#include "tiff/chain_context.h"

#include "tiff/byte_stream.h"

namespace kestrino {

ChainContext::ChainContext(Report* report)
    : report_(report),
      policy_(Keeping::kAll),
      kept_tag_(0),
      kept_bytes_(kWholeValue),
      keeping_(Keeping::kAll) {}

ChainContext::ChainContext(uint16_t keptTag, uint32_t keptBytes, Report* report)
    : report_(report),
      policy_(Keeping::kFirstOfTag),
      kept_tag_(keptTag),
      kept_bytes_(keptBytes),
      keeping_(Keeping::kFirstOfTag) {}

bool ChainContext::AdmitDirectory(uint32_t ifdOffset) {
  if (directory_count_ == kMaxDirectories) return false;
  for (uint32_t i = 0; i < directory_count_; ++i) {
    if (directories_[i] == ifdOffset) return false;
  }
  directories_[directory_count_++] = ifdOffset;
  return true;
}

bool ChainContext::BeginDirectory(bool first, uint32_t count) {
  if (first) {
    keeping_ = policy_;
    return true;
  }
  // The first directory is not charged. With 100 entries left, a directory of 120 is dropped at no
  // cost, and a later one of 80 still fits.
  if (policy_ == Keeping::kAll && count <= kept_entries_left_) {
    kept_entries_left_ -= count;
    keeping_ = Keeping::kAll;
    return true;
  }
  keeping_ = Keeping::kNothing;
  return false;
}

uint32_t ChainContext::KeptBytes(uint16_t tag) {
  switch (keeping_) {
    case Keeping::kAll:
      return kWholeValue;
    case Keeping::kFirstOfTag:
      if (tag != kept_tag_ || kept_tag_seen_) return 0;
      // Asking uses up the single match, so a second call for the same entry would get 0.
      kept_tag_seen_ = true;
      return kept_bytes_;
    case Keeping::kNothing:
      break;
  }
  return 0;
}

bool ChainContext::TakeValueBytes(uint32_t size) {
  if (size > value_bytes_left_) return false;
  value_bytes_left_ -= size;
  return true;
}

uint32_t ChainContext::BytesAvailable(ByteStream& stream, uint32_t absoluteOffset) {
  if (!end_known_) {
    // Set before the seek so that a failure is remembered too, not retried for each value.
    end_known_ = true;
    // Origin 2 adds no base offset: the result is the absolute end.
    end_ = stream.seek(0, 2);
  }
  if (end_ < 0) return 0xFFFFFFFF;
  const uint32_t end = static_cast<uint32_t>(end_);
  return absoluteOffset >= end ? 0 : end - absoluteOffset;
}

}  // namespace kestrino
