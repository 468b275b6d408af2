#ifndef KESTRINO_FLIGHT_REPORT_SINK_H_
#define KESTRINO_FLIGHT_REPORT_SINK_H_

#include <string>

#include "flight/times_recheck.h"
#include "swap/file_outcome.h"
#include "tiff/report.h"

namespace kestrino {

// Receives each file's report once the file is done, in the order the files
// were added, on the thread that adds them.
class ReportSink {
 public:
  ReportSink() = default;
  ReportSink(const ReportSink&) = delete;
  ReportSink& operator=(const ReportSink&) = delete;
  virtual ~ReportSink() = default;

  virtual void FileDone(const char* path, const Report& report, FileOutcome outcome) = 0;

  // The files written whose times did not hold (see TellTimesNotKept).
  int times_not_kept() const { return times_not_kept_; }

  // The files whose times can only be told later (a share's client that
  // closes them on the server later) go to `recheck` as they are done, and
  // those that did not keep them are told as it finds them; without one,
  // such files count as kept.
  void set_times_recheck(TimesRecheck* recheck) { recheck_ = recheck; }
  // Looks at those still waiting (TimesRecheck::Finish). Once the files are
  // done, before times_not_kept() decides the run's status.
  void FinishTimesRecheck();

  // Says on standard error that the file was written but holds other times
  // than those put back (`kept`), and counts it.
  void SayTimesNotKept(const std::string& path, const std::string& kept);

 protected:
  // For a file written that did not keep its times: says so, after the
  // report's lines so far. A file whose times are told later goes to the
  // recheck.
  void TellTimesNotKept(const char* path, const Report& report);

 private:
  int times_not_kept_ = 0;
  TimesRecheck* recheck_ = nullptr;
};

// Prints each report on standard output, as ProcessFile would have.
class PrintingSink final : public ReportSink {
 public:
  void FileDone(const char* path, const Report& report, FileOutcome outcome) override;
};

}  // namespace kestrino

#endif  // KESTRINO_FLIGHT_REPORT_SINK_H_
