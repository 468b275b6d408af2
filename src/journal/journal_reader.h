#ifndef KESTRINO_JOURNAL_JOURNAL_READER_H_
#define KESTRINO_JOURNAL_JOURNAL_READER_H_

#include <cstddef>
#include <string>

#include "journal/journal_format.h"
#include "platform/directory_api.h"

namespace kestrino {

// Reads a journal's text whole, checking every line: its checksum and its
// tie to the line before (format 2), every field's type, and that every
// change is one a run makes (see IsModelChange) to a file named absolutely
// (as `names` reads paths) whose name ends in ".nef". A torn end (see
// JournalTail) after a whole header line is set apart in journal->torn.
// False for anything else this program would not have written (a line
// edited, removed, reordered or out of bounds, another program's file, a
// header that is not whole), with *line the 1-based number of the first
// line found wrong and *why what is wrong with it.
bool ParseJournal(const std::string& text, DirectoryApi* names, Journal* journal, size_t* line,
                  std::string* why);
// The same for the header alone: the text up to its first line end.
bool ParseJournalHeader(const std::string& text, JournalHeader* header, std::string* why);

}  // namespace kestrino

#endif  // KESTRINO_JOURNAL_JOURNAL_READER_H_
