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

// Keeps each change before it is written. Called from any thread.
class ChangeRecorder {
 public:
  ChangeRecorder() = default;
  ChangeRecorder(const ChangeRecorder&) = delete;
  ChangeRecorder& operator=(const ChangeRecorder&) = delete;
  virtual ~ChangeRecorder() = default;

  // Called with the file held for writing and checked, before the write.
  // False: the change must not be written.
  virtual bool Record(const ChangeRecord& change) = 0;
};

}  // namespace kestrino

#endif  // KESTRINO_SWAP_CHANGE_RECORD_H_
