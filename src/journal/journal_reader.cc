#include "journal/journal_reader.h"

#include <algorithm>

#include "journal/json_line.h"

namespace kestrino {
namespace {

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
  if (format != kJournalFormat) {
    *why = "journal format " + std::to_string(format) + " is not known to this version";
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
  header->undo = object.find("undoes") != object.end() || object.find("undoes_hex") != object.end();
  if (header->undo && !GetPath(object, &header->undoes, "undoes")) {
    *why = "the header's \"undoes\" is no journal's name";
    return false;
  }
  return true;
}

bool ParseChangeLine(const std::string& line, ChangeRecord* change, std::string* why) {
  Json object;
  if (!ParseJsonLine(line, &object)) {
    *why = "not one JSON object";
    return false;
  }
  uint64_t size, offset;
  std::string fingerprint;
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

bool ParseJournalHeader(const std::string& text, JournalHeader* header, std::string* why) {
  const size_t end = text.find('\n');
  if (end == std::string::npos || end > kMaxJournalLineBytes) {
    *why = end == std::string::npos ? "the header line is cut off" : "the header line is too long";
    return false;
  }
  return ParseHeaderLine(text.substr(0, end), header, why);
}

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
    const size_t end = text.find('\n', at);
    const size_t length = end - at;
    if (length > kMaxJournalLineBytes) {
      *why = "the line is too long";
      return false;
    }
    const std::string text_of_line = text.substr(at, length);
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
  if (*line == 1) {
    *why = text.empty() ? "empty" : "the header line is cut off";
    return false;
  }
  if (whole < text.size()) {
    journal->torn.line = *line;
    journal->torn.bytes = text.size() - whole;
  }
  return true;
}

}  // namespace kestrino
