#include "journal/journal_folder.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "journal/journal_reader.h"
#include "journal/utc_time.h"

namespace kestrino {
namespace {

// A fixed number of decimal digits at text[at...]; false unless all are
// digits.
bool Digits(const std::string& text, size_t at, size_t count, int64_t* value) {
  if (at + count > text.size()) return false;
  *value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    *value = *value * 10 + (text[i] - '0');
  }
  return true;
}

}  // namespace

std::string JournalName(int64_t utc_us, int attempt) {
  const UtcParts parts = UtcPartsOf(utc_us);
  char text[96];
  std::snprintf(text, sizeof text, "kestrino-%04lld%02d%02d-%02d%02d%02d-%06d-%02d.jsonl",
                static_cast<long long>(parts.year), parts.month, parts.day, parts.hour,
                parts.minute, parts.second, parts.microsecond, attempt);
  return text;
}

bool ParseJournalName(const std::string& name, int64_t* utc_us) {
  // kestrino-YYYYMMDD-HHMMSS-UUUUUU-NN.jsonl
  static const char kPrefix[] = "kestrino-";
  static const char kSuffix[] = ".jsonl";
  if (name.size() != 9 + 8 + 1 + 6 + 1 + 6 + 1 + 2 + 6 || name.compare(0, 9, kPrefix) != 0 ||
      name.compare(name.size() - 6, 6, kSuffix) != 0 || name[17] != '-' || name[24] != '-' ||
      name[31] != '-') {
    return false;
  }
  int64_t year, month, day, hour, minute, second, micro, attempt;
  if (!Digits(name, 9, 4, &year) || !Digits(name, 13, 2, &month) || !Digits(name, 15, 2, &day) ||
      !Digits(name, 18, 2, &hour) || !Digits(name, 20, 2, &minute) ||
      !Digits(name, 22, 2, &second) || !Digits(name, 25, 6, &micro) ||
      !Digits(name, 32, 2, &attempt) || month < 1 || month > 12 || day < 1 || day > 31 ||
      hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  UtcParts parts;
  parts.year = year;
  parts.month = static_cast<int>(month);
  parts.day = static_cast<int>(day);
  parts.hour = static_cast<int>(hour);
  parts.minute = static_cast<int>(minute);
  parts.second = static_cast<int>(second);
  parts.microsecond = static_cast<int>(micro);
  *utc_us = UtcMicrosecondsOf(parts);
  return true;
}

std::vector<std::string> JournalsToPrune(const std::vector<std::string>& names, int64_t now_us) {
  std::vector<std::string> journals;
  for (const std::string& name : names) {
    int64_t start;
    if (ParseJournalName(name, &start)) journals.push_back(name);
  }
  // Newest first: the names sort as their starts do.
  std::sort(journals.rbegin(), journals.rend());
  std::vector<std::string> removed;
  const int64_t oldest_kept = now_us - kJournalKeepDays * kMicrosecondsPerDay;
  for (size_t i = 0; i < journals.size(); ++i) {
    int64_t start = 0;
    ParseJournalName(journals[i], &start);
    if (i >= kMaxJournals || (i >= kJournalsKeptAnyway && start < oldest_kept)) {
      removed.push_back(journals[i]);
    }
  }
  return removed;
}

bool NewestRunToTakeBack(JournalApi* api, const std::string& folder, std::string* path,
                         std::string* why) {
  std::vector<std::string> names;
  if (!api->List(folder, &names)) {
    *why = "no journal in '" + folder + "'";
    return false;
  }
  std::vector<std::string> journals;
  for (const std::string& name : names) {
    int64_t start;
    if (ParseJournalName(name, &start)) journals.push_back(folder + api->Separator() + name);
  }
  std::sort(journals.rbegin(), journals.rend());
  // Every header is read first: an undo names the run it took back, and
  // that run is older than the undo.
  // A journal that cannot be read stops the search: passing over it could
  // take back an older run than the one the user means.
  std::set<std::string> taken_back;
  for (const std::string& journal : journals) {
    std::string text, reason;
    bool whole;
    JournalHeader header;
    if (!api->Read(journal, kMaxJournalLineBytes + 1, &text, &whole, &reason)) {
      *why = "the journal '" + journal + "' cannot be read: " + reason;
      return false;
    }
    if (whole && text.find('\n') == std::string::npos) {
      // Its header reaches the disk before the run's first change: a run
      // cut off before that changed nothing. It is not passed over all the
      // same, since the user may mean it.
      *why = "the newest journal '" + journal +
             "' was cut off before its run changed any file; remove it to take back the run "
             "before it";
      return false;
    }
    if (!ParseJournalHeader(text, &header, &reason)) {
      *why = "the journal '" + journal + "' cannot be read: " + reason;
      return false;
    }
    if (header.undo) {
      taken_back.insert(header.undoes);
    } else if (taken_back.count(journal) == 0) {
      *path = journal;
      return true;
    }
  }
  *why = "no run left to take back in '" + folder + "'";
  return false;
}

}  // namespace kestrino
