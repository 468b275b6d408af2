#include "swap/patch_file_bytes.h"

#include <cstring>
#include <memory>

#include "platform/interrupt_api.h"
#include "platform/patch_api.h"

namespace kestrino {
namespace {

// Writes at the position set last into a target whose times were saved, puts
// them back and closes it. After a short write the times are left as the
// write made them: the file is not what it was either.
bool WriteAndClose(PatchTarget* target, const uint8_t* bytes, uint32_t length) {
  bool written;
  {
    // A stop request that ends the process lands before the write or after
    // the times are back, never between them.
    StopHold hold;
    written = target->Write(bytes, length) == length;
    // The bytes are in: a time that will not go back does not undo them.
    if (written) target->RestoreTimes();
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
  // somewhere other than the offset, is worse than no change at all.
  if (!target->SaveTimes() || !target->SetPosition(offset)) {
    target->Close();
    return false;
  }
  return WriteAndClose(target.get(), bytes, length);
}

bool PatchFileBytesIfUnchanged(const char* path, uint32_t checkOffset, const uint8_t* expected,
                               uint32_t expectedLength, uint32_t offset, const uint8_t* bytes,
                               uint32_t length) {
  return PatchFileBytesIfUnchanged(PatchApi::Default(), path, checkOffset, expected, expectedLength,
                                   offset, bytes, length);
}

bool PatchFileBytesIfUnchanged(PatchApi* api, const char* path, uint32_t checkOffset,
                               const uint8_t* expected, uint32_t expectedLength, uint32_t offset,
                               const uint8_t* bytes, uint32_t length) {
  std::unique_ptr<PatchTarget> target = api->Open(path);
  if (target == nullptr) return false;
  if (!target->SaveTimes()) {
    target->Close();
    return false;
  }
  // The file is held against other writers from the open on, so what is
  // compared here is what the write lands in. Nothing is written after a
  // refusal, but the read may have moved the access time.
  if (!StillHolds(target.get(), checkOffset, expected, expectedLength) ||
      !target->SetPosition(offset)) {
    target->RestoreTimes();
    target->Close();
    return false;
  }
  return WriteAndClose(target.get(), bytes, length);
}

}  // namespace kestrino
