#ifndef KESTRINO_SWAP_CONTENT_FINGERPRINT_H_
#define KESTRINO_SWAP_CONTENT_FINGERPRINT_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "tiff/byte_stream.h"

namespace kestrino {

// What identifies a file's contents for the journal, from the bytes the TIFF
// reader reads anyway (the header, the directories, the model's value) and
// nothing else, so that it costs no read of its own. The reader reads the
// same bytes in the same order from the same file; each byte counts at its
// offset as often as it is read, and the 3 bytes a change writes are left
// out, so that a file reads the same before and after its change. Nothing of
// the file's identity (device, inode) goes in: a disk mounted again numbers
// its files anew, and a byte-identical copy is the same file here. Journals
// keep it: its value for given reads never changes.
struct ContentFingerprint {
  // The file's size as the reader saw it: the end that a seek from the end
  // gave, or kSizeUnseen where that failed (a file of 2 GiB or more).
  int64_t size = 0;
  uint64_t hash = 0;
  static constexpr int64_t kSizeUnseen = 2147483648LL;
};

// Takes the fingerprint of what one stream reads (see FileStream::tap).
// Costs no call of its own, and a few operations per byte read.
class ContentFingerprinter final : public ReadTap {
 public:
  ContentFingerprinter() = default;

  // The fingerprint of what was read since the last open, with the bytes at
  // offset left out: length of them, which were read as `held`.
  // REQUIRES: length <= 8.
  ContentFingerprint Fingerprint(uint32_t offset, const uint8_t* held, uint32_t length);

 private:
  void Restart() override;
  void Took(uint64_t offset, const uint8_t* bytes, uint32_t length) override;

  uint64_t sum_ = 0;
  uint64_t bytes_taken_ = 0;
  // The spans read so far, start to end (exclusive), in the order read; a
  // read that goes on where the last one ended extends it.
  std::vector<std::pair<uint64_t, uint64_t>> spans_;
};

}  // namespace kestrino

#endif  // KESTRINO_SWAP_CONTENT_FINGERPRINT_H_
