#include "swap/process_file.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/name_output.h"
#include "swap/content_fingerprint.h"
#include "swap/patch_file_bytes.h"
#include "tiff/byte_stream.h"
#include "tiff/ifd.h"
#include "tiff/tiff_header.h"

namespace kestrino {
namespace {

constexpr uint16_t kModelTag = 272;
constexpr uint32_t kModelBytesTested = 11;
constexpr uint32_t kPayloadOffset = 7;
constexpr uint32_t kPayloadLength = 3;
// Both forms, with the bytes up to offset 10 that decide between them.
const uint8_t kD700[kModelBytesTested] = {'N', 'I', 'K', 'O', 'N', ' ', 'D', '7', '0', '0', 0};
const uint8_t kD3[kModelBytesTested] = {'N', 'I', 'K', 'O', 'N', ' ', 'D', '3', 0, 0, 0};
const uint8_t kToD3[kPayloadLength] = {'3', 0, 0};
const uint8_t kToD700[kPayloadLength] = {'7', '0', '0'};

// The model's first bytes as read, with room for whole swap units.
struct ModelBytes {
  uint8_t bytes[16];
  uint32_t length;
};

bool Matches(const ModelBytes& read, const uint8_t (&model)[kModelBytesTested]) {
  // Bytes the file did not supply are never compared.
  return read.length >= kModelBytesTested && std::memcmp(read.bytes, model, kModelBytesTested) == 0;
}

// What the report says once the change due was written, or not.
struct WriteOutcome {
  const char* result;       // the line's end: "D3->D700\n" and the like
  const char* model_after;  // the model as the write leaves it
  FileOutcome changed;

  FileOutcome Finish(WriteRefusal refusal, Report* report) const {
    report->facts().refusal = refusal;
    if (refusal != WriteRefusal::kNone) return FileOutcome::kNotWritten;
    report->facts().model_after = model_after;
    report->Print(result);
    return changed;
  }
};

// A recorded change whose write waits for its record.
class PendingWrite final : public PendingChange {
 public:
  PendingWrite(std::unique_ptr<CheckedWrite> write, ChangeRecorder* recorder, uint64_t ticket,
               const WriteOutcome& outcome)
      : PendingChange(std::move(write), recorder, ticket), outcome_(outcome) {}

 private:
  FileOutcome Finish(WriteRefusal refusal, Report* report) override {
    return outcome_.Finish(refusal, report);
  }

