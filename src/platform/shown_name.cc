#include "platform/shown_name.h"

#include <cstdint>
#include <cstdio>

namespace kestrino {
namespace {

void AppendEscape(const char* format, uint32_t value, std::string* out) {
  char text[16];
  std::snprintf(text, sizeof text, format, static_cast<unsigned>(value));
  *out += text;
}

// The length of the UTF-8 sequence at text[at...] and its code point; 0
// where the bytes there are no well-formed sequence (overlong forms and
// values above U+10FFFF). The encoded surrogates of a Windows name that
// carries a lone one pass: they drive no terminal.
size_t DecodeUtf8(const std::string& text, size_t at, uint32_t* code_point) {
  const uint8_t lead = static_cast<uint8_t>(text[at]);
  size_t length;
  uint32_t value;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const uint8_t next = static_cast<uint8_t>(text[at + i]);
    if ((next & 0xC0u) != 0x80u) return 0;
    value = value << 6 | (next & 0x3Fu);
  }
  if ((length == 3 && value < 0x800) || (length == 4 && (value < 0x10000 || value > 0x10FFFF))) {
    return 0;
  }
  *code_point = value;
  return length;
}

// C1 controls, and the code points that reorder text or show nothing.
bool HidesOrReorders(uint32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
         (c >= 0x200B && c <= 0x200F) || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF ||
         (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0xE0000 && c <= 0xE007F);
}

}  // namespace

std::string ShownName(const std::string& name, NameEscaping escaping) {
  if (escaping == NameEscaping::kNone) return name;
  std::string out;
  out.reserve(name.size());
  for (size_t at = 0; at < name.size();) {
    const uint8_t byte = static_cast<uint8_t>(name[at]);
    if (byte < 0x20 || byte == 0x7F) {
      AppendEscape("\\x%02x", byte, &out);
      ++at;
    } else if (byte < 0x80) {
      out += name[at++];
    } else if (escaping == NameEscaping::kBytes) {
      if (byte <= 0x9F) {
        AppendEscape("\\x%02x", byte, &out);
      } else {
        out += name[at];
      }
      ++at;
    } else {
      uint32_t code_point = 0;
      const size_t length = DecodeUtf8(name, at, &code_point);
      if (length == 0) {
        AppendEscape("\\x%02x", byte, &out);
        ++at;
      } else if (HidesOrReorders(code_point)) {
        AppendEscape(code_point > 0xFFFF ? "\\U%08x" : "\\u%04x", code_point, &out);
        at += length;
      } else {
        out.append(name, at, length);
        at += length;
      }
    }
  }
  return out;
}

}  // namespace kestrino
