#ifndef KESTRINO_SWAP_PROCESS_FILE_H_
#define KESTRINO_SWAP_PROCESS_FILE_H_

#include <cstdint>

#include "platform/platform.h"
#include "swap/change_record.h"
#include "swap/dry_run_ledger.h"
#include "swap/file_outcome.h"
#include "swap/pending_change.h"
#include "swap/same_file_gate.h"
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
// With a recorder, each change is recorded once the file is held and
// checked, and written only once its record is on the disk; never where the
// recorder refuses it. With pending as well, a recorded change is not
// waited for: it is left in *pending, and the result is kNotWritten until
// its Complete() gives the file's outcome and the rest of its report.
// REQUIRES: report is not null.
FileOutcome ProcessFile(const Platform& platform, const char* path, ModeFlags modeFlags,
                        Report* report, SameFileGate* gate, DryRunLedger* ledger = nullptr,
                        ChangeRecorder* recorder = nullptr,
                        std::unique_ptr<PendingChange>* pending = nullptr);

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
