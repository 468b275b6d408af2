#include "flight/report_sink.h"

#include <cstdio>
#include <string>

#include "platform/name_output.h"
#include "swap/process_file.h"

namespace kestrino {

void ReportSink::TellTimesNotKept(const char* path, const Report& report) {
  const std::string& kept = report.facts().times_not_kept;
  if (kept.empty()) return;
  ++times_not_kept_;
  std::fflush(stdout);
  std::fprintf(stderr, "kestrino: '%s' was changed, but did not keep its times: it holds %s\n",
               NameOutput::ForErrors()->Shown(path).c_str(), kept.c_str());
}

void PrintingSink::FileDone(const char* path, const Report& report, FileOutcome) {
  PrintFileReport(path, report);
  TellTimesNotKept(path, report);
}

}  // namespace kestrino
