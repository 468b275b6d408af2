/*
 * Holds a dry run's foretold changes in a multimap under one mutex and lays them over bytes read
 * later.
 */
#include "swap/dry_run_ledger.h"

#include <algorithm>

namespace kestrino {

void DryRunLedger::Record(const FileIdentity& file, uint32_t offset, const uint8_t* bytes) {
  Change change;
  change.offset = offset;
  std::copy(bytes, bytes + kLength, change.bytes);
  std::lock_guard<std::mutex> lock(mutex_);
  // Equal keys keep their insertion order, which Overlay relies on to let the later change win.
  changes_.emplace(Key(file.volume, file.file), change);
}

bool DryRunLedger::Overlay(const FileIdentity& file, uint32_t offset, uint8_t* bytes,
                           uint32_t length) const {
  std::lock_guard<std::mutex> lock(mutex_);
  bool any = false;
  // In the order recorded: a later change of the same bytes wins.
  const auto range = changes_.equal_range(Key(file.volume, file.file));
  for (auto it = range.first; it != range.second; ++it) {
    const Change& change = it->second;
    for (uint32_t i = 0; i < kLength; ++i) {
      // In 64 bits the sum cannot wrap near 2^32. A change at 107 over 11 bytes read at 100 fills
      // bytes[7] to bytes[9].
      const uint64_t at = static_cast<uint64_t>(change.offset) + i;
      if (at >= offset && at < static_cast<uint64_t>(offset) + length) {
        bytes[at - offset] = change.bytes[i];
        any = true;
      }
    }
  }
  return any;
}

}  // namespace kestrino
