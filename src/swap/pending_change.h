#ifndef KESTRINO_SWAP_PENDING_CHANGE_H_
#define KESTRINO_SWAP_PENDING_CHANGE_H_

#include <cstdint>
#include <memory>

#include "swap/change_record.h"
#include "swap/file_outcome.h"
#include "swap/patch_file_bytes.h"
#include "tiff/report.h"

namespace kestrino {

// Writes a held change once its record is on the disk: the write's refusal,
// kNone when written; kJournalFailed, with the file left as it was, where
// the record never got there.
// What became of the times goes into *facts (CheckedWrite::TellTimes).
// REQUIRES: write is not null; ticket came from recorder->Record().
WriteRefusal WriteWhenDurable(std::unique_ptr<CheckedWrite> write, ChangeRecorder* recorder,
                              uint64_t ticket, Report::Facts* facts);

// The second half of a file's trip, which its caller finishes later: the
// change is held for writing, checked and recorded, and waits for its record
// to reach the disk. A run that reads further files meanwhile has the
// records of many of them put on the disk by one sync, and their writes go
// after it. Destroying it unfinished leaves the file as it was.
class PendingChange {
 public:
  virtual ~PendingChange() = default;
  PendingChange(const PendingChange&) = delete;
  PendingChange& operator=(const PendingChange&) = delete;

  // True where Complete() would not wait for the disk.
  bool Ready() { return recorder_->Settled(ticket_); }

  // Waits for the record, writes the change, and finishes the file's report
  // as the whole trip would have. Returns the file's outcome.
  // REQUIRES: report is the one the first half filled; called once.
  FileOutcome Complete(Report* report) {
    return Finish(WriteWhenDurable(std::move(write_), recorder_, ticket_, &report->facts()),
                  report);
  }

 protected:
  // REQUIRES: as for WriteWhenDurable.
  PendingChange(std::unique_ptr<CheckedWrite> write, ChangeRecorder* recorder, uint64_t ticket)
      : write_(std::move(write)), recorder_(recorder), ticket_(ticket) {}

  // What the report says of the write: refusal kNone when it was made.
  virtual FileOutcome Finish(WriteRefusal refusal, Report* report) = 0;

 private:
  std::unique_ptr<CheckedWrite> write_;
  ChangeRecorder* const recorder_;
  const uint64_t ticket_;
};

}  // namespace kestrino

#endif  // KESTRINO_SWAP_PENDING_CHANGE_H_
