// Reads arbitrary bytes as a run's journal, as --undo reads one before it
// touches any file: a journal is input like a TIFF file, and may be cut,
// edited or another program's file. Whatever it holds, the reader must
// neither crash nor throw, and a journal it accepts must hold only changes
// a run makes, which read back the same once written again.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "journal/journal_reader.h"
#include "platform/directory_api.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  kestrino::Journal journal;
  size_t line = 0;
  std::string why;
  kestrino::DirectoryApi* const names = kestrino::DirectoryApi::Default();
  if (kestrino::ParseJournal(text, names, &journal, &line, &why)) {
    // What was accepted reads back the same once written again, in the
    // format written now (a journal of the earlier one has no identities).
    const std::string kSomeRun(kestrino::kRunIdentityDigits, '0');
    if (journal.header.run.empty()) journal.header.run = kSomeRun;
    if (journal.header.undo && journal.header.undoes_run.empty()) {
      journal.header.undoes_run = kSomeRun;
    }
    kestrino::LineChain chain;
    std::string again = kestrino::JournalHeaderLine(journal.header, &chain);
    for (const kestrino::ChangeRecord& change : journal.changes) {
      if (change.path.empty() || !kestrino::IsModelChange(change.before, change.after)) {
        std::abort();
      }
      again += kestrino::JournalChangeLine(change, &chain);
    }
    if (journal.closing.present) {
      again +=
          kestrino::JournalClosingLine(journal.header.undoes_run, journal.closing.left, &chain);
    }
    kestrino::Journal reread;
    if (!kestrino::ParseJournal(again, names, &reread, &line, &why) ||
        reread.changes.size() != journal.changes.size() ||
        reread.closing.present != journal.closing.present) {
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
