// Reads arbitrary bytes as a run's journal, as --undo reads one before it
// touches any file: a journal is input like a TIFF file, and may be cut,
// edited or another program's file. Whatever it holds, the reader must
// neither crash nor throw, and a journal it accepts must hold only changes
// that can be written back as they were read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "journal/journal_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kestrino::Journal journal;
  size_t line = 0;
  std::string why;
  if (kestrino::ParseJournal(text, &journal, &line, &why)) {
    // What was accepted reads back the same once written again.
    std::string again = kestrino::JournalHeaderLine(journal.header);
    for (const kestrino::ChangeRecord& change : journal.changes) {
      if (change.path.empty()) std::abort();
      again += kestrino::JournalChangeLine(change);
    }
    kestrino::Journal reread;
    if (!kestrino::ParseJournal(again, &reread, &line, &why) ||
        reread.changes.size() != journal.changes.size()) {
      std::abort();
    }
    for (size_t i = 0; i < journal.changes.size(); ++i) {
      if (reread.changes[i].path != journal.changes[i].path ||
          reread.changes[i].offset != journal.changes[i].offset ||
          reread.changes[i].fingerprint.hash != journal.changes[i].fingerprint.hash) {
        std::abort();
      }
    }
  } else if (line == 0 || why.empty()) {
    std::abort();
  }
  kestrino::JournalHeader header;
  kestrino::ParseJournalHeader(text, &header, &why);
  return 0;
}
