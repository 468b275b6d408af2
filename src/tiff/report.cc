#include "tiff/report.h"

#include <cstdio>

namespace kestrino {

void PrintTo(Report* report, const char* text) {
  if (report != nullptr) {
    report->Print(text);
  } else {
    std::fputs(text, stdout);
  }
}

}  // namespace kestrino
