#ifndef KESTRINO_DRIVER_JOURNAL_H_
#define KESTRINO_DRIVER_JOURNAL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/directory_api.h"
#include "platform/journal_api.h"
#include "swap/change_record.h"

namespace kestrino {

// A run's journal is JSON Lines: a header line, then one line per change, in
// the order the changes were written. Every name is made absolute and kept
// exactly ("path", and "path_hex" where a JSON string cannot hold it).
constexpr uint64_t kJournalFormat = 1;
// Bounds on a journal read back: a hostile journal is input like any other.
constexpr size_t kMaxJournalBytes = 256u << 20;
constexpr size_t kMaxJournalLineBytes = 512u << 10;

struct JournalHeader {
  std::string version;               // the program's
  int64_t started_us = 0;            // the run's start, microseconds since 1970 UTC
  std::string started;               // as the line holds it, once read back
  std::string cwd;                   // the working folder, as the run named it
  std::vector<std::string> command;  // the arguments, the program's name first
  bool undo = false;                 // the run took another run back ...
  std::string undoes;                // ... the journal at this path
};

struct Journal {
  JournalHeader header;
  std::vector<ChangeRecord> changes;
};

// The lines, each ending in "\n".
std::string JournalHeaderLine(const JournalHeader& header);
std::string JournalChangeLine(const ChangeRecord& change);

// Reads a journal's text whole, checking every line and every field's type.
// False for anything this program would not have written (a line cut off,
// edited, out of bounds, another program's file), with *line the 1-based
// number of the first line found wrong and *why what is wrong with it.
bool ParseJournal(const std::string& text, Journal* journal, size_t* line, std::string* why);
// The same for the header alone: the text up to its first line end.
bool ParseJournalHeader(const std::string& text, JournalHeader* header, std::string* why);

// "2026-12-13T10:46:57.123456Z".
std::string UtcText(int64_t utc_us);

// The default journals' names: "kestrino-20261213-104657-123456-00.jsonl",
// the run's start in UTC and a number that tells apart runs started in the
// same microsecond; later runs sort after earlier ones. attempt: 0 to 99.
std::string JournalName(int64_t utc_us, int attempt);
// True for a name of that form, with the start it tells.
bool ParseJournalName(const std::string& name, int64_t* utc_us);

// Which journals go when a new one is made: every journal older than
// kJournalKeepDays, except the newest kJournalsKeptAnyway; and beyond the
// newest kMaxJournals, every journal, whatever its age. Only names of the
// journals' own form count and are ever removed.
constexpr int64_t kJournalKeepDays = 90;
constexpr size_t kJournalsKeptAnyway = 20;
constexpr size_t kMaxJournals = 10000;
std::vector<std::string> JournalsToPrune(const std::vector<std::string>& names, int64_t now_us);

// The run's journal. Record() is called from any thread; the rest from the
// driver's. A journal in the state folder is made at the first change, so
// that a run that changes nothing leaves none; a named one at the start.
class JournalWriter final : public ChangeRecorder {
 public:
  // REQUIRES: api and directory outlive this.
  JournalWriter(JournalApi* api, DirectoryApi* directory, JournalHeader header);
  ~JournalWriter() override;
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  // Makes the journal the user named, with its header. False, with the
  // reason in *why, when it cannot be made (also when a file of that name
  // exists): the run then must change nothing.
  bool CreateNamed(const std::string& path, std::string* why);

  // Records the change, its path made absolute, with one write. True when
  // it was recorded, and when the default journal could not be made (the
  // run goes on without: see Unavailable()). False once the journal failed:
  // the change must not be written, nor any later one.
  bool Record(const ChangeRecord& change) override;

  // Ends the run's journal: a named one that recorded nothing is removed.
  void Finish();

  // The default journal could not be made; *why says why.
  bool Unavailable(std::string* why) const;
  // The journal failed after it was made; *why says why.
  bool Failed(std::string* why) const;
  // The journal's path (empty while none was made), and the changes in it.
  std::string path() const;
  int64_t changes() const;

 private:
  bool CreateDefault();

  JournalApi* const api_;
  DirectoryApi* const directory_;
  const JournalHeader header_;
  std::string cwd_prefix_;

  mutable std::mutex mutex_;
  std::unique_ptr<JournalFile> file_;
  std::string path_;
  bool named_ = false;
  bool unavailable_ = false;
  bool failed_ = false;
  std::string why_;
  int64_t changes_ = 0;
};

// The newest journal in the folder whose run was no undo and that no undo
// in the folder took back. False when there is none; *why says so, or why
// the folder cannot be read.
bool NewestRunToTakeBack(JournalApi* api, const std::string& folder, std::string* path,
                         std::string* why);

}  // namespace kestrino

#endif  // KESTRINO_DRIVER_JOURNAL_H_
