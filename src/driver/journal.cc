/*
 * Writes a run's journal as JSON Lines, reads it back with strict checks, and decides from journal
 * names and headers which ones to prune or which run to take back. A line goes out through the
 * header and change builders and comes back through ParseJournal, which cuts the text into lines
 * and hands them to helpers that check each field. The calendar helpers turn microseconds since
 * 1970 into date parts and back, for timestamps and file names alike. Names are fixed-width, so
 * sorting them as text sorts the runs by start, and both pruning and the search for a run rely on
 * that.
 */
#include "driver/journal.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>

#include "driver/json_line.h"

namespace kestrino {
namespace {

// The LL keeps the product in 64 bits: 86,400,000,000 does not fit in 32.
constexpr int64_t kMicrosecondsPerDay = 86400LL * 1000000;

// Days since 1970-01-01 to the civil date, and back (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t* year, int* month, int* day) {
  // Counts days from 1 March of year 0, so that a leap day falls last in its year. Day 0 becomes
  // 719468, which gives era 4, of_era 135080, year_of_era 369, day_of_year 306 and shifted_month
  // 10: 1 January 1970.
  days += 719468;
  // Division truncates toward zero, so a negative day is moved down first to land in the era
  // before: -1 gives -146097 / 146097 = -1, not 0.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t of_era = days - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters on an era's final day
  // alone: 146096 gives 145999 / 365 = 399, where 146000 would give a year 400 that the era does
  // not have.
  const int64_t year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  const int64_t day_of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // From March on, month lengths repeat in groups of five that total 153 days, so this linear
  // formula finds the month without a table; 0 is March and 11 is February.
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;
  *day = static_cast<int>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  *month = static_cast<int>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
  *year = year_of_era + era * 400 + (*month <= 2 ? 1 : 0);
}

int64_t DaysFromCivil(int64_t year, int month, int day) {
  // January and February count as months 10 and 11 of the year before, matching the March-based
  // years of CivilFromDays.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

struct UtcParts {
  int64_t year;
  int month, day, hour, minute, second, microsecond;
};

// Splits a time into UTC date and clock parts; times before 1970 work too.
UtcParts PartsOf(int64_t utc_us) {
  int64_t days = utc_us / kMicrosecondsPerDay;
  int64_t rest = utc_us % kMicrosecondsPerDay;
  // The remainder takes the sign of the time, so it is brought into 0 to one day and the day moves
  // back. For -1 the day becomes -1 and the rest 86399999999: 1969-12-31, 23:59:59.999999.
  if (rest < 0) {
    rest += kMicrosecondsPerDay;
    --days;
  }
  UtcParts parts;
  CivilFromDays(days, &parts.year, &parts.month, &parts.day);
  parts.hour = static_cast<int>(rest / 3600000000LL);
  parts.minute = static_cast<int>(rest / 60000000 % 60);
  parts.second = static_cast<int>(rest / 1000000 % 60);
  parts.microsecond = static_cast<int>(rest % 1000000);
  return parts;
}

// A fixed number of decimal digits at text[at...]; false unless all are
// digits.
bool Digits(const std::string& text, size_t at, size_t count, int64_t* value) {
  // Checked before *value is touched; a later failure on a non-digit leaves the digits read so far
  // in it, so callers use it only on true.
  if (at + count > text.size()) return false;
  *value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    *value = *value * 10 + (text[i] - '0');
  }
  return true;
}

// Zero-padded to 16 digits, the one length ParseFingerprint accepts; the 17th byte is the
// terminator.
std::string FingerprintText(uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

// Reads back what FingerprintText writes: lowercase digits only. Sixteen of them fill the 64 bits
// exactly, so the shift loses nothing.
bool ParseFingerprint(const std::string& text, uint64_t* hash) {
  if (text.size() != 16) return false;
  *hash = 0;
  for (const char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return false;
    }
    *hash = *hash << 4 | static_cast<uint64_t>(digit);
  }
  return true;
}

// A field that must be a whole number from 0 to max.
bool GetNumber(const Json& object, const char* key, uint64_t max, uint64_t* value) {
  // Negative numbers, fractions and numbers held in strings are refused by type. A number above
  // max is still stored in *value, with false returned.
  const auto field = object.find(key);
  if (field == object.end() || !field->is_number_unsigned()) return false;
  *value = field->get<uint64_t>();
  return *value <= max;
}

bool GetString(const Json& object, const char* key, std::string* value) {
  const auto field = object.find(key);
  if (field == object.end() || !field->is_string()) return false;
  *value = field->get<std::string>();
  return true;
}

// A field holding the hex of exactly kChangedBytes bytes.
bool GetChangedBytes(const Json& object, const char* key, uint8_t* bytes) {
  std::string text;
  std::string raw;
  // The length is checked before the copy, since bytes has room for kChangedBytes and no more; on
  // failure it is left as it was.
  if (!GetString(object, key, &text) || !FromHex(text, &raw) || raw.size() != kChangedBytes) {
    return false;
  }
  std::copy(raw.begin(), raw.end(), bytes);
  return true;
}

bool ParseHeaderLine(const std::string& line, JournalHeader* header, std::string* why) {
  Json object;
  uint64_t format;
  if (!ParseJsonLine(line, &object) ||
      !GetNumber(object, "kestrino_journal", UINT64_MAX, &format)) {
    *why = "not a Kestrino journal";
    return false;
  }
  // Comes before the other fields, so a journal of another format is reported as such and not as
  // one with fields missing.
  if (format != kJournalFormat) {
    *why = "journal format " + std::to_string(format) + " is not known to this version";
    return false;
  }
  // The arguments are appended below, so a header used before would otherwise keep its old ones.
  header->command.clear();
  const auto command = object.find("command");
  bool command_ok = command != object.end() && command->is_array();
  if (command_ok) {
    for (const Json& arg : *command) {
      if (!arg.is_string()) {
        command_ok = false;
        break;
      }
      header->command.push_back(arg.get<std::string>());
    }
  }
  // The start is kept as text in header->started; started_us is not filled in on reading.
  if (!GetString(object, "version", &header->version) ||
      !GetString(object, "started", &header->started) || !GetPath(object, &header->cwd, "cwd") ||
      !command_ok) {
    *why = "the header lacks a field or holds one of the wrong type";
    return false;
  }
  // Either spelling of the key marks an undo. One whose path cannot be read is refused: taken for
  // an ordinary run, it could be picked by NewestRunToTakeBack, and the run it undid would count
  // as not taken back.
  header->undo = object.find("undoes") != object.end() || object.find("undoes_hex") != object.end();
  if (header->undo && !GetPath(object, &header->undoes, "undoes")) {
    *why = "the header's \"undoes\" is no journal's name";
    return false;
  }
  return true;
}

// Fills *change field by field and stops at the first bad one, so after false it may be half
// filled; ParseJournal drops it then.
bool ParseChangeLine(const std::string& line, ChangeRecord* change, std::string* why) {
  Json object;
  if (!ParseJsonLine(line, &object)) {
    *why = "not one JSON object";
    return false;
  }
  uint64_t size, offset;
  std::string fingerprint;
  // A NUL is refused because it would end the name early wherever it is used as a C string. The
  // bound on offset keeps offset + kChangedBytes within 32 bits, so the cast below loses nothing
  // either.
  if (!GetPath(object, &change->path) || change->path.find('\0') != std::string::npos ||
      !GetNumber(object, "size", static_cast<uint64_t>(ContentFingerprint::kSizeUnseen), &size) ||
      !GetString(object, "fingerprint", &fingerprint) ||
      !ParseFingerprint(fingerprint, &change->fingerprint.hash) ||
      !GetNumber(object, "offset", UINT32_MAX - kChangedBytes, &offset) ||
      !GetChangedBytes(object, "before", change->before) ||
      !GetChangedBytes(object, "after", change->after)) {
    *why = "a change lacks a field or holds one of the wrong type or range";
    return false;
  }
  change->fingerprint.size = static_cast<int64_t>(size);
  change->offset = static_cast<uint32_t>(offset);
  return true;
}

}  // namespace

