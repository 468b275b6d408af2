#ifndef KESTRINO_TESTS_SUPPORT_FAKE_PLATFORM_H_
#define KESTRINO_TESTS_SUPPORT_FAKE_PLATFORM_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/random_access_file_api.h"

namespace kestrino {
namespace test {

// A file of the fake platform.
struct FakeFile {
  std::vector<uint8_t> bytes;
  // Creation, last access, last write: any values, put back or not.
  uint64_t times[3] = {1111, 2222, 3333};
  bool read_only = false;
  int readers = 0;  // descriptors open for reading
};

// Faults the fake injects on demand. Each one holds until cleared.
struct FakeFaults {
  int fail_seek_call = 0;         // the n-th descriptor seek fails (from 1); 0: none
  int64_t fail_read_after = -1;   // positioned reads fail once this many bytes were delivered
  bool size_fails = false;        // the file's size cannot be learned
  bool close_fails = false;       // closing a reading descriptor reports -1
  bool patch_open_fails = false;  // the file cannot be opened for writing
  bool save_times_fails = false;
  uint32_t patch_read_limit = 0xFFFFFFFF;  // a read through the writer stops after this many bytes
  bool set_position_fails = false;
  uint32_t write_limit = 0xFFFFFFFF;  // a write stops after this many bytes
  bool restore_times_fails = false;
  bool patch_close_fails = false;
  bool no_current_directory = false;
};

// An in-memory platform with the real interfaces: files behind positioned
// reads (with the real block reader on top for streams), patching with
// times, and a directory search over paths with '/' separators in ascending
// byte order.
class FakePlatform {
 public:
  FakePlatform();
  ~FakePlatform();
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  Platform platform();
  // The platform part of reading alone, below the block reader.
  RandomAccessFileApi* random_access();

  FakeFile& AddFile(const std::string& path, const std::vector<uint8_t>& bytes);
  FakeFile* Find(const std::string& path);

  // Every call of the fake takes this, so that files may be read side by
  // side; the hooks below run under it.
  std::recursive_mutex mutex;
  // Opens for reading of these paths wait this many microseconds first,
  // outside the lock: files that are done out of the order they began.
  std::map<std::string, int> open_delays;

  FakeFaults faults;
  // Returned by the current-directory query, separator included.
  std::string current_directory = "/cwd/";
  // Second names that the directory search also matches, as Windows matches
  // 8.3 short names, keyed by path; a match is still yielded by its own name.
  std::map<std::string, std::string> short_names;

  // Runs when the writer opens a file, before anything else: another program
  // that changed the file after it was read.
  std::function<void(FakeFile*)> on_patch_open;
  // Runs when the writer writes, before the bytes go in.
  std::function<void()> on_write;
  // Runs when a file is opened for reading, with its path.
  std::function<void(const std::string&)> on_read_open;

  // Records a stop request with this code, as the platform's handler would:
  // into the flag of the run that is catching them; ignored when none is.
  void RequestStop(int code);
  // Stop requests: how often catching began and ended, and the code the run
  // ended with (0 while it has not asked to end).
  int catches = 0;
  int releases = 0;
  int ended_with = 0;
  // How many writes the terminal had got when the run asked to end.
  size_t terminal_writes_when_ended = 0;
  // Paths in the order they were opened for reading.
  std::vector<std::string> read_opens;

  // The terminal: by default standard error is none, as under a test
  // runner, so that a run writes nothing there.
  TerminalFacts terminal_facts;
  int terminal_columns = 80;  // 0: the width cannot be learned
  // The terminal's clock, which only the tests move.
  int64_t clock_us = 0;
  // What was written to the terminal, in order: a replaced line as "\r"
  // and its text ("\r" alone wipes the line), whole lines as they are.
  std::vector<std::string> terminal_log;
  // How often the run asked where the streams lead, and how wide the
  // terminal is.
  int terminal_fact_queries = 0;
  int terminal_column_queries = 0;

  // What happened. Seeks and reads are a stream's descriptor calls;
  // positioned reads and size queries are what reaches the files.
  int seek_calls = 0;
  int read_calls = 0;
  int read_hints = 0;  // WillRead calls, which are no transfers
  int positioned_reads = 0;
  uint32_t largest_positioned_read = 0;  // the largest count asked for
  int size_calls = 0;
  int64_t bytes_read = 0;
  int open_descriptors = 0;
  // Patch calls in order: "open", "save", "read LENGTH at OFFSET",
  // "position N", "write N", "restore", "close".
  std::vector<std::string> patch_log;
  // Set when times were put back that had never been read.
  bool restored_unread_times = false;

 private:
  class RandomFiles;
  class Files;
  class Patches;
  class Directories;
  class Interrupts;
  class Terminal;
  std::map<std::string, FakeFile> files_;
  std::unique_ptr<RandomFiles> random_files_;
  std::unique_ptr<Files> file_api_;
  std::unique_ptr<Patches> patch_api_;
  std::unique_ptr<Directories> directory_api_;
  std::unique_ptr<Interrupts> interrupt_api_;
  std::unique_ptr<Terminal> terminal_api_;
  StopRequest* stop_request_ = nullptr;
};

}  // namespace test
}  // namespace kestrino

#endif  // KESTRINO_TESTS_SUPPORT_FAKE_PLATFORM_H_
