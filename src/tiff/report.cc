/*
 * Collects readers' text for one file's line, keeping each warning twice: as given in the text,
 * and without one trailing newline in the list.
 */
#include "tiff/report.h"

#include <cstdio>

namespace kestrino {

void Report::Warn(const char* line) {
  Print(line);
  std::string warning = line;
  if (!warning.empty() && warning.back() == '\n') warning.pop_back();
  warnings_.push_back(warning);
}

void PrintTo(Report* report, const char* text) {
  if (report != nullptr) {
    report->Print(text);
  } else {
    std::fputs(text, stdout);
  }
}

}  // namespace kestrino
