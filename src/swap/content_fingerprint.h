#ifndef KESTRINO_SWAP_CONTENT_FINGERPRINT_H_
#define KESTRINO_SWAP_CONTENT_FINGERPRINT_H_

#include <cstddef>
#include <cstdint>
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

  // The memory held for the spans read, for tests of its bound.
  size_t SpanBytesForTesting() const { return spans_.capacity(); }

 private:
  void Restart() override;
  void Took(uint64_t offset, const uint8_t* bytes, uint32_t length) override;

  // Encodes the open span at the end of spans_.
  void CloseSpan();

  uint64_t sum_ = 0;
  uint64_t bytes_taken_ = 0;
  // The spans read so far, start to end (exclusive), in the order read; a
  // read that goes on where the last one ended extends it. All but the
  // open (last) one are encoded in spans_, each as the distance of its
  // start from the end of the one before (signed, zigzagged) and its
  // length, as LEB128 numbers: a reader that skips a few bytes between
  // reads of a long table costs 2 bytes a span rather than 16: the 4
  // million spans of the longest chain of directories the reading bounds
  // allow take some 8 MiB, not 64.
  std::vector<uint8_t> spans_;
  uint64_t closed_end_ = 0;  // the end of the last span in spans_ (0: none)
  bool open_ = false;
  uint64_t open_start_ = 0;
  uint64_t open_end_ = 0;
};

}  // namespace kestrino

#endif  // KESTRINO_SWAP_CONTENT_FINGERPRINT_H_
