#ifndef KESTRINO_TIFF_REPORT_H_
#define KESTRINO_TIFF_REPORT_H_

#include <cstddef>
#include <string>

namespace kestrino {

// What one file's line says after its path: the blank, the warnings met
// while reading and the outcome, in that order. The reader and the per-file
// procedure append to it; the driver prints it whole, so that the reports
// of files read side by side never mix.
class Report {
 public:
  Report() = default;
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;

  void Print(const char* text) { text_ += text; }
  const std::string& text() const { return text_; }
  void Clear() { text_.clear(); }
  // Makes room for this many bytes of text. Throws std::bad_alloc.
  void Reserve(size_t bytes) { text_.reserve(bytes); }

 private:
  std::string text_;
};

// Appends text to the report, or prints it on standard output at once when
// there is none: the readers used on their own print as they read.
void PrintTo(Report* report, const char* text);

}  // namespace kestrino

#endif  // KESTRINO_TIFF_REPORT_H_
