#ifndef KESTRINO_TESTS_SUPPORT_FAKE_PLATFORM_H_
#define KESTRINO_TESTS_SUPPORT_FAKE_PLATFORM_H_

#include <cerrno>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/random_access_file_api.h"

namespace kestrino {
namespace test {

// Called when one of the fake's waits for something that must happen ran
// past its guard of minutes, with what never came: a test fails with it
// (fake_guard_gtest.cc), the fuzzer stops with it (fuzz/fake_guard_abort.cc).
void FakeGuardRanOut(const std::string& what);

// A file of the fake platform.
struct FakeFile {
  std::string path;  // as it was added, links resolved
  std::vector<uint8_t> bytes;
  // Creation, last access, last write: any values, put back or not.
  uint64_t times[3] = {1111, 2222, 3333};
  bool read_only = false;
  bool not_owner = false;   // its times cannot be set by this user
  bool unreadable = false;  // opening it for reading fails
  int readers = 0;          // descriptors open for reading
  int writers = 0;          // open patch targets, which shut readers out
  int writers_closed = 0;   // patch targets closed
  // Where a share's close arrives late: when (on the run's clock) the
  // server's close will set the times over; -1 when none is on its way.
  int64_t times_overwritten_at_us = -1;
};

// Faults the fake injects on demand. Each one holds until cleared.
struct FakeFaults {
  int fail_seek_call = 0;         // the n-th descriptor seek fails (from 1); 0: none
  int64_t fail_read_after = -1;   // positioned reads fail once this many bytes were delivered
  bool size_fails = false;        // the file's size cannot be learned
  bool close_fails = false;       // closing a reading descriptor reports -1
  bool patch_open_fails = false;  // the file cannot be opened for writing, for this reason:
  WriteRefusal patch_open_refusal = WriteRefusal::kOther;
  bool save_times_fails = false;
  uint32_t patch_read_limit = 0xFFFFFFFF;  // a read through the writer stops after this many bytes
  bool set_position_fails = false;
  uint32_t write_limit = 0xFFFFFFFF;  // a write stops after this many bytes
  bool restore_times_fails = false;
  bool patch_close_fails = false;
  // A share whose server sets the last-access and last-write times (to the
  // journal's clock) as a written handle closes, over those put back; and
  // one that keeps no times set by name either.
  bool close_overwrites_times = false;
  bool times_never_kept = false;
  // With close_overwrites_times: a client that closes the file on the server
  // this long after the close returned (so that KeepTimesAfterClose tells
  // nothing yet); -1: the close is done by the time it returns.
  int64_t close_arrives_after_us = -1;
  bool no_current_directory = false;
};

// An in-memory platform with the real interfaces: files behind positioned
// reads (with the real block reader on top for streams), patching with
// times, and a directory search and folder listings over paths with '/'
// separators, in ascending byte order. Folders hold files, folders and
// symbolic links; every folder above a file or folder exists. Paths are
// looked up as given first, then made absolute against the current
// directory, with "." and ".." taken out and links followed as POSIX does.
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
  // The file the path names, through any links on the way; null when none.
  FakeFile* Find(const std::string& path);
  // The late closes (FakeFaults::close_arrives_after_us) due by the run's
  // clock set their times.
  void ArriveLateCloses();
  // Patch calls ConfirmTimes() made, with the run's clock at each.
  std::vector<int64_t> confirm_times_at_us;
  // A folder, also an empty one. REQUIRES: an absolute path.
  void AddFolder(const std::string& path);
  // A symbolic link at path that leads to target: a folder, a file or
  // nothing; relative targets start from the link's folder. REQUIRES: an
  // absolute path.
  void AddLink(const std::string& path, const std::string& target);
  // Takes the folder away with everything below it, as another program may
  // while the folder's parent is walked. REQUIRES: an absolute path.
  void RemoveFolder(const std::string& path);

  // Every call of the fake takes this, so that files may be read side by
  // side; the hooks below run under it.
  std::recursive_mutex mutex;
  // Opens for reading of these paths wait this many microseconds first,
  // outside the lock: files that are done out of the order they began. The
  // run's clock moves on by as much, so that the run finds them slow
  // however fast the machine is.
  std::map<std::string, int> open_delays;
  // The first reading open of these paths is refused as a writer's share
  // mode refuses it (13), and returns only once a writer of the same file
  // has closed it (now or before), outside the lock: a writer under another
  // name that is done by the time the refusal is seen.
  std::set<std::string> refused_once;
  // An open for reading of a key waits, before anything else and outside
  // the lock, until the value's path was opened for reading: a file still
  // in flight when a later one is opened, however the threads are
  // scheduled.
  std::map<std::string, std::string> open_waits_for;

