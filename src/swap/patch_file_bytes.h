#ifndef KESTRINO_SWAP_PATCH_FILE_BYTES_H_
#define KESTRINO_SWAP_PATCH_FILE_BYTES_H_

#include <cstdint>

#include "swap/write_refusal.h"

namespace kestrino {

class PatchApi;

// Told by the checked write of each write it is about to make: once the file
// is held and its bytes were found unchanged, before the write starts. A
// false answer leaves the file unchanged (its times put back), and the
// write's result is false.
class BeforeWrite {
 public:
  BeforeWrite() = default;
  BeforeWrite(const BeforeWrite&) = delete;
  BeforeWrite& operator=(const BeforeWrite&) = delete;
  virtual ~BeforeWrite() = default;

  virtual bool AboutToWrite() = 0;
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
// and kChangedSinceRead when the bytes compared were not `expected`.
// before_write, when given, is told of the write before it starts; where it
// refuses, nothing is written and *refusal is kJournalFailed.
bool PatchFileBytesIfUnchanged(PatchApi* api, const char* path, uint32_t checkOffset,
                               const uint8_t* expected, uint32_t expectedLength, uint32_t offset,
                               const uint8_t* bytes, uint32_t length,
                               WriteRefusal* refusal = nullptr,
                               BeforeWrite* before_write = nullptr);

}  // namespace kestrino

#endif  // KESTRINO_SWAP_PATCH_FILE_BYTES_H_
