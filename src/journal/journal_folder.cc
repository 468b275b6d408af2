/*
 * Writes and reads journal names, puts them in order, picks those to remove, and joins a relative
 * path to the working folder's. It works on the names it is given and keeps nothing between calls.
 * ParseJournalName decides what counts as a journal: numbering and pruning pass over names it
 * refuses, and EarlierInHistory needs names it accepts. Pruning sorts by place in the history
 * first and looks at dates after, so a wrong clock does not reorder numbered journals.
 */
#include "journal/journal_folder.h"

#include <algorithm>
#include <cstdio>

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

// "YYYYMMDD-HHMMSS" at text[at...], with the microseconds given.
bool ParseStart(const std::string& text, size_t at, int64_t micro, int64_t* utc_us) {
  int64_t year, month, day, hour, minute, second;
  // The length is tested first, so text[at + 8] and the digits lie inside the text; what follows
  // the 15 characters is left to the caller. A second of 60 is refused.
  if (at + 15 > text.size() || text[at + 8] != '-' || !Digits(text, at, 4, &year) ||
      !Digits(text, at + 4, 2, &month) || !Digits(text, at + 6, 2, &day) ||
      !Digits(text, at + 9, 2, &hour) || !Digits(text, at + 11, 2, &minute) ||
      !Digits(text, at + 13, 2, &second) || month < 1 || month > 12 || day < 1 || day > 31 ||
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

constexpr char kPrefix[] = "kestrino-";
constexpr char kSuffix[] = ".jsonl";
constexpr size_t kPrefixBytes = sizeof kPrefix - 1;
constexpr size_t kSuffixBytes = sizeof kSuffix - 1;
constexpr size_t kMinSequenceDigits = 6;
constexpr size_t kMaxSequenceDigits = 12;

bool ParseEarlierForm(const std::string& name, JournalPlace* place) {
  // kestrino-YYYYMMDD-HHMMSS-UUUUUU-NN.jsonl
  int64_t micro, attempt;
  // After the 9-byte prefix the start is at 9 to 23, the microseconds at 25 to 30 and the attempt
  // at 32 and 33, 40 bytes with the suffix. The length test comes first and keeps these indexes in
  // range. The attempt must be digits, but its value is dropped.
  if (name.size() != kPrefixBytes + 15 + 1 + 6 + 1 + 2 + kSuffixBytes || name[24] != '-' ||
      name[31] != '-' || !Digits(name, 25, 6, &micro) || !Digits(name, 32, 2, &attempt)) {
    return false;
  }
  place->sequence = 0;
  return ParseStart(name, kPrefixBytes, micro, &place->started_us);
}

}  // namespace

std::string JournalName(uint64_t sequence, int64_t utc_us) {
  const UtcParts parts = UtcPartsOf(utc_us);
  char text[96];
  // The padding is a minimum: 42 gives 000042, while 1234567 keeps its seven digits. The
  // microseconds are dropped.
  std::snprintf(text, sizeof text, "kestrino-%06llu-%04lld%02d%02d-%02d%02d%02d.jsonl",
                static_cast<unsigned long long>(sequence), static_cast<long long>(parts.year),
                parts.month, parts.day, parts.hour, parts.minute, parts.second);
  return text;
}

bool ParseJournalName(const std::string& name, JournalPlace* place) {
  // In a shorter name the suffix's position would wrap below zero or overlap the prefix.
  if (name.size() < kPrefixBytes + kSuffixBytes || name.compare(0, kPrefixBytes, kPrefix) != 0 ||
      name.compare(name.size() - kSuffixBytes, kSuffixBytes, kSuffix) != 0) {
    return false;
  }
  // A numbered name of 9 digits is 40 bytes long too, but it has a digit of its date at index 24,
  // so it is not taken for the earlier form.
  if (ParseEarlierForm(name, place)) return true;
  // kestrino-NNNNNN-YYYYMMDD-HHMMSS.jsonl, the number of 6 to 12 digits.
  const size_t digits = name.size() - kPrefixBytes - 1 - 15 - kSuffixBytes;
  int64_t sequence;
  // For a short name digits has wrapped to a huge value; the length test refuses it first. The 37
  // bytes of "kestrino-000042-20261214-040005.jsonl" give 37 - 31 = 6. Leading zeros may only pad
  // to 6 digits, so a number has one spelling, and 0 stays with the earlier form.
  if (name.size() < kPrefixBytes + kMinSequenceDigits + 1 + 15 + kSuffixBytes ||
      digits < kMinSequenceDigits || digits > kMaxSequenceDigits ||
      name[kPrefixBytes + digits] != '-' || !Digits(name, kPrefixBytes, digits, &sequence) ||
      sequence == 0 || (digits > kMinSequenceDigits && name[kPrefixBytes] == '0')) {
    return false;
  }
  place->sequence = static_cast<uint64_t>(sequence);
  return ParseStart(name, kPrefixBytes + digits + 1, 0, &place->started_us);
}

bool EarlierInHistory(const std::string& a, const std::string& b) {
  JournalPlace pa, pb;
  ParseJournalName(a, &pa);
  ParseJournalName(b, &pb);
  if (pa.sequence != pb.sequence) return pa.sequence < pb.sequence;
  // Names of the earlier form share sequence 0 and have fields of fixed width, so their text order
  // is their time order.
  return a < b;
}

uint64_t NextJournalSequence(const std::vector<std::string>& names) {
  uint64_t highest = 0;
  for (const std::string& name : names) {
    JournalPlace place;
    if (ParseJournalName(name, &place)) highest = std::max(highest, place.sequence);
  }
  return highest + 1;
}

std::vector<std::string> JournalsToPrune(const std::vector<std::string>& names, int64_t now_us) {
  std::vector<std::string> journals;
  for (const std::string& name : names) {
    JournalPlace place;
    if (ParseJournalName(name, &place)) journals.push_back(name);
  }
  // Newest first.
  std::sort(journals.begin(), journals.end(),
            [](const std::string& a, const std::string& b) { return EarlierInHistory(b, a); });
  auto date = [now_us](const std::string& name) {
    JournalPlace place;
    ParseJournalName(name, &place);
    return std::min(place.started_us, now_us);
  };
  // The day an older journal is measured from: the earliest of today and the
  // newest journals' dates.
  int64_t measured_from = now_us;
  // If the oldest of these dates is 50 days back, the limit lies 140 days back, and an older
  // journal from 120 days ago stays.
  for (size_t i = 0; i < journals.size() && i < kJournalsKeptAnyway; ++i) {
    measured_from = std::min(measured_from, date(journals[i]));
  }
  const int64_t oldest_kept = measured_from - kJournalKeepDays * kMicrosecondsPerDay;
  std::vector<std::string> removed;
  // Starts past the newest ones, so 20 journals or fewer lose none. A date exactly on the limit
  // stays.
  for (size_t i = kJournalsKeptAnyway; i < journals.size(); ++i) {
    if (i >= kMaxJournals || date(journals[i]) < oldest_kept) removed.push_back(journals[i]);
  }
  return removed;
}

std::string AbsoluteName(DirectoryApi* directory, const std::string& cwd_prefix,
                         const std::string& path) {
  if (directory->RootLength(path) > 0 || cwd_prefix.empty()) return path;
  std::string base = cwd_prefix;
  const size_t root = directory->RootLength(base);
  size_t at = 0;
  for (;;) {
    size_t end = at;
    while (end < path.size() && !directory->IsSeparator(path[end])) ++end;
    const size_t length = end - at;
    const bool dot = length == 1 && path[at] == '.';
    const bool dot_dot = length == 2 && path[at] == '.' && path[at + 1] == '.';
    // Only whole components: a last "." or ".." is a folder, no file.
    if (end >= path.size() || !(dot || dot_dot)) break;
    // At the root ".." stays put. From "/a/b/" with a root of 1, cut goes from 4 to 3 and base
    // becomes "/a/".
    if (dot_dot && base.size() > root) {
      // base ends in a separator: the folder above is up to the one before.
      size_t cut = base.size() - 1;
      while (cut > root && !directory->IsSeparator(base[cut - 1])) --cut;
      base.resize(cut);
    }
    at = end;
    while (at < path.size() && directory->IsSeparator(path[at])) ++at;
  }
  // A later "..", as in "x/../y", is kept: x may be a symbolic link, and dropping the pair could
  // then name another file.
  return base + path.substr(at);
}

}  // namespace kestrino