std::string UtcText(int64_t utc_us) {
  const UtcParts parts = PartsOf(utc_us);
  // Roomier than the usual 27 characters because %04 is a minimum width: 64-bit microseconds reach
  // years of six digits.
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02d.%06dZ",
                static_cast<long long>(parts.year), parts.month, parts.day, parts.hour,
                parts.minute, parts.second, parts.microsecond);
  return text;
}

// Takes the time from started_us, not from the text in started. The final newline is what makes
// the line count as whole when read back.
std::string JournalHeaderLine(const JournalHeader& header) {
  Json object;
  object["kestrino_journal"] = kJournalFormat;
  object["version"] = header.version;
  object["started"] = UtcText(header.started_us);
  PutPath(&object, header.cwd, "cwd");
  Json command = Json::array();
  for (const std::string& arg : header.command) command.push_back(arg);
  object["command"] = command;
  if (header.undo) PutPath(&object, header.undoes, "undoes");
  return JsonLine(object) + "\n";
}

std::string JournalChangeLine(const ChangeRecord& change, const std::string& prefix) {
  // A line is made for every changed file: only a name JSON cannot hold as
  // it is goes through the shared encoding, whose whole object costs more
  // than the file's write. Printable ASCII without quotes or backslashes
  // (almost every name) is what that encoding gives for it; the other
  // fields are numbers and hex digits. The bytes are those a whole object
  // would give.
  bool plain = true;
  // Bytes from 0x80 up fail the test whether char is signed (they are negative, below 0x20) or
  // unsigned (above 0x7E), so non-ASCII names take the shared encoding.
  for (const std::string* part : {&prefix, &change.path}) {
    for (const char c : *part) {
      if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') plain = false;
    }
  }
  std::string line;
  line.reserve(prefix.size() + change.path.size() + 160);
  if (plain) {
    line += "{\"path\":\"";
    line += prefix;
    line += change.path;
    line += '"';
  } else {
    // Prefix and path are joined before encoding so that the full name is judged and written as
    // one. Dropping the closing brace leaves the object open for the fields below, as the plain
    // branch does.
    Json name;
    PutPath(&name, prefix + change.path);
    line = JsonLine(name);
    line.pop_back();
  }
  char number[24];
  // to_chars writes no terminator, hence the append by length. It cannot run out of room: the
  // largest 64-bit value has 20 digits.
  const auto put = [&](const char* key, uint64_t value) {
    line += key;
    const auto end = std::to_chars(number, number + sizeof number, value).ptr;
    line.append(number, static_cast<size_t>(end - number));
  };
  put(",\"size\":", static_cast<uint64_t>(change.fingerprint.size));
  line += ",\"fingerprint\":\"";
  line += FingerprintText(change.fingerprint.hash);
  // The key begins with the quote that closes the fingerprint.
  put("\",\"offset\":", change.offset);
  line += ",\"before\":\"";
  line += Hex(change.before, kChangedBytes);
  line += "\",\"after\":\"";
  line += Hex(change.after, kChangedBytes);
  line += "\"}\n";
  return line;
}

