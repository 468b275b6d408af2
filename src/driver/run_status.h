#ifndef KESTRINO_DRIVER_RUN_STATUS_H_
#define KESTRINO_DRIVER_RUN_STATUS_H_

#include <cstdint>
#include <string>

#include "flight/files_in_flight.h"
#include "platform/clock_api.h"
#include "platform/terminal_api.h"
#include "swap/process_file.h"

namespace kestrino {

// How many outcomes a file may have: FileOutcome's values are 0 to this - 1.
constexpr int kFileOutcomes = static_cast<int>(FileOutcome::kNotWritten) + 1;

// What a person watching a run over a pattern sees on the terminal, beside
// the report, which it hands on unchanged:
// - While standard error is a terminal and standard output is not that
//   terminal (whose report lines would show the progress themselves), and
//   once the run has lasted a second: a progress line on standard error,
//   rewritten in place at most ten times a second, with the files done, the
//   files changed, the files per second, and the folder being walked.
// - While standard error is a terminal: at the end, a summary of the files
//   examined, the time taken and the count of each outcome.
// Where standard error is not a terminal it writes nothing at all. Costs a
// count per file, and a look at a clock where the progress line is shown;
// the terminal is asked where the streams lead once, when it is made.
// Every call must come from one thread: the one that hands the reports on
// and walks the folders.
// What kind of run the status watches.
struct RunKind {
  // Nothing is written (--dry-run): the summary says so.
  bool dry_run = false;
  // The sink ends every file's line (--json), whatever the report says.
  bool lines_always_end = false;
};

class RunStatus final : public ReportSink {
 public:
  // Starts the run's clock. REQUIRES: terminal, clock and report outlive
  // this.
  RunStatus(TerminalApi* terminal, ClockApi* clock, ReportSink* report, RunKind kind = RunKind());
  // Wipes the progress line, should it still be shown.
  ~RunStatus() override;
  RunStatus(const RunStatus&) = delete;
  RunStatus& operator=(const RunStatus&) = delete;

  // Hands the report on, then counts its outcome.
  void FileDone(const char* path, const Report& report, FileOutcome outcome) override;

  // The folder a walk through a tree has entered; the progress line names
  // it from then on.
  void Walking(const std::string& folder);

  // Wipes the progress line, should it be shown, so that a message on
  // standard error stands on a line of its own; it is drawn again when due.
  void ClearProgressLine() { WipeProgress(); }

  // Wipes the progress line and writes the summary; stopped: the run ends
  // here because a stop was requested. REQUIRES: every report was handed
  // on, and standard output was flushed, so that on a terminal the summary
  // follows the report; called once.
  void Finish(bool stopped);

  // How many files had the outcome so far.
  int64_t Count(FileOutcome outcome) const;

 private:
  // Redraws the progress line if it is due.
  void Tick();
  void DrawProgress(int64_t now_us);
  std::string Summary(bool stopped, int64_t now_us) const;
  void WipeProgress();

  TerminalApi* const terminal_;
  ClockApi* const clock_;
  ReportSink* const report_;
  const RunKind kind_;
  const TerminalFacts facts_;
  const bool shows_progress_;
  const int64_t start_us_;
  int64_t next_draw_us_;
  bool line_shown_ = false;
  std::string folder_;
  int64_t files_ = 0;
  int64_t counts_[kFileOutcomes] = {};
  // The last report left its line without a line end (another camera's
  // model, a change not written).
  bool report_line_open_ = false;
};

}  // namespace kestrino

#endif  // KESTRINO_DRIVER_RUN_STATUS_H_
