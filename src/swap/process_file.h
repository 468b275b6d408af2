#ifndef KESTRINO_SWAP_PROCESS_FILE_H_
#define KESTRINO_SWAP_PROCESS_FILE_H_

#include <cstdint>

#include "platform/platform.h"
#include "tiff/report.h"

namespace kestrino {

// Which changes a run may make: bit 0 lets "NIKON D3" become "NIKON D700",
// bit 1 lets "NIKON D700" become "NIKON D3".
using ModeFlags = uint8_t;
constexpr ModeFlags kD3ToD700 = 1;
constexpr ModeFlags kD700ToD3 = 2;

// What became of one file; its report says the same in words.
enum class FileOutcome {
  kModelNotFound,  // "Model not found."
  kAlreadyD3,      // "Already D3"
  kAlreadyD700,    // "Already D700"
  kD3ToD700,       // "D3->D700": written, times kept
  kD700ToD3,       // "D700->D3": written, times kept
  kOtherModel,     // another camera's model: nothing, and no line end
  kNotWritten,     // a change was due but not written: nothing, no line end
};

// Lets files that are read side by side wait for one another: told once per
// file, right after it was opened for reading and before any of it is read.
class OpenedFileGate {
 public:
  OpenedFileGate() = default;
  OpenedFileGate(const OpenedFileGate&) = delete;
  OpenedFileGate& operator=(const OpenedFileGate&) = delete;
  virtual ~OpenedFileGate() = default;

  // identity: which file the name opened, or null when it could not be
  // opened or its identity is unknown. Returns when the file may be read.
  virtual void Opened(const FileIdentity* identity) = 0;
};

// Does the whole job for one file and reports it on standard output: the
// path and a blank, any warnings met while reading its directories, then the
// outcome. Only the 3 bytes at the model string's offset + 7 are ever written.
void ProcessFile(const char* path, ModeFlags modeFlags);
// The same through the given platform calls.
void ProcessFile(const Platform& platform, const char* path, ModeFlags modeFlags);
// The same job, with what follows the path on its line (the blank, the
// warnings, the outcome) appended to *report instead of printed. A gate,
// when given, is told the file's identity once it is open.
// REQUIRES: report is not null.
FileOutcome ProcessFile(const Platform& platform, const char* path, ModeFlags modeFlags,
                        Report* report, OpenedFileGate* gate);

// Prints one file's line as ProcessFile would have: the path, then the report.
void PrintFileReport(const char* path, const Report& report);

}  // namespace kestrino

#endif  // KESTRINO_SWAP_PROCESS_FILE_H_