std::string JournalChangeLine(const ChangeRecord& change) {
  return JournalChangeLine(change, std::string());
}

bool ParseJournalHeader(const std::string& text, JournalHeader* header, std::string* why) {
  const size_t end = text.find('\n');
  // The newline is not counted, so a header of exactly kMaxJournalLineBytes passes.
  if (end == std::string::npos || end > kMaxJournalLineBytes) {
    *why = end == std::string::npos ? "the header line is cut off" : "the header line is too long";
    return false;
  }
  return ParseHeaderLine(text.substr(0, end), header, why);
}

// On false, journal may hold the header and the changes read before the bad line, so it is to be
// used only on true.
bool ParseJournal(const std::string& text, Journal* journal, size_t* line, std::string* why) {
  journal->changes.clear();
  journal->torn = JournalTail();
  *line = 1;
  if (text.size() > kMaxJournalBytes) {
    *why = "larger than a journal can be";
    return false;
  }
  // Where the whole lines end: a line cut off, and zeros where the system
  // had made room for bytes it never wrote, come after that.
  size_t written = text.size();
  while (written > 0 && text[written - 1] == '\0') --written;
  const size_t last_end = written == 0 ? std::string::npos : text.rfind('\n', written - 1);
  const size_t whole = last_end == std::string::npos ? 0 : last_end + 1;
  size_t at = 0;
  for (; at < whole; ++*line) {
    // Finds a newline each time, because whole ends just past one.
    const size_t end = text.find('\n', at);
    const size_t length = end - at;
    if (length > kMaxJournalLineBytes) {
      *why = "the line is too long";
      return false;
    }
    const std::string text_of_line = text.substr(at, length);
    // Returning here leaves *line at the faulty line. A line that ends in a newline must parse
    // even when it is the last; it is not set apart as torn.
    if (*line == 1) {
      if (!ParseHeaderLine(text_of_line, &journal->header, why)) return false;
    } else {
      ChangeRecord change;
      if (!ParseChangeLine(text_of_line, &change, why)) return false;
      journal->changes.push_back(std::move(change));
    }
    at = end + 1;
  }
  // No line this program writes is that long, cut off or not.
  if (written - whole > kMaxJournalLineBytes) {
    *why = "the line is too long";
    return false;
  }
  // The count never moved, so there was no whole line and thus no header; text of nothing but
  // zeros ends here too.
  if (*line == 1) {
    *why = text.empty() ? "empty" : "the header line is cut off";
    return false;
  }
  // Measured against the full text, not written, so trailing zeros count as torn even right after
  // a whole line. *line has already moved past the last whole line.
  if (whole < text.size()) {
    journal->torn.line = *line;
    journal->torn.bytes = text.size() - whole;
  }
  return true;
}

