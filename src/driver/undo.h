#ifndef KESTRINO_DRIVER_UNDO_H_
#define KESTRINO_DRIVER_UNDO_H_

#include <string>

#include "flight/files_in_flight.h"
#include "journal/journal_folder.h"
#include "journal/journal_reader.h"
#include "journal/journal_writer.h"
#include "platform/platform.h"

namespace kestrino {

// Exit statuses of the journal and of --undo (the README's table).
// The journal could not be kept: a named one could not be made (nothing
// was changed), or it failed during the run (no change after that).
constexpr int kJournalFailedStatus = 2;
// --undo left some recorded change not taken back.
constexpr int kNotAllBackStatus = 3;
// --undo found no journal to take back, or one it cannot read or that is
// not well formed: no file was touched.
constexpr int kNoJournalStatus = 4;
// A file was changed (or changed back), but did not keep its times: a
// share set its own as the file closed and kept them.
constexpr int kTimesNotKeptStatus = 5;

// Where a run keeps its own journal.
struct JournalChoice {
  enum class Kind { kDefault, kNamed, kNone };
  Kind kind = Kind::kDefault;
  std::string path;  // kNamed
};

// The journal's part of a run's end: says on standard error what became of
// the journal, when there is something to say, and gives the exit status
// that results from status.
int JournalOutcome(const JournalWriter& journal, int status);

// Says on standard error that the journal the user named could not be made,
// and so that nothing was changed.
void SayJournalNotCreated(const std::string& path, const std::string& why);

// Takes back the run recorded in the journal at `journal_path`, or, when it
// is null, the newest run in the state folder that was no undo and was not
// taken back yet. Every change is taken back as the files of a run are
// done (side by side, through the gate, stopping at a stop request, with
// the terminal's progress and summary), its report printed in the usual
// form; a change that is not taken back gets a line on standard error,
// "kestrino: not taken back: 'PATH': REASON". The undo is recorded in a
// journal of its own as `own` says, its header naming the journal taken
// back. A journal that is not well formed is refused whole before any file
// is touched. Returns 0, kNotAllBackStatus, kNoJournalStatus or
// kJournalFailedStatus.
// With json_lines, each file's report goes there, a change not taken back
// too (as not written), instead of the usual report.
int TakeBackRun(const Platform& platform, const char* journal_path, const JournalChoice& own,
                JournalHeader header, JobCount jobs, const StopRequest& stop,
                ReportSink* json_lines = nullptr);

}  // namespace kestrino

#endif  // KESTRINO_DRIVER_UNDO_H_
