#include "swap/take_back_file.h"

#include <cstring>
#include <memory>
#include <new>

#include "swap/content_fingerprint.h"
#include "swap/patch_file_bytes.h"
#include "swap/process_file.h"
#include "tiff/byte_stream.h"
#include "tiff/ifd.h"
#include "tiff/tiff_header.h"

namespace kestrino {
namespace {

constexpr uint16_t kModelTag = 272;
constexpr uint32_t kModelBytesTested = 11;
constexpr uint32_t kChangeOffset = 7;
const uint8_t kD700[kModelBytesTested] = {'N', 'I', 'K', 'O', 'N', ' ', 'D', '7', '0', '0', 0};
const uint8_t kD3[kModelBytesTested] = {'N', 'I', 'K', 'O', 'N', ' ', 'D', '3', 0, 0, 0};

bool Matches(const IfdEntry& entry, const uint8_t (&model)[kModelBytesTested]) {
  return entry.loadedBytes() >= kModelBytesTested &&
         std::memcmp(entry.data, model, kModelBytesTested) == 0;
}

class RecordBeforeWrite final : public BeforeWrite {
 public:
  RecordBeforeWrite(ChangeRecorder* recorder, const ChangeRecord& change)
      : recorder_(recorder), change_(change) {}
  bool AboutToWrite() override { return recorder_->Record(change_); }

 private:
  ChangeRecorder* const recorder_;
  const ChangeRecord& change_;
};

// The reader's warnings, as a file's line and a program's list both say
// them.
void PassOnWarnings(const Report& warnings, Report* report) {
  for (const std::string& warning : warnings.warnings()) report->Warn((warning + "\n").c_str());
}

}  // namespace

const char* TakeBackWhy(TakeBack result) {
  switch (result) {
    case TakeBack::kTakenBack:
    case TakeBack::kAlreadyBack:
      return "";
    case TakeBack::kGone:
      return "it is gone or cannot be read";
    case TakeBack::kResized:
      return "its size changed since the run";
    case TakeBack::kOtherFile:
      return "another file is in its place";
    case TakeBack::kChangedSince:
      return "its model was changed since the run";
    case TakeBack::kNotWritten:
      return "could not be written";
  }
  return "";
}

TakeBack TakeBackFile(const Platform& platform, const ChangeRecord& change, Report* report,
                      FileOutcome* outcome, SameFileGate* gate, ChangeRecorder* recorder) {
  *outcome = FileOutcome::kNotWritten;
  const char* path = change.path.c_str();
  // The file is read exactly as the run read it, so that the fingerprint is
  // taken over the same bytes.
  FingerprintingFileApi fingerprinting(platform.file);
  std::unique_ptr<FileStream> stream(new (std::nothrow) FileStream(&fingerprinting));
  if (stream == nullptr) return TakeBack::kNotWritten;
  OpenStream(platform, path, gate, stream.get());
  if (stream->descriptor < 0) return TakeBack::kGone;
  stream->seek(0, 0);
  stream->swapBytes = 1;
  Report warnings;
  std::unique_ptr<TiffHeader> header(
      new (std::nothrow) TiffHeader(*stream, static_cast<int32_t>(stream->relativeOffset())));
  if (header == nullptr) return TakeBack::kNotWritten;
  std::unique_ptr<Ifd> directory(
      new (std::nothrow) Ifd(*stream, static_cast<uint32_t>(header->headerOffset),
                             header->firstIfdOffset, kModelTag, kModelBytesTested, &warnings));
  if (directory == nullptr) return TakeBack::kNotWritten;
  const IfdEntry* model = directory->findEntry(kModelTag);
  uint8_t stored[kModelBytesTested];
  const bool in_place = model != nullptr && model->loadedBytes() >= kModelBytesTested &&
                        static_cast<uint64_t>(model->valueOffset) + kChangeOffset == change.offset;
  if (in_place) model->storedBytes(stored, kModelBytesTested);
  const ContentFingerprint seen = fingerprinting.Fingerprint(
      change.offset, in_place ? stored + kChangeOffset : nullptr, in_place ? kChangedBytes : 0);
  stream.reset();
  // A file that was cut or grown may have lost its model with it: the size
  // is the plainer reason.
  if (seen.size != change.fingerprint.size) return TakeBack::kResized;
  if (!in_place || seen.hash != change.fingerprint.hash) return TakeBack::kOtherFile;
  const uint8_t* held = stored + kChangeOffset;
  const bool holds_before = std::memcmp(held, change.before, kChangedBytes) == 0;
  if (holds_before || std::memcmp(held, change.after, kChangedBytes) != 0) {
    if (!holds_before) return TakeBack::kChangedSince;
    report->Print(" ");
    PassOnWarnings(warnings, report);
    const char* const held_model = Matches(*model, kD3) ? "NIKON D3" : "NIKON D700";
    report->facts().model_before = held_model;
    report->facts().model_after = held_model;
    if (Matches(*model, kD3)) {
      report->Print("Already D3\n");
      *outcome = FileOutcome::kAlreadyD3;
    } else {
      report->Print("Already D700\n");
      *outcome = FileOutcome::kAlreadyD700;
    }
    return TakeBack::kAlreadyBack;
  }
  const bool was_d700 = Matches(*model, kD700);
  // The change back is recorded as a change of its own, so that it can be
  // taken back in turn.
  ChangeRecord back = change;
  std::memcpy(back.before, change.after, kChangedBytes);
  std::memcpy(back.after, change.before, kChangedBytes);
  RecordBeforeWrite record(recorder, back);
  WriteRefusal& refusal = report->facts().refusal;
  auto write = [&] {
    return PatchFileBytesIfUnchanged(platform.patch, path, model->valueOffset, stored,
                                     kModelBytesTested, change.offset, change.before, kChangedBytes,
                                     &refusal, recorder != nullptr ? &record : nullptr);
  };
  // Room for the line is made before the write: once the bytes are written,
  // nothing may fail that would have the file read again.
  report->Reserve(report->text().size() + warnings.text().size() + 16);
  // Tried again as a run's change is: once the other files are done where
  // the run itself ran short, once a later name let go where one held it.
  bool written = write();
  if (!written && gate != nullptr && refusal != WriteRefusal::kShortOfResources &&
      gate->WriteRefused()) {
    written = write();
  }
  if (!written && gate != nullptr && refusal == WriteRefusal::kShortOfResources &&
      gate->RetryAlone()) {
    written = write();
  }
  if (!written) return TakeBack::kNotWritten;
  refusal = WriteRefusal::kNone;
  report->facts().model_before = was_d700 ? "NIKON D700" : "NIKON D3";
  report->facts().model_after = was_d700 ? "NIKON D3" : "NIKON D700";
  report->Print(" ");
  PassOnWarnings(warnings, report);
  if (was_d700) {
    report->Print("D700->D3\n");
    *outcome = FileOutcome::kD700ToD3;
  } else {
    report->Print("D3->D700\n");
    *outcome = FileOutcome::kD3ToD700;
  }
  return TakeBack::kTakenBack;
}

}  // namespace kestrino
