#ifndef KESTRINO_JOURNAL_JOURNAL_FOLDER_H_
#define KESTRINO_JOURNAL_JOURNAL_FOLDER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/journal_api.h"

namespace kestrino {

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

#endif  // KESTRINO_JOURNAL_JOURNAL_FOLDER_H_
