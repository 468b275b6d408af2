/*
 * Turns the result of one file into a JSON object and writes it as a single line on standard
 * output. FileDone has FileObject build the object, which takes its outcome word from OutcomeWord
 * and its other values from the report. Nothing is kept between files, so each line depends on its
 * own call alone.
 */
#include "driver/json_report.h"

#include <cstdio>

namespace kestrino {

const char* OutcomeWord(FileOutcome outcome, const Report& report) {
  switch (outcome) {
    case FileOutcome::kD3ToD700:
    case FileOutcome::kD700ToD3:
      return "changed";
    case FileOutcome::kAlreadyD3:
    case FileOutcome::kAlreadyD700:
      return "already";
    case FileOutcome::kOtherModel:
      return "other camera";
    case FileOutcome::kNotWritten:
      return "not written";
    // Leaves this switch, so that the report's reason for the missing model picks the word.
    case FileOutcome::kModelNotFound:
      break;
  }
  switch (report.facts().no_model) {
    case Report::NoModel::kNotTiff:
      return "not a TIFF";
    case Report::NoModel::kCannotOpen:
      return "cannot open";
    case Report::NoModel::kNone:
    case Report::NoModel::kNoModel:
      break;
  }
  return "no model";
}

Json FileObject(const char* path, const Report& report, FileOutcome outcome) {
  Json object = Json::object();
  PutPath(&object, path);
  object["outcome"] = OutcomeWord(outcome, report);
  const Report::Facts& facts = report.facts();
  if (outcome == FileOutcome::kModelNotFound || facts.models_unknown) {
    object["model_before"] = nullptr;
    object["model_after"] = nullptr;
  } else {
    object["model_before"] = facts.model_before;
    object["model_after"] = facts.model_after;
  }
  // Set even without warnings, so the key then holds an empty array.
  object["warnings"] = Json::array();
  for (const std::string& warning : report.warnings()) object["warnings"].push_back(warning);
  if (outcome == FileOutcome::kNotWritten) object["reason"] = WriteRefusalWords(facts.refusal);
  return object;
}

void JsonSink::FileDone(const char* path, const Report& report, FileOutcome outcome) {
  // The line end joins the text first, so one fwrite takes the whole line.
  const std::string line = JsonLine(FileObject(path, report, outcome)) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  TellTimesNotKept(path, report);
}

}  // namespace kestrino
