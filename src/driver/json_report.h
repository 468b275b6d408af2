#ifndef KESTRINO_DRIVER_JSON_REPORT_H_
#define KESTRINO_DRIVER_JSON_REPORT_H_

#include <string>

#include "flight/files_in_flight.h"
#include "journal/json_line.h"

namespace kestrino {

// The outcome's word in --json: "changed", "already", "other camera",
// "no model", "not written", "not a TIFF" or "cannot open".
const char* OutcomeWord(FileOutcome outcome, const Report& report);

// What --json prints for one file: path (and path_hex, see PutPath),
// outcome, model_before and model_after (null without a model), warnings
// (the reader's fixed texts, without line ends) and, for "not written", the
// reason (WriteRefusalWords).
Json FileObject(const char* path, const Report& report, FileOutcome outcome);

// Prints each file as one line of JSON on standard output in place of its
// report, and flushes it, so that a program reading along sees every file
// as soon as it is done.
class JsonSink final : public ReportSink {
 public:
  void FileDone(const char* path, const Report& report, FileOutcome outcome) override;
};

}  // namespace kestrino

#endif  // KESTRINO_DRIVER_JSON_REPORT_H_
