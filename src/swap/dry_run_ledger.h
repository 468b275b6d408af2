#ifndef KESTRINO_SWAP_DRY_RUN_LEDGER_H_
#define KESTRINO_SWAP_DRY_RUN_LEDGER_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "platform/file_api.h"

namespace kestrino {

// The changes a dry run would have written, by file, so that a later name of
// a file (a hard link, a symbolic link and its target) reads as the real run
// would have left it. Costs one entry per change foretold, for the run's
// length. Its calls may come from several threads.
class DryRunLedger {
 public:
  DryRunLedger() = default;
  DryRunLedger(const DryRunLedger&) = delete;
  DryRunLedger& operator=(const DryRunLedger&) = delete;

  static constexpr uint32_t kLength = 3;

  // The change that would have written bytes at the offset of the file.
  void Record(const FileIdentity& file, uint32_t offset, const uint8_t* bytes);
  // Puts what was recorded for the file into bytes, which hold length bytes
  // of it read at offset. True when anything was recorded within them.
  bool Overlay(const FileIdentity& file, uint32_t offset, uint8_t* bytes, uint32_t length) const;

 private:
  using Key = std::pair<uint64_t, uint64_t>;
  struct Change {
    uint32_t offset;
    uint8_t bytes[kLength];
  };
  mutable std::mutex mutex_;
  std::multimap<Key, Change> changes_;
};

}  // namespace kestrino

#endif  // KESTRINO_SWAP_DRY_RUN_LEDGER_H_
