#include "swap/pending_change.h"

namespace kestrino {

WriteRefusal WriteWhenDurable(std::unique_ptr<CheckedWrite> write, ChangeRecorder* recorder,
                              uint64_t ticket, Report::Facts* facts) {
  // Unwritten, the held write puts the times back and lets the file go.
  if (!recorder->WaitUntilDurable(ticket)) return WriteRefusal::kJournalFailed;
  const WriteRefusal refusal = write->Write();
  write->TellTimes(facts);
  return refusal;
}

}  // namespace kestrino
