#ifndef KESTRINO_SWAP_CHANGE_RECORD_H_
#define KESTRINO_SWAP_CHANGE_RECORD_H_

#include <cstdint>
#include <string>

#include "swap/content_fingerprint.h"

namespace kestrino {

// The bytes a change writes: "NIKON D3\0\0\0" and "NIKON D700\0" differ in
// these, from the model's eighth byte on.
constexpr uint32_t kChangedBytes = 3;

// One change to one file, as the journal keeps it: enough to find the file
// again by its contents and to write back what was there.
struct ChangeRecord {
  std::string path;  // as the run named the file
  ContentFingerprint fingerprint;
  uint32_t offset = 0;  // of the changed bytes in the file
  uint8_t before[kChangedBytes] = {};
  uint8_t after[kChangedBytes] = {};
};

// Keeps each change on the disk before it is written, so that no power cut
// can leave a change made that nothing records. A change is recorded in two
// steps, so that the records of many files reach the disk together: Record
// adds it, WaitUntilDurable returns once it is on the disk. Called from any
// thread.
class ChangeRecorder {
 public:
  ChangeRecorder() = default;
  ChangeRecorder(const ChangeRecorder&) = delete;
  ChangeRecorder& operator=(const ChangeRecorder&) = delete;
  virtual ~ChangeRecorder() = default;

  // Adds the change's record, called with the file held for writing and
  // checked. Returns its ticket (> 0), or 0 where it cannot be recorded:
  // the change must not be written then.
  virtual uint64_t Record(const ChangeRecord& change) = 0;

  // Returns true once the ticket's record is on the disk (or where the run
  // keeps no record it could wait for); false where it never will be, and
  // the change must not be written.
  virtual bool WaitUntilDurable(uint64_t ticket) = 0;

  // True where WaitUntilDurable(ticket) would return at once.
  virtual bool Settled(uint64_t ticket) = 0;
};

}  // namespace kestrino

#endif  // KESTRINO_SWAP_CHANGE_RECORD_H_
