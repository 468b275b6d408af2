/*
 * Turns a journal's text back into its header, changes and closing, stopping at the first fault
 * with a message in why. ParseJournal sets aside a torn end, then takes the whole lines in order:
 * the header gives the format, and the format decides whether the lines must carry checksums. The
 * running checksum passes from line to line, so no line can be checked without those before it.
 * ParseJournalHeader does the same for the first line alone. Results count only on true, since a
 * failure leaves what was read so far in them.
 */
#include "journal/journal_reader.h"

#include <algorithm>

#include "journal/crc32c.h"
#include "journal/json_line.h"
#include "swap/nef_name.h"

namespace kestrino {
namespace {

bool ParseFingerprint(const std::string& text, uint64_t* hash) {
  // Takes just the form FingerprintText writes: uppercase digits are refused, and 16 digits fill
  // the 64 bits without overflow.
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

bool IsRunIdentity(const std::string& text) {
  // The identity stays text, as the closing line's is later compared with it character by
  // character.
  if (text.size() != kRunIdentityDigits) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// A field that must be a whole number from 0 to max.
bool GetNumber(const Json& object, const char* key, uint64_t max, uint64_t* value) {
  const auto field = object.find(key);
  // A negative number or one with a fraction is refused by its type. A value above max is still
  // stored, so *value counts only when this returns true.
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
  // The size is tested before the copy, which would otherwise run past the caller's kChangedBytes
  // bytes.
  if (!GetString(object, key, &text) || !FromHex(text, &raw) || raw.size() != kChangedBytes) {
    return false;
  }
  std::copy(raw.begin(), raw.end(), bytes);
  return true;
}

bool ParseHeaderLine(const std::string& line, JournalHeader* header, std::string* why) {
  Json object;
  uint64_t format;
  // The format's number has no real bound here, so that an unknown one gets its own message below
  // instead of passing for some other kind of file.
  if (!ParseJsonLine(line, &object) ||
      !GetNumber(object, "kestrino_journal", UINT64_MAX, &format)) {
    *why = "not a Kestrino journal";
    return false;
  }
  if (format != kJournalFormat && format != kJournalFormatUnchecked) {
    *why = "journal format " + std::to_string(format) + " is not known to this version";
    return false;
  }
  header->format = format;
  // Format 1 has neither identity, and the caller's header may still hold those of an earlier
  // read.
  header->run.clear();
  header->undoes_run.clear();
  if (format == kJournalFormat &&
      (!GetString(object, "run", &header->run) || !IsRunIdentity(header->run))) {
    *why = "the header's \"run\" is no run's identity";
    return false;
  }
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
  if (!GetString(object, "version", &header->version) ||
      !GetString(object, "started", &header->started) || !GetPath(object, &header->cwd, "cwd") ||
      !command_ok) {
    *why = "the header lacks a field or holds one of the wrong type";
    return false;
  }
  // Either key marks an undo, so a header whose "undoes" is malformed is refused, not read as a
  // plain run's.
  header->undo = object.find("undoes") != object.end() || object.find("undoes_hex") != object.end();
  if (header->undo && !GetPath(object, &header->undoes, "undoes")) {
    *why = "the header's \"undoes\" is no journal's name";
    return false;
  }
  if (header->undo && format == kJournalFormat &&
      (!GetString(object, "undoes_run", &header->undoes_run) ||
       !IsRunIdentity(header->undoes_run))) {
    *why = "the header's \"undoes_run\" is no run's identity";
    return false;
  }
  return true;
}

bool ParseChangeLine(const std::string& line, DirectoryApi* names, ChangeRecord* change,
                     std::string* why) {
  Json object;
  if (!ParseJsonLine(line, &object)) {
    *why = "not one JSON object";
    return false;
  }
  uint64_t size, offset;
  std::string fingerprint;
  // A null byte would end c_str() early, and the extension test below would then judge another
  // name than the one kept. The bound on offset leaves room for offset + kChangedBytes in 32 bits.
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
  // An undo writes only what a run writes, where a run writes it.
  if (!IsModelChange(change->before, change->after)) {
    *why = "a change's \"before\" and \"after\" are not the two models' bytes";
    return false;
  }
  // A relative name would mean another file whenever the journal is read from another working
  // folder.
  if (names->RootLength(change->path) == 0 || !HasNefExtension(change->path.c_str())) {
    *why = "a change's path is not an absolute name ending in .nef";
    return false;
  }
  return true;
}

bool ParseClosingLine(const std::string& line, JournalClosing* closing, std::string* run,
                      std::string* why) {
  Json object;
  // The three fields are "closes", "left" and the checksum. Whether the run is the right one is
  // for ParseJournal to check.
  if (!ParseJsonLine(line, &object) || object.size() != 3 || !GetString(object, "closes", run) ||
      !GetNumber(object, "left", UINT32_MAX, &closing->left)) {
    *why = "not a closing line";
    return false;
  }
  closing->present = true;
  return true;
}

// Checks a sealed line's checksum against the chain and strips nothing:
// the field stays for the JSON reader, which ignores it.
bool ChecksumHolds(const std::string& line, uint32_t* chain, std::string* why) {
  const size_t at = ChecksumFieldAt(line);
  uint64_t stated = 0;
  if (at == std::string::npos) {
    *why = "the line has no checksum at its end";
    return false;
  }
  // The field's key takes 8 bytes, and ChecksumFieldAt has made sure the digits after it are
  // there: in a line of 100 bytes the field begins at 82 and its digits are at 90 to 97.
  for (size_t i = at + 8; i < at + 16; ++i) {
    const char c = line[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      *why = "the line's checksum is not 8 lowercase hex digits";
      return false;
    }
    stated = stated << 4 | static_cast<uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  // The sum covers the bytes before the field, continued from the line before. *chain moves on
  // only after a match.
  const uint32_t computed = Crc32cExtend(*chain, line.data(), at);
  if (computed != stated) {
    *why =
        "the line's checksum does not match: it was changed, or a line before it was "
        "removed, added or moved";
    return false;
  }
  *chain = computed;
  return true;
}

}  // namespace

bool ParseJournalHeader(const std::string& text, JournalHeader* header, std::string* why) {
  const size_t end = text.find('\n');
  // The length is tested before the line is copied and parsed.
  if (end == std::string::npos || end > kMaxJournalLineBytes) {
    *why = end == std::string::npos ? "the header line is cut off" : "the header line is too long";
    return false;
  }
  const std::string line = text.substr(0, end);
  if (!ParseHeaderLine(line, header, why)) return false;
  // The header's checksum starts from 0, so it can be checked without the rest of the journal.
  uint32_t chain = 0;
  return header->format != kJournalFormat || ChecksumHolds(line, &chain, why);
}

bool ParseJournal(const std::string& text, DirectoryApi* names, Journal* journal, size_t* line,
                  std::string* why) {
  journal->changes.clear();
  journal->closing = JournalClosing();
  journal->torn = JournalTail();
  uint32_t chain = 0;
  *line = 1;
  if (text.size() > kMaxJournalBytes) {
    *why = "larger than a journal can be";
    return false;
  }
  // Where the whole lines end: a line cut off, and zeros where the system
  // had made room for bytes it never wrote, come after that.
  size_t written = text.size();
  while (written > 0 && text[written - 1] == '\0') --written;
  // For "H\nC\npar" and two zero bytes, 9 bytes in all, written is 7, last_end 3 and whole 4. With
  // written at 0, written - 1 would wrap, hence the test.
  const size_t last_end = written == 0 ? std::string::npos : text.rfind('\n', written - 1);
  const size_t whole = last_end == std::string::npos ? 0 : last_end + 1;
  size_t at = 0;
  for (; at < whole; ++*line) {
    // The text up to whole ends in a line end, so the search finds one.
    const size_t end = text.find('\n', at);
    const size_t length = end - at;
    if (length > kMaxJournalLineBytes) {
      *why = "the line is too long";
      return false;
    }
    const std::string text_of_line = text.substr(at, length);
    if (*line == 1) {
      if (!ParseHeaderLine(text_of_line, &journal->header, why)) return false;
    } else if (journal->closing.present) {
      *why = "a line follows the closing line";
      return false;
    }
    const bool checked = journal->header.format == kJournalFormat;
    // The header has to be parsed before this, since it names the format. Later lines are checked
    // before they are parsed, so an altered one is reported by its checksum, whatever its fields
    // hold.
    if (checked && !ChecksumHolds(text_of_line, &chain, why)) return false;
    if (*line > 1) {
      // Only an undo of this format closes; every other line is a change.
      std::string closes;
      ChangeRecord change;
      // The 11 characters compared are the start of a closing line as JournalClosingLine writes
      // it. In a plain run's journal such a line goes to ParseChangeLine, which refuses it for
      // want of a path.
      if (checked && journal->header.undo && text_of_line.compare(0, 11, "{\"closes\":\"") == 0) {
        if (!ParseClosingLine(text_of_line, &journal->closing, &closes, why)) return false;
        if (closes != journal->header.undoes_run) {
          *why = "the closing line closes another run than the header names";
          return false;
        }
      } else {
        if (!ParseChangeLine(text_of_line, names, &change, why)) return false;
        journal->changes.push_back(std::move(change));
      }
    }
    at = end + 1;
  }
  // No line this program writes is that long, cut off or not.
  if (written - whole > kMaxJournalLineBytes) {
    *why = "the line is too long";
    return false;
  }
  // Without one whole line there is no header to tell whose journal it is, so this is a failure
  // and not a torn end.
  if (*line == 1) {
    *why = text.empty() ? "empty" : "the header line is cut off";
    return false;
  }
  // A torn end does not fail the read. In the example above line is 3 and bytes is 9 - 4 = 5, the
  // zeros included.
  if (whole < text.size()) {
    journal->torn.line = *line;
    journal->torn.bytes = text.size() - whole;
  }
  return true;
}

}  // namespace kestrino
