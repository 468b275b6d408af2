#ifndef KESTRINO_SWAP_PROCESS_FILE_H_
#define KESTRINO_SWAP_PROCESS_FILE_H_

#include <cstdint>

#include "platform/platform.h"
#include "swap/change_record.h"
#include "swap/dry_run_ledger.h"
#include "tiff/report.h"

namespace kestrino {

class FileStream;

// Which changes a run may make: bit 0 lets "NIKON D3" become "NIKON D700",
// bit 1 lets "NIKON D700" become "NIKON D3". Bit 2 makes the run a dry one:
// every file is read and reported as it would be, but nothing is opened for
// writing; a change due is reported as made unless the file's status tells
// that it would be refused (PatchApi::WouldRefuse).
using ModeFlags = uint8_t;
constexpr ModeFlags kD3ToD700 = 1;
constexpr ModeFlags kD700ToD3 = 2;
constexpr ModeFlags kDryRun = 4;

// What became of one file; its report says the same in words.
enum class FileOutcome {
  kModelNotFound,  // "Model not found."
  kAlreadyD3,      // "Already D3"
  kAlreadyD700,    // "Already D700"
  kD3ToD700,       // "D3->D700": written, times kept
  kD700ToD3,       // "D700->D3": written, times kept
  kOtherModel,     // another camera's model: nothing, and no line end
  kNotWritten,     // a change was due but not written: nothing, no line end
};

// Keeps files that are read side by side out of one another's way, so that
// a file is never in flight under two names at once (hard links, a symbolic
// link and its target), and a name that shuts out writers while it is open
// (the native platform's reading share mode) never keeps out the run's own
// write. Its calls may wait; the per-file procedure makes them in this order.
class SameFileGate {
 public:
  SameFileGate() = default;
  SameFileGate(const SameFileGate&) = delete;
  SameFileGate& operator=(const SameFileGate&) = delete;
  virtual ~SameFileGate() = default;

  // The file is about to be opened for reading.
  virtual void Opening() = 0;
  // Opening it failed, in a way that another open of the file may cause.
  // True when files before it were in flight when it began to open, and
  // have been waited for: one of them may have been writing this file under
  // another name, and the caller tries once more.
  virtual bool OpenFailed() = 0;
  // It is open; identity says which file it is, or is null when that is
  // unknown (or it could not be opened). True when an earlier name of the
  // same file is still in flight: the caller closes it, calls
  // WaitForEarlierName() and opens it again.
  virtual bool Opened(const FileIdentity* identity) = 0;
  virtual void WaitForEarlierName() = 0;
  // The change due was not written. True when a later name of the same
  // file had it open meanwhile and has been waited for: the caller tries
  // once more.
  virtual bool WriteRefused() = 0;
  // An open (for reading or writing) failed for want of open files or
  // memory, which other files in flight may have taken. True once they have
  // let go of them: the caller then tries once more, and no other file
  // opens anything until this one's next call of the gate, or its end.
  // False when no other file can be in flight: the failure is the file's
  // own.
  virtual bool RetryAlone() { return false; }
};
// Does the whole job for one file and reports it on standard output: the
// path and a blank, any warnings met while reading its directories, then the
// outcome. Only the 3 bytes at the model string's offset + 7 are ever written.
void ProcessFile(const char* path, ModeFlags modeFlags);
// The same through the given platform calls.
void ProcessFile(const Platform& platform, const char* path, ModeFlags modeFlags);
// The same job, with what follows the path on its line (the blank, the
// warnings, the outcome) appended to *report instead of printed, and
// through the gate, when one is given. The report's facts() and warnings()
// say the same for a program (see Report). A dry run reads each file
// through the ledger, when given, and records there the change it foretells.
// With a recorder, each change is handed to it once the file is held and
// checked, before its write, and is not written where the recorder refuses
// it.
// REQUIRES: report is not null.
FileOutcome ProcessFile(const Platform& platform, const char* path, ModeFlags modeFlags,
                        Report* report, SameFileGate* gate, DryRunLedger* ledger = nullptr,
                        ChangeRecorder* recorder = nullptr);

// Opens the stream on the path for reading, through the gate when there is
// one: a later name of a file in flight waits for the earlier one, and an
// open that failed for want of open files or memory is tried again once the
// files beside it are done. The stream is left unopened where it cannot be
// opened.
void OpenStream(const Platform& platform, const char* path, SameFileGate* gate, FileStream* stream);

// Prints one file's line as ProcessFile would have: the path, then the report.
void PrintFileReport(const char* path, const Report& report);

}  // namespace kestrino

#endif  // KESTRINO_SWAP_PROCESS_FILE_H_
