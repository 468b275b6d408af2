#ifndef KESTRINO_DRIVER_JOURNAL_H_
#define KESTRINO_DRIVER_JOURNAL_H_

#include <cstddef>
#include <cstdint>
#include <memory>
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

// The end of a journal that a power cut tore: bytes after its last whole
// line that never reached the disk whole (part of a line, or zeros where the
// system had made room for bytes it never wrote). Its sync never finished,
// so no change it held was written.
struct JournalTail {
  size_t line = 0;   // the line it begins in, from 1; 0: the journal ends whole
  size_t bytes = 0;  // its length
};

struct Journal {
  JournalHeader header;
  std::vector<ChangeRecord> changes;
  JournalTail torn;
};

// The lines, each ending in "\n".
std::string JournalHeaderLine(const JournalHeader& header);
std::string JournalChangeLine(const ChangeRecord& change);
// The same with the change's path behind prefix (a relative name made
// absolute).
std::string JournalChangeLine(const ChangeRecord& change, const std::string& prefix);

// Reads a journal's text whole, checking every line and every field's type.
// A torn end (see JournalTail) after a whole header line is set apart in
// journal->torn. False for anything else this program would not have
// written (a line edited, out of bounds, another program's file, a header
// that is not whole), with *line the 1-based number of the first line found
// wrong and *why what is wrong with it.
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

// The newest journal in the folder whose run was no undo and that no undo
// in the folder took back. False when there is none; *why says so, or why
// the folder cannot be read.
bool NewestRunToTakeBack(JournalApi* api, const std::string& folder, std::string* path,
                         std::string* why);

}  // namespace kestrino

#endif  // KESTRINO_DRIVER_JOURNAL_H_
