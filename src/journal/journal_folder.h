#ifndef KESTRINO_JOURNAL_JOURNAL_FOLDER_H_
#define KESTRINO_JOURNAL_JOURNAL_FOLDER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/directory_api.h"

namespace kestrino {

// The state folder's journals are a history: each has a place in it, its
// sequence number, taken when the journal is made (one above the highest
// there, with an exclusive create), so that the order is the order in which
// runs began whatever the wall clock said. The name holds the number and,
// for people, the run's start in UTC:
// "kestrino-000042-20261214-040005.jsonl". Journals of the earlier form,
// "kestrino-20261213-104657-123456-00.jsonl", have no number: they come
// before every numbered one, in the order of their names.
struct JournalPlace {
  uint64_t sequence = 0;  // 0 for a journal of the earlier form
  int64_t started_us = 0;
};
constexpr uint64_t kMaxJournalSequence = 999999999999ULL;

std::string JournalName(uint64_t sequence, int64_t utc_us);
// True for a journal's name of either form, with its place.
bool ParseJournalName(const std::string& name, JournalPlace* place);
// Whether journal a comes before journal b in the history.
// REQUIRES: both are journals' names.
bool EarlierInHistory(const std::string& a, const std::string& b);
// The number the next journal takes: one above the highest in names.
uint64_t NextJournalSequence(const std::vector<std::string>& names);

// Which journals go when a new one is made. The newest kJournalsKeptAnyway
// in the history stay whatever their dates say. Older ones go once more
// than kJournalKeepDays before both today and every one of those newest
// (a date in the future counts as today), so that a run made with the clock
// wrong neither goes early nor makes others go; and beyond the newest
// kMaxJournals every journal goes. Only names of the journals' own forms
// count and are ever removed.
constexpr int64_t kJournalKeepDays = 90;
constexpr size_t kJournalsKeptAnyway = 20;
constexpr size_t kMaxJournals = 10000;
std::vector<std::string> JournalsToPrune(const std::vector<std::string>& names, int64_t now_us);

// The path's name made absolute against the working folder's real path,
// cwd_prefix (ending in a separator): the working folder's own "." and ".."
// at the path's start are resolved as the system resolves them there, so
// that the name still means the same file once that folder is removed or
// renamed. An absolute path is returned as it is.
std::string AbsoluteName(DirectoryApi* directory, const std::string& cwd_prefix,
                         const std::string& path);

}  // namespace kestrino

#endif  // KESTRINO_JOURNAL_JOURNAL_FOLDER_H_
