/*
 * Prints each finished file's report, then deals with its times: a loss already known is told and
 * counted at once, while one that may only show later goes to the recheck, if there is one.
 */
#include "flight/report_sink.h"

#include <cstdio>
#include <string>

#include "platform/name_output.h"
#include "swap/process_file.h"

namespace kestrino {

void ReportSink::TellTimesNotKept(const char* path, const Report& report) {
  const Report::Facts& facts = report.facts();
  if (!facts.times_not_kept.empty()) SayTimesNotKept(path, facts.times_not_kept);
  if (facts.times_look_later && recheck_ != nullptr) {
    recheck_->Add(path, facts.times_file, facts.times_put_back);
  }
}

void ReportSink::FinishTimesRecheck() {
  if (recheck_ != nullptr) recheck_->Finish();
}

void ReportSink::SayTimesNotKept(const std::string& path, const std::string& kept) {
  ++times_not_kept_;
  // Standard output is buffered apart from standard error: without the flush, this message could
  // come out ahead of report lines printed before it.
  std::fflush(stdout);
  std::fprintf(stderr, "kestrino: '%s' was changed, but did not keep its times: it holds %s\n",
               NameOutput::ForErrors()->Shown(path).c_str(), kept.c_str());
}

void PrintingSink::FileDone(const char* path, const Report& report, FileOutcome) {
  PrintFileReport(path, report);
  TellTimesNotKept(path, report);
}

}  // namespace kestrino
