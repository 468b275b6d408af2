#include "swap/patch_file_bytes.h"

#include <memory>

#include "platform/patch_api.h"

namespace kestrino {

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
  if (target->Write(bytes, length) != length) {
    target->Close();
    return false;
  }
  // The bytes are in: a time that will not go back does not undo them.
  target->RestoreTimes();
  // A close that fails may have lost the write; it is not reported as done.
  return target->Close();
}

}  // namespace kestrino
