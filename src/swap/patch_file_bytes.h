#ifndef KESTRINO_SWAP_PATCH_FILE_BYTES_H_
#define KESTRINO_SWAP_PATCH_FILE_BYTES_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_api.h"
#include "platform/file_times.h"
#include "platform/write_refusal.h"
#include "tiff/report.h"

namespace kestrino {

class PatchApi;
class PatchTarget;

// What became of a file's times after a write that was made.
struct TimesAfterWrite {
  // Empty where the file kept the times put back (also once they were set
  // again by its name after a share's close set them over); else what it
  // kept, for a message.
  std::string not_kept;
  // Not known yet: a share's client closes the file on its server later.
  // put_back is then what to look for (PatchApi::ConfirmTimes), in the
  // file that `file` names.
  bool look_later = false;
  FileTimes put_back;
  FileIdentity file;
};

// A checked write between its check and its write: the file is held for
// writing (shut to other writers), its times are saved and its bytes were
// found as expected, so that what is written lands in the layout that was
// read. Between the two, the change may be recorded where a power cut
// cannot lose it. Destroying it without Write() leaves the file as it was
// and closes it.
class CheckedWrite {
 public:
  // The most bytes a checked write writes: it keeps them, and those they
  // overwrite, in place.
  static constexpr uint32_t kMaxLength = 16;

  // REQUIRES: target holds the saved times and was opened on path; bytes
  // and original hold length bytes each; length <= kMaxLength.
  CheckedWrite(std::unique_ptr<PatchTarget> target, const char* path, uint32_t offset,
               const uint8_t* bytes, const uint8_t* original, uint32_t length);
  ~CheckedWrite();
  CheckedWrite(const CheckedWrite&) = delete;
  CheckedWrite& operator=(const CheckedWrite&) = delete;

  // Writes the bytes at the offset, puts the times back and closes the
  // file; kNone when all of that was done. Times that will not go back undo
  // the write (kNotOwner); a short write or a failed close is kOther.
  // REQUIRES: called at most once.
  WriteRefusal Write();

  // After a Write() that returned kNone: what became of the times.
  const TimesAfterWrite& times() const { return times_; }
  // The same, into a file's report.
  void TellTimes(Report::Facts* facts) const;

 private:
  std::unique_ptr<PatchTarget> target_;
  const std::string path_;
  TimesAfterWrite times_;
  const uint32_t offset_;
  const uint32_t length_;
  // The bytes to write and those they overwrite.
  uint8_t bytes_[kMaxLength];
  uint8_t original_[kMaxLength];
};

// Overwrites length bytes of an existing file at the absolute offset, in
// place, and puts the file's times back afterwards. The file is never
// created, truncated or rewritten. True when all bytes were written and the
// file closed cleanly. Nothing is written when the file cannot be opened for
// writing, when its times cannot be read or this user may not set them
// (they could not be put back), or when the offset cannot be reached (from
// 2^31 on). When putting the times back fails after the write all the same,
// the bytes that were there are written back and the result is false; the
// times then stay as those writes left them.
bool PatchFileBytes(const char* path, uint32_t offset, const uint8_t* bytes, uint32_t length);
// The same through the given platform calls.
// *refusal (when given) says why nothing stayed written after a false result:
// what the open said, kNotOwner when the times could not be read or set,
// kOther for an offset out of reach, a short write or a failed close.
bool PatchFileBytes(PatchApi* api, const char* path, uint32_t offset, const uint8_t* bytes,
                    uint32_t length, WriteRefusal* refusal = nullptr);

// PatchFileBytes for a change decided on bytes read earlier: once the file is
// held for writing, the expectedLength bytes at checkOffset are read again,
// and the patch is written only when they are still exactly `expected`. A
// file that another program replaced or rewrote since it was read is left
// unchanged, and the result is false. Otherwise as PatchFileBytes; the times
// are also put back when nothing is written after the check, since reading may
// have moved the access time.
bool PatchFileBytesIfUnchanged(const char* path, uint32_t checkOffset, const uint8_t* expected,
                               uint32_t expectedLength, uint32_t offset, const uint8_t* bytes,
                               uint32_t length);
// The same through the given platform calls; *refusal as for PatchFileBytes,
// and kChangedSinceRead when the bytes compared were not `expected`. A patch
// longer than CheckedWrite::kMaxLength is refused (kOther) unopened.
bool PatchFileBytesIfUnchanged(PatchApi* api, const char* path, uint32_t checkOffset,
                               const uint8_t* expected, uint32_t expectedLength, uint32_t offset,
                               const uint8_t* bytes, uint32_t length,
                               WriteRefusal* refusal = nullptr);

// PatchFileBytesIfUnchanged up to its write: opens and checks the file as it
// does and returns it held, or null with *refusal set (as there; also
// kShortOfResources where there is no memory to hold it). Nothing is written
// yet; the times are put back where the check refused.
std::unique_ptr<CheckedWrite> HoldCheckedWrite(PatchApi* api, const char* path,
                                               uint32_t checkOffset, const uint8_t* expected,
                                               uint32_t expectedLength, uint32_t offset,
                                               const uint8_t* bytes, uint32_t length,
                                               WriteRefusal* refusal);

}  // namespace kestrino

#endif  // KESTRINO_SWAP_PATCH_FILE_BYTES_H_
