/*
 * Turns JSON objects into single lines and back, and carries file names through them without loss.
 * Both directions rest on one strict UTF-8 check: a name that passes is stored as plain text,
 * while one that fails is stored twice, once readable with replacement characters and once as hex
 * of its exact bytes. Reading prefers the hex field. The parsing functions build their result in a
 * local and move it out at the end, so a failure leaves the caller's output as it was.
 */
#include "journal/json_line.h"

namespace kestrino {
namespace {

// The length of the strict UTF-8 sequence at text[i], or 0 when none starts
// there.
size_t SequenceLength(const std::string& text, size_t i) {
  // Plain char may be signed, so bytes from 0x80 up would compare as negative without the cast.
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  const uint8_t lead = byte(i);
  if (lead < 0x80) return 1;
  size_t length;
  uint8_t low = 0x80;
  uint8_t high = 0xBF;
  // Leads 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // This must come before the continuation bytes are read: a sequence cut off by the end of the
  // text counts as invalid.
  if (i + length > text.size()) return 0;
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

// text with U+FFFD for each byte that starts no strict sequence.
std::string Readable(const std::string& text) {
  std::string readable;
  readable.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const size_t length = SequenceLength(text, i);
    if (length == 0) {
      readable += "\xEF\xBF\xBD";
      // Only one byte is skipped, so the lone surrogate ED A0 80 becomes three U+FFFD: neither A0
      // nor 80 can start a sequence.
      ++i;
    } else {
      readable.append(text, i, length);
      i += length;
    }
  }
  return readable;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string JsonLine(const Json& object) {
  return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

bool ParseJsonLine(const std::string& line, Json* object) {
  Json parsed = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error yields a discarded value, which is no object either, so
  // this one test covers both cases.
  if (!parsed.is_object()) return false;
  *object = std::move(parsed);
  return true;
}

bool IsStrictUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t length = SequenceLength(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

void PutPath(Json* object, const std::string& path, const char* key) {
  if (IsStrictUtf8(path)) {
    (*object)[key] = path;
    return;
  }
  (*object)[key] = Readable(path);
  (*object)[std::string(key) + "_hex"] =
      Hex(reinterpret_cast<const uint8_t*>(path.data()), path.size());
}

bool GetPath(const Json& object, std::string* path, const char* key) {
  std::string name;
  // The hex field is looked up first because the plain one beside it has lost bytes. A bad hex
  // field fails outright instead of falling back to that text.
  const auto hex = object.find(std::string(key) + "_hex");
  if (hex != object.end()) {
    if (!hex->is_string() || !FromHex(hex->get_ref<const std::string&>(), &name)) return false;
  } else {
    const auto text = object.find(key);
    if (text == object.end() || !text->is_string()) return false;
    name = text->get_ref<const std::string&>();
  }
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  *path = std::move(name);
  return true;
}

std::string Hex(const uint8_t* bytes, size_t length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * length);
  for (size_t i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

bool FromHex(const std::string& text, std::string* bytes) {
  if (text.size() % 2 != 0) return false;
  std::string decoded;
  decoded.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    // For example, "4e" gives 4 * 16 + 14 = 78, the letter N.
    decoded += static_cast<char>(high * 16 + low);
  }
  *bytes = std::move(decoded);
  return true;
}

}  // namespace kestrino