// Zero-padding makes text order equal time order for years of four digits, with attempt deciding
// between equal starts. Time 0 and attempt 0 give kestrino-19700101-000000-000000-00.jsonl.
std::string JournalName(int64_t utc_us, int attempt) {
  const UtcParts parts = PartsOf(utc_us);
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
  // The length, 40, is tested first, which keeps the fixed positions used here and below inside
  // the name.
  if (name.size() != 9 + 8 + 1 + 6 + 1 + 6 + 1 + 2 + 6 || name.compare(0, 9, kPrefix) != 0 ||
      name.compare(name.size() - 6, 6, kSuffix) != 0 || name[17] != '-' || name[24] != '-' ||
      name[31] != '-') {
    return false;
  }
  int64_t year, month, day, hour, minute, second, micro, attempt;
  // The attempt must be two digits but is not handed back: names that differ in it alone give the
  // same start.
  if (!Digits(name, 9, 4, &year) || !Digits(name, 13, 2, &month) || !Digits(name, 15, 2, &day) ||
      !Digits(name, 18, 2, &hour) || !Digits(name, 20, 2, &minute) ||
      !Digits(name, 22, 2, &second) || !Digits(name, 25, 6, &micro) ||
      !Digits(name, 32, 2, &attempt) || month < 1 || month > 12 || day < 1 || day > 31 ||
      hour > 23 || minute > 59 || second > 59) {
    return false;
  }
  *utc_us =
      DaysFromCivil(year, static_cast<int>(month), static_cast<int>(day)) * kMicrosecondsPerDay +
      ((hour * 60 + minute) * 60 + second) * 1000000 + micro;
  return true;
}

std::vector<std::string> JournalsToPrune(const std::vector<std::string>& names, int64_t now_us) {
  std::vector<std::string> journals;
  for (const std::string& name : names) {
    int64_t start;
    // Names of another form are dropped here and so can never reach the result.
    if (ParseJournalName(name, &start)) journals.push_back(name);
  }
  // Newest first: the names sort as their starts do.
  std::sort(journals.rbegin(), journals.rend());
  std::vector<std::string> removed;
  const int64_t oldest_kept = now_us - kJournalKeepDays * kMicrosecondsPerDay;
  // i is the journal's rank, 0 for the newest. With 25 journals all 100 days old, ranks 0 to 19
  // stay and 20 to 24 go; one exactly kJournalKeepDays old stays.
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
    // Built as a full path because it is compared as text with the undoes paths in the headers;
    // the folder must be spelled as it is there for an undo to match its run.
    if (ParseJournalName(name, &start)) journals.push_back(folder + api->Separator() + name);
  }
  // The paths share their folder, so the names decide the order: newest first.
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
    // One byte over the line limit leaves room for the newline after a header of the greatest
    // length.
    if (!api->Read(journal, kMaxJournalLineBytes + 1, &text, &whole, &reason)) {
      *why = "the journal '" + journal + "' cannot be read: " + reason;
      return false;
    }
    // An empty journal is caught here as well.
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
    // With runs A and B and then an undo of B, the undo comes first and puts B in the set, B is
    // passed over and A is returned. An undo is never the answer itself, and journals older than
    // the one found are not read.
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
