#ifndef KESTRINO_SWAP_TAKE_BACK_FILE_H_
#define KESTRINO_SWAP_TAKE_BACK_FILE_H_

#include "platform/platform.h"
#include "swap/change_record.h"
#include "swap/pending_change.h"
#include "swap/process_file.h"
#include "tiff/report.h"

namespace kestrino {

// What became of one recorded change when it was taken back.
enum class TakeBack {
  kTakenBack,     // the bytes before were written back, times kept
  kAlreadyBack,   // the file held the bytes before already
  kGone,          // no file at the path could be opened
  kResized,       // the file's size is not the recorded one
  kOtherFile,     // another file's contents (the fingerprint or the model's place differ)
  kChangedSince,  // the file holds neither the bytes before nor those the change wrote
  kNotWritten,    // it was due, but the write was refused or failed
};

// Why a change was not taken back, as the standard error line says it.
const char* TakeBackWhy(TakeBack result);

// Takes one recorded change back: reads the file at change.path as a run
// reads it (through the gate, when given), and writes change.before over
// change.after with the checked write, only where the file's size and
// fingerprint are the recorded ones, the model sits where it sat, and the
// file holds exactly change.after. The recorder, when given, records the
// change back, and it is written once that record is on the disk. The
// report gets what follows the path on the file's line (the blank, the
// reader's warnings, "D700->D3" and the like, or "Already D3"), and stays
// empty when nothing was taken back; *outcome gets the outcome that line
// tells, and *result what became of the change. With pending, a recorded
// change is left there as ProcessFile leaves it: its Complete() sets
// *result and finishes the report.
// REQUIRES: report, outcome and result are not null; result outlives any
// pending change.
void TakeBackFile(const Platform& platform, const ChangeRecord& change, Report* report,
                  FileOutcome* outcome, TakeBack* result, SameFileGate* gate,
                  ChangeRecorder* recorder, std::unique_ptr<PendingChange>* pending = nullptr);

}  // namespace kestrino

#endif  // KESTRINO_SWAP_TAKE_BACK_FILE_H_
