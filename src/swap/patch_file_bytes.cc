#include "swap/patch_file_bytes.h"

#include <cstring>
#include <memory>
#include <new>

#include "platform/interrupt_api.h"
#include "platform/patch_api.h"

namespace kestrino {
namespace {

// Writes at the offset into a target whose times were saved, puts them back
// and closes it. `original` holds the bytes being overwritten: when the times
// will not go back (a share that maps this user to another), the change is
// undone, since a file whose times moved without the run saying so is a
// promise broken; it is then reported as not written. After a short write
// the times are left as the write made them: the file is not what it was
// either.
bool WriteAndClose(PatchTarget* target, uint32_t offset, const uint8_t* bytes,
                   const uint8_t* original, uint32_t length) {
  bool written;
  {
    // A stop request that ends the process lands before the write or after
    // the times are back, never between them.
    StopHold hold;
    written = target->Write(bytes, length) == length;
    if (written && !target->RestoreTimes()) {
      written = false;
      if (target->SetPosition(offset)) target->Write(original, length);
    }
  }
  // A close that fails may have lost the write; it is not reported as done.
  const bool closed = target->Close();
  return written && closed;
}

// True when the file holds exactly `expected` at the offset.
bool StillHolds(PatchTarget* target, uint32_t offset, const uint8_t* expected, uint32_t length) {
  uint8_t found[64];
  for (uint32_t done = 0; done < length;) {
    const uint32_t chunk = length - done < sizeof found ? length - done : sizeof found;
    const uint64_t at = static_cast<uint64_t>(offset) + done;
    if (at > UINT32_MAX || target->ReadAt(static_cast<uint32_t>(at), found, chunk) != chunk ||
        std::memcmp(found, expected + done, chunk) != 0) {
      return false;
    }
    done += chunk;
  }
  return true;
}

}  // namespace

bool PatchFileBytes(const char* path, uint32_t offset, const uint8_t* bytes, uint32_t length) {
  return PatchFileBytes(PatchApi::Default(), path, offset, bytes, length);
}

bool PatchFileBytes(PatchApi* api, const char* path, uint32_t offset, const uint8_t* bytes,
                    uint32_t length) {
  std::unique_ptr<PatchTarget> target = api->Open(path);
  if (target == nullptr) return false;
  // A file whose times could not be put back, or a write that would land
  // somewhere other than the offset, is worse than no change at all. The
  // bytes to be overwritten are kept, so that the change can be undone.
  std::unique_ptr<uint8_t[]> original(new (std::nothrow) uint8_t[length]);
  if (original == nullptr || !target->SaveTimes()) {
    target->Close();
    return false;
  }
  if (target->ReadAt(offset, original.get(), length) != length || !target->SetPosition(offset)) {
    target->RestoreTimes();
    target->Close();
    return false;
  }
  return WriteAndClose(target.get(), offset, bytes, original.get(), length);
}

bool PatchFileBytesIfUnchanged(const char* path, uint32_t checkOffset, const uint8_t* expected,
                               uint32_t expectedLength, uint32_t offset, const uint8_t* bytes,
                               uint32_t length) {
  return PatchFileBytesIfUnchanged(PatchApi::Default(), path, checkOffset, expected, expectedLength,
                                   offset, bytes, length);
}

bool PatchFileBytesIfUnchanged(PatchApi* api, const char* path, uint32_t checkOffset,
                               const uint8_t* expected, uint32_t expectedLength, uint32_t offset,
                               const uint8_t* bytes, uint32_t length, BeforeWrite* before_write) {
  std::unique_ptr<PatchTarget> target = api->Open(path);
  if (target == nullptr) return false;
  if (!target->SaveTimes()) {
    target->Close();
    return false;
  }
  // The file is held against other writers from the open on, so what is
  // compared here is what the write lands in. The bytes to be overwritten
  // are kept, so that the change can be undone: where the patch lies within
  // the compared bytes they are the expected ones, otherwise they are read.
  // Nothing is written after a refusal, but the reads may have moved the
  // access time.
  const uint64_t patch_end = static_cast<uint64_t>(offset) + length;
  const bool within =
      offset >= checkOffset && patch_end <= static_cast<uint64_t>(checkOffset) + expectedLength;
  std::unique_ptr<uint8_t[]> read_back(within ? nullptr : new (std::nothrow) uint8_t[length]);
  if (!StillHolds(target.get(), checkOffset, expected, expectedLength) ||
      (!within &&
       (read_back == nullptr || target->ReadAt(offset, read_back.get(), length) != length)) ||
      !target->SetPosition(offset) || (before_write != nullptr && !before_write->AboutToWrite())) {
    target->RestoreTimes();
    target->Close();
    return false;
  }
  const uint8_t* original = within ? expected + (offset - checkOffset) : read_back.get();
  return WriteAndClose(target.get(), offset, bytes, original, length);
}

}  // namespace kestrino
