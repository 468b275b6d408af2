#include "flight/report_sink.h"

#include "swap/process_file.h"

namespace kestrino {

void PrintingSink::FileDone(const char* path, const Report& report, FileOutcome) {
  PrintFileReport(path, report);
}

}  // namespace kestrino
