#include "swap/patch_file_bytes.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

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
// either. Once written and closed, the times are looked at again by the
// file's name (path), where a share's close may have set them over those
// put back; what the file keeps where they would not hold goes to
// times->not_kept, and a file whose times can only be told later is marked
// so in *times.
WriteRefusal WriteAndClose(PatchTarget* target, uint32_t offset, const uint8_t* bytes,
                           const uint8_t* original, uint32_t length, const char* path,
                           TimesAfterWrite* times) {
  bool written;
  bool times_back = true;
  {
    // A stop request that ends the process lands before the write or after
    // the times are back, never between them.
    StopHold hold;
    written = target->Write(bytes, length) == length;
    if (written && !target->RestoreTimes()) {
      written = false;
      times_back = false;
      if (target->SetPosition(offset)) target->Write(original, length);
    }
  }
  // A close that fails may have lost the write; it is not reported as done.
  const bool closed = target->Close();
  if (written && closed) {
    switch (target->KeepTimesAfterClose(path, &times->not_kept)) {
      case PatchTarget::TimesAfterClose::kLookLater:
        times->look_later = true;
        times->put_back = target->SavedTimes();
        times->file = target->Identity();
        break;
      case PatchTarget::TimesAfterClose::kNotKept:
        break;
      case PatchTarget::TimesAfterClose::kKept:
      case PatchTarget::TimesAfterClose::kSetAgain:
        times->not_kept.clear();
        break;
    }
    return WriteRefusal::kNone;
  }
  // Times that would not go back: this user may not set them after all.
  return times_back ? WriteRefusal::kOther : WriteRefusal::kNotOwner;
}

// The result as the callers give it.
bool Result(WriteRefusal outcome, WriteRefusal* refusal) {
  if (refusal != nullptr) *refusal = outcome;
  return outcome == WriteRefusal::kNone;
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
                    uint32_t length, WriteRefusal* refusal) {
  WriteRefusal why = WriteRefusal::kOther;
  std::unique_ptr<PatchTarget> target = api->Open(path, &why);
  if (target == nullptr) return Result(why, refusal);
  // A file whose times could not be put back, or a write that would land
  // somewhere other than the offset, is worse than no change at all. The
  // bytes to be overwritten are kept, so that the change can be undone.
  std::unique_ptr<uint8_t[]> original(new (std::nothrow) uint8_t[length]);
  if (original == nullptr || !target->SaveTimes()) {
    target->Close();
    return Result(original == nullptr ? WriteRefusal::kOther : WriteRefusal::kNotOwner, refusal);
  }
  if (target->ReadAt(offset, original.get(), length) != length || !target->SetPosition(offset)) {
    target->RestoreTimes();
    target->Close();
    return Result(WriteRefusal::kOther, refusal);
  }
  TimesAfterWrite times;
  return Result(WriteAndClose(target.get(), offset, bytes, original.get(), length, path, &times),
                refusal);
}

bool PatchFileBytesIfUnchanged(const char* path, uint32_t checkOffset, const uint8_t* expected,
                               uint32_t expectedLength, uint32_t offset, const uint8_t* bytes,
                               uint32_t length) {
  return PatchFileBytesIfUnchanged(PatchApi::Default(), path, checkOffset, expected, expectedLength,
                                   offset, bytes, length);
}

bool PatchFileBytesIfUnchanged(PatchApi* api, const char* path, uint32_t checkOffset,
                               const uint8_t* expected, uint32_t expectedLength, uint32_t offset,
                               const uint8_t* bytes, uint32_t length, WriteRefusal* refusal) {
  WriteRefusal why = WriteRefusal::kNone;
  std::unique_ptr<CheckedWrite> held = HoldCheckedWrite(
      api, path, checkOffset, expected, expectedLength, offset, bytes, length, &why);
  if (held != nullptr) why = held->Write();
  return Result(why, refusal);
}

std::unique_ptr<CheckedWrite> HoldCheckedWrite(PatchApi* api, const char* path,
                                               uint32_t checkOffset, const uint8_t* expected,
                                               uint32_t expectedLength, uint32_t offset,
                                               const uint8_t* bytes, uint32_t length,
                                               WriteRefusal* refusal) {
  *refusal = WriteRefusal::kOther;
  if (length > CheckedWrite::kMaxLength) return nullptr;
  std::unique_ptr<PatchTarget> target = api->Open(path, refusal);
  if (target == nullptr) return nullptr;
  if (!target->SaveTimes()) {
    target->Close();
    *refusal = WriteRefusal::kNotOwner;
    return nullptr;
  }
  // The file is held against other writers from the open on, so what is
  // compared here is what the write lands in. The bytes to be overwritten
  // are kept, so that the change can be undone should the times not go
  // back: where the patch lies within the compared bytes they are the
  // expected ones, otherwise they are read. Nothing is written after a
  // refusal, but the reads may have moved the access time.
  const uint64_t patch_end = static_cast<uint64_t>(offset) + length;
  const bool within =
      offset >= checkOffset && patch_end <= static_cast<uint64_t>(checkOffset) + expectedLength;
  uint8_t original[CheckedWrite::kMaxLength];
  WriteRefusal failed = WriteRefusal::kNone;
  if (!StillHolds(target.get(), checkOffset, expected, expectedLength)) {
    failed = WriteRefusal::kChangedSinceRead;
  } else if ((!within && target->ReadAt(offset, original, length) != length) ||
             !target->SetPosition(offset)) {
    failed = WriteRefusal::kOther;
  }
  std::unique_ptr<CheckedWrite> held;
  if (failed == WriteRefusal::kNone) {
    const uint8_t* overwritten = within ? expected + (offset - checkOffset) : original;
    held.reset(new (std::nothrow)
                   CheckedWrite(std::move(target), path, offset, bytes, overwritten, length));
    if (held == nullptr) failed = WriteRefusal::kShortOfResources;
  }
  if (failed != WriteRefusal::kNone) {
    // Moved into the held write only where nothing failed.
    if (target != nullptr) {
      target->RestoreTimes();
      target->Close();
    }
    *refusal = failed;
    return nullptr;
  }
  *refusal = WriteRefusal::kNone;
  return held;
}

CheckedWrite::CheckedWrite(std::unique_ptr<PatchTarget> target, const char* path, uint32_t offset,
                           const uint8_t* bytes, const uint8_t* original, uint32_t length)
    : target_(std::move(target)), path_(path), offset_(offset), length_(length) {
  std::memcpy(bytes_, bytes, length);
  std::memcpy(original_, original, length);
}

CheckedWrite::~CheckedWrite() {
  if (target_ == nullptr) return;
  // Not written: only the reads moved the access time.
  target_->RestoreTimes();
  target_->Close();
}

WriteRefusal CheckedWrite::Write() {
  std::unique_ptr<PatchTarget> target = std::move(target_);
  return WriteAndClose(target.get(), offset_, bytes_, original_, length_, path_.c_str(), &times_);
}

void CheckedWrite::TellTimes(Report::Facts* facts) const {
  facts->times_not_kept = times_.not_kept;
  facts->times_look_later = times_.look_later;
  facts->times_put_back = times_.put_back;
  facts->times_file = times_.file;
}

}  // namespace kestrino
