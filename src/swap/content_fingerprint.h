#ifndef KESTRINO_SWAP_CONTENT_FINGERPRINT_H_
#define KESTRINO_SWAP_CONTENT_FINGERPRINT_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/file_api.h"

namespace kestrino {

// What identifies a file's contents for the journal, from the bytes the TIFF
// reader reads anyway (the header, the directories, the model's value) and
// nothing else, so that it costs no read of its own. The reader reads the
// same bytes in the same order from the same file; each byte counts at its
// offset as often as it is read, and the 3 bytes a change writes are left
// out, so that a file reads the same before and after its change. Nothing of the file's
// identity (device, inode) goes in: a disk mounted again numbers its files
// anew, and a byte-identical copy is the same file here.
struct ContentFingerprint {
  // The file's size as the reader saw it: the end that a seek from the end
  // gave, or kSizeUnseen where that failed (a file of 2 GiB or more).
  int64_t size = 0;
  uint64_t hash = 0;
  static constexpr int64_t kSizeUnseen = 2147483648LL;
};

// A FileApi that hands every call on to another and takes the fingerprint of
// what one stream read through it. Costs no call of its own.
// REQUIRES: one stream at a time, on one thread.
class FingerprintingFileApi final : public FileApi {
 public:
  // REQUIRES: inner outlives this.
  explicit FingerprintingFileApi(FileApi* inner) : inner_(inner) {}

  int32_t OpenShared(const char* path, int32_t* descriptor) override;
  int32_t Seek(int32_t descriptor, int32_t offset, int32_t origin) override;
  int32_t Read(int32_t descriptor, void* buffer, uint32_t count) override;
  int32_t Write(int32_t descriptor, const void* buffer, uint32_t count) override;
  void WillRead(int32_t descriptor, uint32_t length) override;
  bool Identify(int32_t descriptor, FileIdentity* identity) override;
  int32_t Close(int32_t descriptor) override;
  bool MayBeShutOutByAnotherOpen(int32_t error) override {
    return inner_->MayBeShutOutByAnotherOpen(error);
  }
  int64_t OpenFileLimit() override { return inner_->OpenFileLimit(); }

  // The fingerprint of what was read since the last open, with the bytes at
  // offset left out: length of them, which were read as `held`.
  // REQUIRES: length <= 8.
  ContentFingerprint Fingerprint(uint32_t offset, const uint8_t* held, uint32_t length) const;

 private:
  // Adds the bytes read at the offset.
  void Take(uint64_t offset, const uint8_t* bytes, uint32_t length);

  FileApi* const inner_;
  int64_t position_ = 0;
  int64_t end_ = -1;
  uint64_t sum_ = 0;
  uint64_t bytes_taken_ = 0;
  // The spans read so far, start to end (exclusive), in the order read; a
  // read that goes on where the last one ended extends it.
  std::vector<std::pair<uint64_t, uint64_t>> spans_;
};

}  // namespace kestrino

#endif  // KESTRINO_SWAP_CONTENT_FINGERPRINT_H_
