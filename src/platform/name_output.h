#ifndef KESTRINO_PLATFORM_NAME_OUTPUT_H_
#define KESTRINO_PLATFORM_NAME_OUTPUT_H_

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
  // where output is bytes (always on POSIX; a file or pipe on Windows), its
  // characters on a Windows console.
  virtual void Write(const char* name) = 0;

  // This platform's implementation; lives for the whole process.
  static NameOutput* Default();
  // The same for standard error, where names of folders that could not be
  // read go.
  static NameOutput* ForErrors();
};

}  // namespace kestrino

#endif  // KESTRINO_PLATFORM_NAME_OUTPUT_H_