  FakeFaults faults;
  // Returned by the current-directory query, separator included.
  std::string current_directory = "/cwd/";
  // Second names that the directory search also matches, as Windows matches
  // 8.3 short names, keyed by path; a match is still yielded by its own name.
  std::map<std::string, std::string> short_names;
  // Folders that can be neither searched nor listed, keyed by absolute path
  // without a trailing '/', with the reason the system gives.
  std::map<std::string, std::string> unlistable;
  // Folders whose searches and listings end early, after their first entry,
  // with this reason (say, an I/O error half-way).
  std::map<std::string, std::string> breaking_listings;
  // Runs when a folder is about to be searched or listed, with the path as
  // asked for.
  std::function<void(const std::string&)> on_list;
  // Searches ("search FOLDER PATTERN") and listings ("list FOLDER") in the
  // order asked for, with the folders as given.
  std::vector<std::string> directory_log;
  // Searches and listings open now, and the most that were ever open at once.
  int open_listings = 0;
  int most_open_listings = 0;

  // Runs when the writer opens a file, before anything else: another program
  // that changed the file after it was read.
  std::function<void(FakeFile*)> on_patch_open;
  // Runs when the writer writes, before the bytes go in.
  std::function<void()> on_write;
  // Runs when a file is opened for reading, with its path.
  std::function<void(const std::string&)> on_read_open;

  // Wakes the opens that wait for another open or a writer's close (see
  // open_waits_for, refused_once).
  void NotifyWaitingOpens();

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

  // The journals' state folder ("" : there is none, as without a home),
  // the files the journal calls made or were given, by path, and the
  // folders they made.
  std::string journal_state_folder = "/state/kestrino";
  std::map<std::string, std::string> journal_files;
  std::set<std::string> journal_folders;
  // Faults of the journal calls: the folder cannot be made; no journal can
  // be created; appends fail once this many went in (-1: never), leaving
  // nothing of the failed one; syncs fail once this many were made (-1:
  // never), saying "Input/output error"; a name cannot be put on the disk.
  bool journal_folder_fails = false;
  bool journal_create_fails = false;
  // The next create finds that another run just made a file of its name.
  bool journal_create_exists_once = false;
  int journal_appends_before_failure = -1;
  int journal_syncs_before_failure = -1;
  bool journal_name_sync_fails = false;
  // Appends and syncs made, and the wall clock they see (microseconds since
  // 1970).
  int journal_appends = 0;
  int journal_syncs = 0;
  int64_t journal_clock_us = 1765000000000000;  // 2025-12-06
  // What a power cut could keep, in the order it happened: the bytes each
  // patch target wrote into a file, the bytes appended to each journal, the
  // length of a journal that a sync put on the disk, and a journal's name
  // put on the disk. A journal's appends beyond its last sync, a name not
  // put on the disk, and any of the files' writes are what a cut may take.
  struct DiskEvent {
    enum class Kind { kFileWrite, kJournalAppend, kJournalSync, kJournalName };
    Kind kind;
    std::string path;            // the file (FakeFile::path) or the journal
    uint32_t offset = 0;         // kFileWrite
    std::vector<uint8_t> bytes;  // kFileWrite, kJournalAppend
    size_t length = 0;           // kJournalSync: the journal's bytes on the disk
  };
  std::vector<DiskEvent> disk_log;

  // The volume number files are identified by: a new one is a remount,
  // after which every file has a new identity.
  uint64_t volume_number = 1;

