#ifndef KESTRINO_TESTS_SUPPORT_RUN_PROGRAM_H_
#define KESTRINO_TESTS_SUPPORT_RUN_PROGRAM_H_

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace kestrino {
namespace test {

struct RunResult {
  int exit_status = 0;  // as the platform reports it (see ExitStatusOf)
  std::string out;      // standard output, byte for byte
  std::string err;      // standard error
};

// The built program the end-to-end suites run, as CTest hands it on in
// KESTRINO_PROGRAM; empty when that is not set.
inline std::string ProgramUnderTest() {
  const char* program = std::getenv("KESTRINO_PROGRAM");
  return program != nullptr ? program : "";
}

// Runs the program with exactly these arguments (no shell, no expansion) in
// the working directory, and waits for it.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& working_directory);

// Points the state folder of every program this process runs from now on
// (XDG_STATE_HOME on POSIX, LOCALAPPDATA on Windows) at the folder, so that
// their journals never reach the real home.
void SetStateFolderForRuns(const std::string& folder);

// The exit status a process shows for the entry point's result.
int ExitStatusOf(int entry_result);

// The text as the program writes it to standard output on this platform:
// "\n" as the line end that formatted printing produces there.
std::string NativeLines(const std::string& text);

// The path as this platform's own calls spell it ('/' becomes '\\' on
// Windows).
std::string NativePath(const std::string& path);

// True where the directory search hands matches on in ascending byte order.
bool SearchOrderIsSorted();

// True where the program can read a file without moving its access time.
bool ReadingKeepsAccessTime();

// Access and modification times of a file in nanoseconds, and, where the
// platform keeps one, its creation time (else 0).
struct FileTimes {
  int64_t access = 0;
  int64_t modification = 0;
  int64_t creation = 0;
  bool operator==(const FileTimes& other) const {
    return access == other.access && modification == other.modification &&
           creation == other.creation;
  }
};
FileTimes GetFileTimes(const std::string& path);
// Sets the access and modification times (and creation, where kept) to
// distinct values in the past, so that a test can tell them from "now".
void SetPastFileTimes(const std::string& path);
// Clears every write permission (POSIX) or sets the read-only attribute.
void MakeReadOnly(const std::string& path);

// Another program reading the file the way that keeps writers out: a shared
// lock on POSIX, the deny-write share mode on Windows. Released when
// destroyed.
class ReaderHold {
 public:
  explicit ReaderHold(const std::string& path);
  ~ReaderHold();
  ReaderHold(const ReaderHold&) = delete;
  ReaderHold& operator=(const ReaderHold&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace test
}  // namespace kestrino

#endif  // KESTRINO_TESTS_SUPPORT_RUN_PROGRAM_H_
