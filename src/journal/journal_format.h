#ifndef KESTRINO_JOURNAL_JOURNAL_FORMAT_H_
#define KESTRINO_JOURNAL_JOURNAL_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

}  // namespace kestrino

#endif  // KESTRINO_JOURNAL_JOURNAL_FORMAT_H_
