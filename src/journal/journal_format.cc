#include "journal/journal_format.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <random>

#include "journal/crc32c.h"
#include "journal/json_line.h"
#include "journal/utc_time.h"

namespace kestrino {
namespace {

constexpr char kChecksumKey[] = ",\"crc\":\"";
constexpr size_t kChecksumKeyBytes = sizeof kChecksumKey - 1;
// `,"crc":"` + 8 hex digits + `"}`.
constexpr size_t kChecksumFieldBytes = kChecksumKeyBytes + 8 + 2;

std::string Hex32(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(value));
  return text;
}

// SplitMix64's finaliser: spreads every input bit over the whole word.
uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

std::string FingerprintText(uint64_t hash) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

}  // namespace

std::string LineChain::Seal(const std::string& body) {
  // REQUIRES: body ends in the object's closing brace.
  std::string line = body.substr(0, body.size() - 1);
  last_ = Crc32cExtend(last_, line.data(), line.size());
  line += kChecksumKey;
  line += Hex32(last_);
  line += "\"}\n";
  return line;
}

size_t ChecksumFieldAt(const std::string& line) {
  if (line.size() < kChecksumFieldBytes + 1) return std::string::npos;
  const size_t at = line.size() - kChecksumFieldBytes;
  if (line.compare(at, kChecksumKeyBytes, kChecksumKey) != 0 ||
      line.compare(line.size() - 2, 2, "\"}") != 0) {
    return std::string::npos;
  }
  return at;
}

std::string JournalHeaderLine(const JournalHeader& header, LineChain* chain) {
  Json object;
  object["kestrino_journal"] = kJournalFormat;
  object["run"] = header.run;
  object["version"] = header.version;
  object["started"] = UtcText(header.started_us);
  PutPath(&object, header.cwd, "cwd");
  Json command = Json::array();
  for (const std::string& arg : header.command) command.push_back(arg);
  object["command"] = command;
  if (header.undo) {
    PutPath(&object, header.undoes, "undoes");
    object["undoes_run"] = header.undoes_run;
  }
  return chain->Seal(JsonLine(object));
}

std::string JournalChangeBody(const ChangeRecord& change, const std::string& path) {
  // A line is made for every changed file: only a name JSON cannot hold as
  // it is goes through the shared encoding, whose whole object costs more
  // than the file's write. Printable ASCII without quotes or backslashes
  // (almost every name) is what that encoding gives for it; the other
  // fields are numbers and hex digits. The bytes are those a whole object
  // would give.
  bool plain = true;
  for (const char c : path) {
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') plain = false;
  }
  std::string line;
  line.reserve(path.size() + 180);
  if (plain) {
    line += "{\"path\":\"";
    line += path;
    line += '"';
  } else {
    Json name;
    PutPath(&name, path);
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
  line += "\"}";
  return line;
}

std::string JournalChangeLine(const ChangeRecord& change, LineChain* chain) {
  return chain->Seal(JournalChangeBody(change, change.path));
}

std::string JournalClosingLine(const std::string& run, uint64_t left, LineChain* chain) {
  Json object;
  object["closes"] = run;
  object["left"] = left;
  return chain->Seal(JsonLine(object));
}

bool IsModelChange(const uint8_t (&before)[kChangedBytes], const uint8_t (&after)[kChangedBytes]) {
  // A run writes "700" or "3\0\0" as they are, over the bytes the file held
  // at the model's eighth byte on: those of the other model as stored, its
  // elements of 1, 2, 4 or 8 bytes each in the file's order (a big-endian
  // file's model of another type than ASCII). From 4 bytes on, some of them
  // lie beyond the 11 bytes the run reads ('?': any byte).
  static const char* const kFromD3[] = {"3\0\0", "D\0\0", "N?\0", "N??"};
  static const char* const kFromD700[] = {"700", "D00", "N?\0", "N??"};
  const bool to_d700 = std::memcmp(after, "700", kChangedBytes) == 0;
  const bool to_d3 = std::memcmp(after, "3\0\0", kChangedBytes) == 0;
  if (!to_d700 && !to_d3) return false;
  for (const char* pattern : to_d700 ? kFromD3 : kFromD700) {
    bool matches = true;
    for (uint32_t i = 0; i < kChangedBytes; ++i) {
      if (pattern[i] != '?' && static_cast<uint8_t>(pattern[i]) != before[i]) matches = false;
    }
    if (matches) return true;
  }
  return false;
}

std::string NewRunIdentity(int64_t now_us) {
  static std::atomic<uint64_t> counter{0};
  uint64_t random[2] = {0, 0};
  try {
    std::random_device device;
    for (uint64_t& word : random) word = (uint64_t{device()} << 32) ^ device();
  } catch (const std::exception&) {
    // No random source: the time and the counter still tell this process's
    // runs apart, and the stack's address, placed anew at each start on
    // most systems, other processes'.
    random[1] = reinterpret_cast<uintptr_t>(&random);
  }
  const uint64_t n = counter.fetch_add(1);
  const uint64_t high = Mix(random[0] ^ Mix(static_cast<uint64_t>(now_us)));
  const uint64_t low = Mix(random[1] ^ Mix(n + 0x5851F42D4C957F2DULL));
  return FingerprintText(high) + FingerprintText(low);
}

}  // namespace kestrino
