#include "journal/journal_format.h"

#include <charconv>
#include <cstdio>

#include "journal/json_line.h"
#include "journal/utc_time.h"

namespace kestrino {

std::string FingerprintText(uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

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
    Json name;
    PutPath(&name, prefix + change.path);
    line = JsonLine(name);
    line.pop_back();
  }
  char number[24];
  const auto put = [&](const char* key, uint64_t value) {
    line += key;
    const auto end = std::to_chars(number, number + sizeof number, value).ptr;
    line.append(number, static_cast<size_t>(end - number));
  };
  put(",\"size\":", static_cast<uint64_t>(change.fingerprint.size));
  line += ",\"fingerprint\":\"";
  line += FingerprintText(change.fingerprint.hash);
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

}  // namespace kestrino