  const WriteOutcome outcome_;
};

FileOutcome ModelNotFound(Report* report, Report::NoModel why = Report::NoModel::kNoModel) {
  report->Print("Model not found.\n");
  report->facts().no_model = why;
  return FileOutcome::kModelNotFound;
}

// The model's bytes as far as they were read, up to a NUL.
std::string ModelText(const uint8_t* bytes, uint32_t length) {
  uint32_t end = 0;
  while (end < length && bytes[end] != 0) ++end;
  return std::string(reinterpret_cast<const char*>(bytes), end);
}

}  // namespace

void OpenStream(const Platform& platform, const char* path, SameFileGate* gate,
                FileStream* stream) {
  if (gate == nullptr) {
    stream->open(path);
    return;
  }
  gate->Opening();
  int32_t error = stream->open(path);
  if (error != 0 && !IsShortOfResources(error) && platform.file->MayBeShutOutByAnotherOpen(error) &&
      gate->OpenFailed()) {
    error = stream->open(path);
  }
  if (error != 0 && IsShortOfResources(error) && gate->RetryAlone()) stream->open(path);
  FileIdentity identity;
  const bool known =
      stream->descriptor >= 0 && platform.file->Identify(stream->descriptor, &identity);
  if (gate->Opened(known ? &identity : nullptr)) {
    // Nothing was read yet: the file is read as the earlier name left it.
    stream->reset();
    gate->WaitForEarlierName();
    if (IsShortOfResources(stream->open(path)) && gate->RetryAlone()) stream->open(path);
  }
}

void ProcessFile(const char* path, ModeFlags modeFlags) {
  ProcessFile(Platform::Default(), path, modeFlags);
}

void ProcessFile(const Platform& platform, const char* path, ModeFlags modeFlags) {
  Report report;
  ProcessFile(platform, path, modeFlags, &report, nullptr);
  PrintFileReport(path, report);
}

void PrintFileReport(const char* path, const Report& report) {
  // The name is the one part of the line that need not be ASCII.
  NameOutput::Default()->Write(path);
  std::fputs(report.text().c_str(), stdout);
}

FileOutcome ProcessFile(const Platform& platform, const char* path, ModeFlags modeFlags,
                        Report* report, SameFileGate* gate, DryRunLedger* ledger,
                        ChangeRecorder* recorder, std::unique_ptr<PendingChange>* pending) {
  report->Print(" ");

  // Declared in this order so that every return tears down the directory,
  // then the header, then the stream if it is still held: once a model entry
  // is found the stream is closed early, before the writer opens the file.
  // The journal's fingerprint comes from the reads made here anyway.
  ContentFingerprinter fingerprinter;
  auto new_stream = [&]() -> FileStream* {
    if (recorder == nullptr) return new (std::nothrow) FileStream(platform.file);
    return new (std::nothrow) TappedFileStream(platform.file, &fingerprinter);
  };
  std::unique_ptr<FileStream> stream(new_stream());
  if (stream == nullptr && gate != nullptr && gate->RetryAlone()) stream.reset(new_stream());
  if (stream == nullptr) return ModelNotFound(report);
  OpenStream(platform, path, gate, stream.get());
  const bool opened = stream->descriptor >= 0;
  const bool dry_run = (modeFlags & kDryRun) != 0;
  if (!dry_run) ledger = nullptr;
  FileIdentity identity;
  if (ledger != nullptr && (!opened || !platform.file->Identify(stream->descriptor, &identity))) {
    ledger = nullptr;  // a file of unknown identity is read as it is
  }
  stream->seek(0, 0);
  stream->swapBytes = 1;
  std::unique_ptr<TiffHeader> header(
      new (std::nothrow) TiffHeader(*stream, static_cast<int32_t>(stream->relativeOffset())));
  if (header == nullptr) return ModelNotFound(report);
  // Only the first 11 bytes of the model's value are looked at: the chain
  // keeps nothing else.
  std::unique_ptr<Ifd> directory(
      new (std::nothrow) Ifd(*stream, static_cast<uint32_t>(header->headerOffset),
                             header->firstIfdOffset, kModelTag, kModelBytesTested, report));
  if (directory == nullptr) return ModelNotFound(report);

  const IfdEntry* model = directory->findEntry(kModelTag);
  if (model == nullptr) {
    if (!opened) return ModelNotFound(report, Report::NoModel::kCannotOpen);
    if (header->status != 0) return ModelNotFound(report, Report::NoModel::kNotTiff);
    return ModelNotFound(report);
  }
  ModelBytes read;
  read.length = model->loadedBytes() < sizeof read.bytes ? model->loadedBytes()
                                                         : static_cast<uint32_t>(sizeof read.bytes);
  std::memcpy(read.bytes, model->data, read.length);
  if (ledger != nullptr && model->ownsValue()) {
    // As the real run would have left a file that an earlier name changed:
    // the change goes into the bytes as the file holds them.
    uint8_t stored[sizeof read.bytes];
    model->storedBytes(stored, read.length);
    if (ledger->Overlay(identity, model->valueOffset, stored, read.length)) {
      model->loadedFromStored(stored, read.bytes, read.length);
    }
  }
  Report::Facts& facts = report->facts();
  facts.model_before =
      ModelText(read.bytes, read.length < kModelBytesTested ? read.length : kModelBytesTested);
  facts.model_after = facts.model_before;
  const uint32_t patchOffset = model->valueOffset + kPayloadOffset;
  // The stream shares the file with readers only; it must be closed before
  // the file can be opened for writing.
  stream.reset();

  const uint8_t* payload;
  const char* result;
  const char* model_after;
  FileOutcome changed;
  if (Matches(read, kD700)) {
    if ((modeFlags & kD700ToD3) == 0) {
      report->Print("Already D700\n");
      return FileOutcome::kAlreadyD700;
    }
    payload = kToD3;
    result = "D700->D3\n";
    model_after = "NIKON D3";
    changed = FileOutcome::kD700ToD3;
  } else if (Matches(read, kD3)) {
    if ((modeFlags & kD3ToD700) == 0) {
      report->Print("Already D3\n");
      return FileOutcome::kAlreadyD3;
    }
    payload = kToD700;
    result = "D3->D700\n";
    model_after = "NIKON D700";
    changed = FileOutcome::kD3ToD700;
  } else {
    // Another camera: the line stays open, and whatever comes next goes on it.
    return FileOutcome::kOtherModel;
  }
  // Nobody holds the file between the stream's close and the writer's open:
  // another program may have replaced or rewritten it meanwhile. The writer
  // compares the bytes at valueOffset again under its own hold, so that the
  // payload never lands in a layout that was not read. It is handed the bytes
  // the decision rested on as the file held them, not as they were matched:
  // in a big-endian file a value of 2-, 4- or 8-byte elements was matched
  // after its per-element swap, and the writer knows nothing of types.
  uint8_t stored[kModelBytesTested];
  model->storedBytes(stored, kModelBytesTested);
  if (ledger != nullptr) ledger->Overlay(identity, model->valueOffset, stored, kModelBytesTested);
  const WriteOutcome outcome = {result, model_after, changed};
  if ((modeFlags & kDryRun) != 0) {
    // What the write would meet, as far as the file's status tells.
    const WriteRefusal refusal = platform.patch->WouldRefuse(path);
    if (refusal == WriteRefusal::kNone && ledger != nullptr) {
      ledger->Record(identity, patchOffset, payload);
    }
    return outcome.Finish(refusal, report);
  }
  // Room for the outcome is made before the write: once the bytes are
  // written, nothing may fail that would have the file read again.
  report->Reserve(report->text().size() + std::strlen(result));
  // A hold that the run's own open files or memory kept out is tried again
  // once the other files are done; one that was refused while a later name
  // of the file had it open, once that name let go.
  auto hold = [&] {
    return HoldCheckedWrite(platform.patch, path, model->valueOffset, stored, kModelBytesTested,
                            patchOffset, payload, kPayloadLength, &facts.refusal);
  };
  std::unique_ptr<CheckedWrite> held = hold();
  if (held == nullptr && gate != nullptr && facts.refusal != WriteRefusal::kShortOfResources &&
      gate->WriteRefused()) {
    held = hold();
  }
  if (held == nullptr && gate != nullptr && facts.refusal == WriteRefusal::kShortOfResources &&
      gate->RetryAlone()) {
    held = hold();
  }
  if (held == nullptr) return FileOutcome::kNotWritten;
  if (recorder == nullptr) {
    const WriteRefusal refusal = held->Write();
    held->TellTimes(&facts);
    return outcome.Finish(refusal, report);
  }
  ChangeRecord change;
  change.path = path;
  change.fingerprint =
      fingerprinter.Fingerprint(patchOffset, stored + kPayloadOffset, kPayloadLength);
  change.offset = patchOffset;
  std::memcpy(change.before, stored + kPayloadOffset, kPayloadLength);
  std::memcpy(change.after, payload, kPayloadLength);
  const uint64_t ticket = recorder->Record(change);
  // Unwritten, the held write leaves the file as it was.
  if (ticket == 0) return outcome.Finish(WriteRefusal::kJournalFailed, report);
  if (pending != nullptr) {
    pending->reset(new (std::nothrow) PendingWrite(std::move(held), recorder, ticket, outcome));
    if (*pending != nullptr) return FileOutcome::kNotWritten;
  }
  return outcome.Finish(WriteWhenDurable(std::move(held), recorder, ticket, &facts), report);
}

}  // namespace kestrino
