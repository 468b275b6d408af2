#include "swap/take_back_file.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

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

// The reader's warnings, as a file's line and a program's list both say
// them.
void PassOnWarnings(const std::vector<std::string>& warnings, Report* report) {
  for (const std::string& warning : warnings) report->Warn((warning + "\n").c_str());
}

// What the report says once the change back was written, or not.
class TakenBack {
 public:
  // Throws std::bad_alloc.
  TakenBack(bool was_d700, const Report& warnings, TakeBack* result)
      : was_d700_(was_d700), warnings_(warnings.warnings()), result_(result) {}

  FileOutcome Finish(WriteRefusal refusal, Report* report) const {
    report->facts().refusal = refusal;
    if (refusal != WriteRefusal::kNone) {
      // The file keeps the model it holds.
      report->facts().model_before = was_d700_ ? "NIKON D700" : "NIKON D3";
      report->facts().model_after = report->facts().model_before;
      *result_ = TakeBack::kNotWritten;
      return FileOutcome::kNotWritten;
    }
    *result_ = TakeBack::kTakenBack;
    report->facts().model_before = was_d700_ ? "NIKON D700" : "NIKON D3";
    report->facts().model_after = was_d700_ ? "NIKON D3" : "NIKON D700";
    report->Print(" ");
    PassOnWarnings(warnings_, report);
    report->Print(was_d700_ ? "D700->D3\n" : "D3->D700\n");
    return was_d700_ ? FileOutcome::kD700ToD3 : FileOutcome::kD3ToD700;
  }

 private:
  const bool was_d700_;
  const std::vector<std::string> warnings_;
  TakeBack* const result_;
};

// A change back whose write waits for its record.
class PendingTakeBack final : public PendingChange {
 public:
  PendingTakeBack(std::unique_ptr<CheckedWrite> write, ChangeRecorder* recorder, uint64_t ticket,
                  const TakenBack& taken_back)
      : PendingChange(std::move(write), recorder, ticket), taken_back_(taken_back) {}

 private:
  FileOutcome Finish(WriteRefusal refusal, Report* report) override {
    return taken_back_.Finish(refusal, report);
  }

  const TakenBack taken_back_;
};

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

void TakeBackFile(const Platform& platform, const ChangeRecord& change, Report* report,
                  FileOutcome* outcome, TakeBack* result, SameFileGate* gate,
                  ChangeRecorder* recorder, std::unique_ptr<PendingChange>* pending) {
  *outcome = FileOutcome::kNotWritten;
  *result = TakeBack::kNotWritten;
  const char* path = change.path.c_str();
  // The file is read exactly as the run read it, so that the fingerprint is
  // taken over the same bytes.
  ContentFingerprinter fingerprinter;
  std::unique_ptr<FileStream> stream(new (std::nothrow)
                                         TappedFileStream(platform.file, &fingerprinter));
  if (stream == nullptr) return;
  OpenStream(platform, path, gate, stream.get());
  if (stream->descriptor < 0) {
    *result = TakeBack::kGone;
    return;
  }
  stream->seek(0, 0);
  stream->swapBytes = 1;
  Report warnings;
  std::unique_ptr<TiffHeader> header(
      new (std::nothrow) TiffHeader(*stream, static_cast<int32_t>(stream->relativeOffset())));
  if (header == nullptr) return;
  std::unique_ptr<Ifd> directory(
      new (std::nothrow) Ifd(*stream, static_cast<uint32_t>(header->headerOffset),
                             header->firstIfdOffset, kModelTag, kModelBytesTested, &warnings));
  if (directory == nullptr) return;
  const IfdEntry* model = directory->findEntry(kModelTag);
  uint8_t stored[kModelBytesTested];
  const bool in_place = model != nullptr && model->loadedBytes() >= kModelBytesTested &&
                        static_cast<uint64_t>(model->valueOffset) + kChangeOffset == change.offset;
  if (in_place) model->storedBytes(stored, kModelBytesTested);
  const ContentFingerprint seen = fingerprinter.Fingerprint(
      change.offset, in_place ? stored + kChangeOffset : nullptr, in_place ? kChangedBytes : 0);
  stream.reset();
  // A file that was cut or grown may have lost its model with it: the size
  // is the plainer reason.
  if (seen.size != change.fingerprint.size) {
    *result = TakeBack::kResized;
    return;
  }
  if (!in_place || seen.hash != change.fingerprint.hash) {
    *result = TakeBack::kOtherFile;
    return;
  }
  const uint8_t* held_bytes = stored + kChangeOffset;
  const bool holds_before = std::memcmp(held_bytes, change.before, kChangedBytes) == 0;
  if (holds_before || std::memcmp(held_bytes, change.after, kChangedBytes) != 0) {
    if (!holds_before) {
      *result = TakeBack::kChangedSince;
      return;
    }
    report->Print(" ");
    PassOnWarnings(warnings.warnings(), report);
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
    *result = TakeBack::kAlreadyBack;
    return;
  }
  const TakenBack taken_back(Matches(*model, kD700), warnings, result);
  WriteRefusal& refusal = report->facts().refusal;
  auto hold = [&] {
    return HoldCheckedWrite(platform.patch, path, model->valueOffset, stored, kModelBytesTested,
                            change.offset, change.before, kChangedBytes, &refusal);
  };
  // Room for the line is made before the write: once the bytes are written,
  // nothing may fail that would have the file read again.
  report->Reserve(report->text().size() + warnings.text().size() + 16);
  // Tried again as a run's change is: once the other files are done where
  // the run itself ran short, once a later name let go where one held it.
  std::unique_ptr<CheckedWrite> held = hold();
  if (held == nullptr && gate != nullptr && refusal != WriteRefusal::kShortOfResources &&
      gate->WriteRefused()) {
    held = hold();
  }
  if (held == nullptr && gate != nullptr && refusal == WriteRefusal::kShortOfResources &&
      gate->RetryAlone()) {
    held = hold();
  }
  if (held == nullptr) {
    // Refused: the report's facts say why, and which model the file keeps.
    *outcome =
        taken_back.Finish(refusal != WriteRefusal::kNone ? refusal : WriteRefusal::kOther, report);
    return;
  }
  if (recorder == nullptr) {
    const WriteRefusal written = held->Write();
    held->TellTimes(&report->facts());
    *outcome = taken_back.Finish(written, report);
    return;
  }
  // The change back is recorded as a change of its own, so that it can be
  // taken back in turn.
  ChangeRecord back = change;
  std::memcpy(back.before, change.after, kChangedBytes);
  std::memcpy(back.after, change.before, kChangedBytes);
  const uint64_t ticket = recorder->Record(back);
  if (ticket == 0) {
    *outcome = taken_back.Finish(WriteRefusal::kJournalFailed, report);
    return;
  }
  if (pending != nullptr) {
    pending->reset(new (std::nothrow)
                       PendingTakeBack(std::move(held), recorder, ticket, taken_back));
    if (*pending != nullptr) return;
  }
  *outcome = taken_back.Finish(
      WriteWhenDurable(std::move(held), recorder, ticket, &report->facts()), report);
}

}  // namespace kestrino
