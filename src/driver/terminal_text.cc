#include "driver/terminal_text.h"

#include <vector>

namespace kestrino {
namespace {

constexpr char kCut[] = "...";
constexpr int kCutColumns = 3;

// One character as shown, and the columns it takes.
struct ShownCharacter {
  std::string text;
  int columns;
};

// East Asian wide and full-width characters and the wide emoji, as terminals
// commonly draw them: two columns. Counting a narrow one as wide only cuts a
// name shorter than needed; the reverse would wrap the line.
bool IsWide(uint32_t c) {
  struct Range {
    uint32_t first, last;
  };
  static const Range kWide[] = {
      {0x1100, 0x115F},   {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},
      {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},
      {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x1F300, 0x1F64F},
      {0x1F680, 0x1F6FF}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
  };
  for (const Range& range : kWide) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

// Reads the character at text[*at] and moves *at past it. A byte that
// starts no valid sequence (a stray continuation, an overlong form, a
// surrogate, beyond U+10FFFF, cut short) is passed over alone.
ShownCharacter NextCharacter(const std::string& text, size_t* at) {
  const ShownCharacter unshowable = {"?", 1};
  const size_t start = *at;
  const uint8_t lead = static_cast<uint8_t>(text[start]);
  *at = start + 1;
  if (lead < 0x20 || lead == 0x7F) return unshowable;
  if (lead < 0x80) return ShownCharacter{std::string(1, static_cast<char>(lead)), 1};
  // The sequence's length, the bits its lead byte carries, and the least
  // character that needs that length.
  size_t length = 4;
  uint32_t c = lead & 0x07;
  uint32_t least = 0x10000;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
    least = 0x800;
  } else if (lead < 0xF0 || lead > 0xF4) {
    return unshowable;
  }
  if (text.size() - start < length) return unshowable;
  for (size_t i = 1; i < length; ++i) {
    const uint8_t next = static_cast<uint8_t>(text[start + i]);
    if ((next & 0xC0) != 0x80) return unshowable;
    c = (c << 6) | (next & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return unshowable;
  *at = start + length;
  // The C1 controls: some terminals act on them as on ESC sequences.
  if (c < 0xA0) return unshowable;
  return ShownCharacter{text.substr(start, length), IsWide(c) ? 2 : 1};
}

}  // namespace

std::string GroupedDigits(int64_t number) {
  uint64_t magnitude =
      number < 0 ? 0 - static_cast<uint64_t>(number) : static_cast<uint64_t>(number);
  std::string reversed;
  int digits = 0;
  do {
    if (digits > 0 && digits % 3 == 0) reversed.push_back(',');
    reversed.push_back(static_cast<char>('0' + magnitude % 10));
    magnitude /= 10;
    ++digits;
  } while (magnitude != 0);
  if (number < 0) reversed.push_back('-');
  return std::string(reversed.rbegin(), reversed.rend());
}

std::string NameFittingColumns(const std::string& name, int columns) {
  std::vector<ShownCharacter> shown;
  int total = 0;
  for (size_t at = 0; at < name.size();) {
    shown.push_back(NextCharacter(name, &at));
    total += shown.back().columns;
  }
  std::string fitted;
  if (total <= columns) {
    for (const ShownCharacter& c : shown) fitted += c.text;
    return fitted;
  }
  // The end of a folder's path tells one folder from the next.
  const int budget = columns - kCutColumns;
  int used = 0;
  size_t first = shown.size();
  while (first > 0 && used + shown[first - 1].columns <= budget) {
    --first;
    used += shown[first].columns;
  }
  if (first == shown.size()) return "";
  fitted = kCut;
  for (size_t i = first; i < shown.size(); ++i) fitted += shown[i].text;
  return fitted;
}

}  // namespace kestrino
