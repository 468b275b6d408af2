#ifndef KESTRINO_PLATFORM_NAME_OUTPUT_H_
#define KESTRINO_PLATFORM_NAME_OUTPUT_H_

#include <string>

#include "platform/shown_name.h"

namespace kestrino {

// Standard output for the one part of the report that is not ASCII text: a
// file's name, held as UTF-8 bytes. Everything else is printed with
// formatted printing, and a name lands after all of that and before
// whatever is printed next. Standard error has one of its own, for the
// names in its messages.
class NameOutput {
 public:
  NameOutput() = default;
  NameOutput(const NameOutput&) = delete;
  NameOutput& operator=(const NameOutput&) = delete;
  virtual ~NameOutput() = default;

  // Writes the name so that the user sees it as it is: the bytes themselves
  // where output is a file or a pipe, its characters on a Windows console;
  // on a terminal, with the bytes that would drive it escaped (Shown).
  virtual void Write(const char* name) = 0;

  // How names are escaped on this stream: not at all unless it is a
  // terminal (see ShownName).
  virtual NameEscaping Escaping() = 0;

  // The name as this stream shows it, for a message composed around it.
  std::string Shown(const std::string& name) { return ShownName(name, Escaping()); }

  // This platform's implementation; lives for the whole process.
  static NameOutput* Default();
  // The same for standard error, where names of folders that could not be
  // read go.
  static NameOutput* ForErrors();
};

}  // namespace kestrino

#endif  // KESTRINO_PLATFORM_NAME_OUTPUT_H_