  // The terminal: by default standard error is none, as under a test
  // runner, so that a run writes nothing there.
  TerminalFacts terminal_facts;
  int terminal_columns = 80;  // 0: the width cannot be learned
  // The program's console: by default a terminal's, as on POSIX.
  ConsoleFacts console_facts;
  // The prompts shown while waiting for Enter, in order.
  std::vector<std::string> enter_prompts;
  // The run's clock (ClockApi), which only the tests and the delays below
  // move.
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
  // Patch calls in order: "query" (WouldRefuse), "open", "save", "read LENGTH at OFFSET",
  // "position N", "write N", "restore", "close".
  std::vector<std::string> patch_log;
  // Set when times were put back that had never been read.
  bool restored_unread_times = false;
  // Searches and listings of these folders (as asked for, "p/a/") wait this
  // many microseconds first, outside the lock: folders read side by side
  // that are done out of the order they began. The run's clock moves on by
  // as much.
  std::map<std::string, int> listing_delays;
  // Searches and listings being read now (from their start to their
  // return), and the most that ever were at once.
  int listings_in_progress = 0;
  int most_listings_in_progress = 0;
  // Searches and listings begun on a thread other than the walk's: the
  // folders read ahead.
  int listings_beside_the_walk = 0;
  // The first thread that searches or lists a folder is taken for the
  // walk's. With walk_waits_after = n > 0, each of its searches and
  // listings after its n-th waits, before anything else, until one on
  // another thread has begun: folders read side by side, however the
  // machine schedules the threads. No deadline but a guard of minutes,
  // after which the test fails.
  int walk_waits_after = 0;

  // A writer shuts readers of its file out, as the native Windows calls'
  // share modes do; false: nothing but the file refuses a reader, as on
  // POSIX.
  bool writers_shut_readers_out = true;

  // Files the process may have open at once, as the fake counts them:
  // reading descriptors, patch targets, folder searches and listings; 0 for
  // no limit. A reading open or a writer's open beyond it fails with
  // limit_error (EMFILE, ENFILE or ENOMEM, and their kind on the writer).
  int open_file_limit = 0;
  int32_t limit_error = EMFILE;
  // Folders (as the walk names them) whose first search or listing fails
  // for want of open files or memory (limit_error), as when another holder
  // had taken them all just then.
  std::set<std::string> short_of_resources_once;
  // What FileApi::OpenFileLimit says; -1: no limit known.
  int64_t reported_open_file_limit = -1;
  // Files open now as the limit counts them, and the most ever.
  int open_files = 0;
  int most_open_files = 0;
  // Opens for reading under way at once (before anything else, the delay
  // included), and the most ever. With gather_opens > 0, the first opens
  // wait there until that many are under way, and a moment longer, so that
  // an open beyond them would be counted too; then none waits any more
  // (gather_opens is 0 again). The wait has no deadline but a guard of
  // minutes, after which the test fails: gather only as many opens as the
  // run must make at once.
  int opens_under_way = 0;
  int most_opens_under_way = 0;
  int gather_opens = 0;

 private:
  class RandomFiles;
  class Files;
  class Patches;
  class Directories;
  class Interrupts;
  class FolderSearch;
  class FolderList;

  // The absolute path without links, "." and ".." that the path names (the
  // last component followed too); false for a relative path without a
  // current directory, and after 40 links (*loop set).
  bool Resolve(const std::string& path, std::string* resolved, bool* loop = nullptr);
  // Whether the absolute path without links names a folder.
  bool IsFolder(const std::string& resolved);
  enum class EntryKind { kFile, kFolder, kLinkToFolder, kOtherLink };
  // The entries of the folder (absolute, without links) by name.
  std::map<std::string, EntryKind> Entries(const std::string& folder);
  // Why a folder cannot be read, as the real calls would say it; empty when
  // it can. folder as asked for; *resolved gets its absolute path.
  std::string ListingFailure(const std::string& folder, std::string* resolved, bool* missing);
  void CountOpen(int change);
  // Counts one more file open, unless the limit is reached: false then.
  bool TakeOpenFile();
  // Whether the limit leaves room for one more file open.
  bool RoomForAnotherFile();

  class Terminal;
  class Clock;
  class Journals;
  std::unique_ptr<Journals> journal_api_;
  std::map<std::string, FakeFile> files_;
  std::set<std::string> folders_;
  std::map<std::string, std::string> links_;
  std::unique_ptr<RandomFiles> random_files_;
  std::unique_ptr<Files> file_api_;
  std::unique_ptr<Patches> patch_api_;
  std::unique_ptr<Directories> directory_api_;
  std::unique_ptr<Interrupts> interrupt_api_;
  std::unique_ptr<Terminal> terminal_api_;
  std::unique_ptr<Clock> clock_api_;
  StopRequest* stop_request_ = nullptr;
};

}  // namespace test
}  // namespace kestrino

#endif  // KESTRINO_TESTS_SUPPORT_FAKE_PLATFORM_H_
