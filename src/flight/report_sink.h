#ifndef KESTRINO_FLIGHT_REPORT_SINK_H_
#define KESTRINO_FLIGHT_REPORT_SINK_H_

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

 protected:
  // For a file written that did not keep its times: says so on standard
  // error, after the report's lines so far, and counts it.
  void TellTimesNotKept(const char* path, const Report& report);

 private:
  int times_not_kept_ = 0;
};

// Prints each report on standard output, as ProcessFile would have.
class PrintingSink final : public ReportSink {
 public:
  void FileDone(const char* path, const Report& report, FileOutcome outcome) override;
};

}  // namespace kestrino

#endif  // KESTRINO_FLIGHT_REPORT_SINK_H_
