#ifndef KESTRINO_TIFF_REPORT_H_
#define KESTRINO_TIFF_REPORT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_api.h"
#include "platform/file_times.h"
#include "platform/write_refusal.h"

namespace kestrino {

// What one file's line says after its path: the blank, the warnings met
// while reading and the outcome, in that order. The reader and the per-file
// procedure append to it; the driver prints it whole, so that the reports
// of files read side by side never mix.
// Beside the line's words, the report keeps what a program reading the run
// needs apart (see FileFacts): the words alone leave some of it out.
class Report {
 public:
  // Why the line says "Model not found.".
  enum class NoModel : uint8_t {
    kNone,        // a model was found
    kNoModel,     // a TIFF without a model, or one whose directories fail
    kNotTiff,     // no TIFF header
    kCannotOpen,  // the file could not be opened for reading
  };
  // What became of the file, beside its line.
  struct Facts {
    NoModel no_model = NoModel::kNone;
    // The model's first bytes as the file held them (up to the 11 that the
    // run reads, and up to a NUL), and as the run left them.
    std::string model_before;
    std::string model_after;
    // Why a change due was not written.
    WriteRefusal refusal = WriteRefusal::kNone;
    // The file was not read, so that the models are not known (an undo's
    // change that found another file in its place).
    bool models_unknown = false;
    // Written, but the file did not keep the times put back (a share's
    // server set its own as the file closed, and kept them): what it kept.
    std::string times_not_kept;
    // Written on a share whose client closes the file on its server later:
    // whether it kept times_put_back is told by a look at it after that
    // close (PatchApi::ConfirmTimes).
    bool times_look_later = false;
    FileTimes times_put_back;
    FileIdentity times_file;  // which file it is, as its write found it
  };

  Report() = default;
  Report(const Report&) = delete;
  Report& operator=(const Report&) = delete;
  Report(Report&&) = default;
  Report& operator=(Report&&) = default;

  void Print(const char* text) { text_ += text; }
  // Prints a reader's warning, a whole line, and keeps it (without its line
  // end) among warnings().
  void Warn(const char* line);
  const std::string& text() const { return text_; }
  const std::vector<std::string>& warnings() const { return warnings_; }
  Facts& facts() { return facts_; }
  const Facts& facts() const { return facts_; }
  void Clear() {
    text_.clear();
    warnings_.clear();
    facts_ = Facts();
  }
  // Makes room for this many bytes of text. Throws std::bad_alloc.
  void Reserve(size_t bytes) { text_.reserve(bytes); }

 private:
  std::string text_;
  std::vector<std::string> warnings_;
  Facts facts_;
};

// Appends text to the report, or prints it on standard output at once when
// there is none: the readers used on their own print as they read.
void PrintTo(Report* report, const char* text);

}  // namespace kestrino

#endif  // KESTRINO_TIFF_REPORT_H_
