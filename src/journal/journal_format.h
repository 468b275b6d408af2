#ifndef KESTRINO_JOURNAL_JOURNAL_FORMAT_H_
#define KESTRINO_JOURNAL_JOURNAL_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "swap/change_record.h"

namespace kestrino {

// A run's journal is JSON Lines: a header line, then one line per change, in
// the order the changes were recorded, and, in an undo's journal that went
// through every change, a closing line. Every name is absolute and kept
// exactly ("path", and "path_hex" where a JSON string cannot hold it).
//
// Each line of the format written ends in "crc": the CRC-32C of the line's
// bytes before `,"crc":"`, continued from the checksum of the line before
// (the header's from 0), as 8 lowercase hex digits. An edited, removed or
// reordered line, or a flipped bit, breaks the chain at its line. Journals
// of format 1, written before checksums, are still read.
constexpr uint64_t kJournalFormat = 2;
constexpr uint64_t kJournalFormatUnchecked = 1;
// Bounds on a journal read back: a hostile journal is input like any other.
constexpr size_t kMaxJournalBytes = 256u << 20;
constexpr size_t kMaxJournalLineBytes = 512u << 10;
// A run's identity: 32 lowercase hex digits, drawn anew for each journal.
constexpr size_t kRunIdentityDigits = 32;

struct JournalHeader {
  uint64_t format = kJournalFormat;  // as read back
  std::string run;                   // the run's identity; empty in format 1
  std::string version;               // the program's
  int64_t started_us = 0;            // the run's start, microseconds since 1970 UTC
  std::string started;               // as the line holds it, once read back
  std::string cwd;                   // the working folder's real path
  std::vector<std::string> command;  // the arguments, the program's name first
  bool undo = false;                 // the run took another run back ...
  std::string undoes;                // ... recorded in the journal at this path,
  std::string undoes_run;            // ... whose identity this is (empty in format 1)
};

// An undo's last line, once it went through every change of the run it
// takes back: how many of them it left for a later try (a write refused, a
// journal that failed); 0 when every one was decided for good.
struct JournalClosing {
  bool present = false;
  uint64_t left = 0;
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
  JournalClosing closing;
  JournalTail torn;
};

// Seals a journal's lines in order, each one's checksum continued from the
// line before.
class LineChain {
 public:
  // body: one JSON object, "{...}", without a line end. Returns it with the
  // checksum as its last field and the line end.
  std::string Seal(const std::string& body);

 private:
  uint32_t last_ = 0;
};

// Where a sealed line's checksum field begins, as Seal puts it; npos where
// the line does not end in one.
size_t ChecksumFieldAt(const std::string& line);

// The lines, sealed by chain, each ending in "\n".
std::string JournalHeaderLine(const JournalHeader& header, LineChain* chain);
std::string JournalChangeLine(const ChangeRecord& change, LineChain* chain);
std::string JournalClosingLine(const std::string& run, uint64_t left, LineChain* chain);
// A change's object before it is sealed, naming the file by path (the
// change's own made absolute); composed apart from the chain so that the
// threads in flight compose theirs side by side.
std::string JournalChangeBody(const ChangeRecord& change, const std::string& path);

// Whether a change is one a run makes, from the model's eighth byte on:
// "3\0\0" to "700" and back, over the other model's bytes as the file
// stores them. A journal that asks for any other is refused.
bool IsModelChange(const uint8_t (&before)[kChangedBytes], const uint8_t (&after)[kChangedBytes]);

// A new run identity. Never the same twice in practice: 128 bits from the
// system's random source, mixed with the time and a counter of the process.
std::string NewRunIdentity(int64_t now_us);

}  // namespace kestrino

#endif  // KESTRINO_JOURNAL_JOURNAL_FORMAT_H_
