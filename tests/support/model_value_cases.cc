#include "support/model_value_cases.h"

#include <algorithm>

namespace kestrino {
namespace test {
namespace {

const char* const kTypeNames[13] = {"NONE",      "BYTE",  "ASCII",     "SHORT",  "LONG",
                                    "RATIONAL",  "SBYTE", "UNDEFINED", "SSHORT", "SLONG",
                                    "SRATIONAL", "FLOAT", "DOUBLE"};
const uint32_t kElementSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
constexpr uint32_t kValueSize = 24;

bool Refused(uint16_t type) { return type == 0 || type > 12; }

// The value as it reads once converted: a model string, then bytes that are
// never looked at (and are not zero, so that a byte taken from the wrong
// place shows).
std::vector<uint8_t> ModelValue(bool d3) {
  const std::string text =
      std::string(d3 ? std::string("NIKON D3\0\0\0", 11) : std::string("NIKON D700\0", 11)) +
      "ABCDEFGHIJKLM";
  return std::vector<uint8_t>(text.begin(), text.end());
}

// The file's bytes of a value that reads as `value` with this type: big-endian
// numbers have each 2-byte (SHORT, SSHORT) or 4-byte unit (LONG, SLONG,
// FLOAT, every half of RATIONAL, SRATIONAL, DOUBLE) reversed; bytes, and
// anything little-endian, are stored as they read.
std::vector<uint8_t> Stored(const std::vector<uint8_t>& value, uint16_t type, ByteOrder order) {
  const uint32_t element = Refused(type) ? 1 : kElementSizes[type];
  const uint32_t unit = order == ByteOrder::kLittle ? 1 : std::min<uint32_t>(element, 4);
  std::vector<uint8_t> stored = value;
  for (size_t at = 0; at + unit <= stored.size(); at += unit) {
    std::reverse(stored.begin() + at, stored.begin() + at + unit);
  }
  return stored;
}

// What the reading leaves to decide on.
enum class Reading {
  kModelString,  // 11 bytes or more of the value, converted from the file
  kTooLittle,    // an entry with no value, or fewer than 11 bytes of it
  kNoEntry,      // the lookup finds no Model entry
};

Reading ReadingOf(uint16_t type, ByteOrder order, ValueShape shape) {
  // A refused type ends the directory read at its entry: a Model entry of
  // that type is found without a value; one behind it is never read.
  if (Refused(type))
    return shape == ValueShape::kBehindRefusedEntry ? Reading::kNoEntry : Reading::kTooLittle;
  switch (shape) {
    case ValueShape::kInline:
      return Reading::kTooLittle;  // 4 bytes at most
    case ValueShape::kCutAfter11:
      // Big-endian numbers are read in whole 2- or 4-byte units: the unit
      // that the end cuts is not part of the value, which keeps 10 or 8
      // bytes. Bytes, and little-endian values, keep all 11.
      return kElementSizes[type] == 1 || order == ByteOrder::kLittle ? Reading::kModelString
                                                                     : Reading::kTooLittle;
    default:
      return Reading::kModelString;
  }
}

std::vector<uint8_t> BuildFile(uint16_t type, ByteOrder order, ValueShape shape, bool d3) {
  TiffBuilder b(order);
  const std::vector<uint8_t> value = Stored(ModelValue(d3), type, order);
  const uint32_t element = Refused(type) ? 1 : kElementSizes[type];
  std::vector<Entry> entries = {b.Shorts(274, {1})};
  switch (shape) {
    case ValueShape::kInline: {
      const uint32_t count = element == 8 ? 0 : 4 / element;
      entries.push_back(b.Raw(
          272, type, count, std::vector<uint8_t>(value.begin(), value.begin() + count * element)));
      break;
    }
    case ValueShape::kBehindRefusedEntry:
      entries.push_back(b.Raw(300, type, kValueSize, value).At(kCaseValueAt + kValueSize));
      entries.push_back(b.Raw(272, 2, kValueSize, ModelValue(d3)).At(kCaseValueAt));
      break;
    default:
      entries.push_back(b.Raw(272, type, kValueSize / element, value).At(kCaseValueAt));
      break;
  }
  b.Header(8).Directory(8, entries, 0);
  if (shape == ValueShape::kCutAfter12) b.Resize(kCaseValueAt + 12);
  if (shape == ValueShape::kCutAfter11) b.Resize(kCaseValueAt + 11);
  return b.bytes();
}

std::string TypeName(uint16_t type) {
  return type <= 12 ? kTypeNames[type] : "TYPE" + std::to_string(type);
}

const char* ShapeName(ValueShape shape) {
  switch (shape) {
    case ValueShape::kWhole:
      return "Whole";
    case ValueShape::kInline:
      return "Inline";
    case ValueShape::kCutAfter12:
      return "CutAfter12";
    case ValueShape::kCutAfter11:
      return "CutAfter11";
    case ValueShape::kBehindRefusedEntry:
      return "BehindRefusedEntry";
  }
  return "";
}

ModelValueCase MakeCase(uint16_t type, ByteOrder order, ValueShape shape, bool d3,
                        const std::string& mode_word) {
  ModelValueCase c;
  c.order = order;
  c.type = type;
  c.shape = shape;
  c.d3 = d3;
  c.mode_word = mode_word;
  c.name = std::string(order == ByteOrder::kBig ? "MM_" : "II_") + TypeName(type) + "_" +
           ShapeName(shape) + (d3 ? "_D3_" : "_D700_") + (mode_word.empty() ? "Toggle" : mode_word);
  c.file = BuildFile(type, order, shape, d3);
  c.value_offset = kCaseValueAt;
  c.file_after = c.file;
  switch (ReadingOf(type, order, shape)) {
    case Reading::kNoEntry:
      c.printed = "Model not found.\n";
      break;
    case Reading::kTooLittle:
      c.printed = "";  // neither model: no outcome, no line end
      break;
    case Reading::kModelString: {
      // The mode word "D700" allows only D3 to D700, "D3" only the reverse.
      const bool allowed = mode_word.empty() || mode_word == (d3 ? "D700" : "D3");
      if (!allowed) {
        c.printed = d3 ? "Already D3\n" : "Already D700\n";
        break;
      }
      c.printed = d3 ? "D3->D700\n" : "D700->D3\n";
      // The 3 payload bytes land as they are at the value's offset + 7,
      // whatever the type.
      const std::string payload = d3 ? std::string("700") : std::string("3\0\0", 3);
      std::copy(payload.begin(), payload.end(), c.file_after.begin() + kCaseValueAt + 7);
      break;
    }
  }
  return c;
}

}  // namespace

std::vector<ModelValueCase> ModelValueCases() {
  std::vector<ModelValueCase> cases;
  for (ByteOrder order : {ByteOrder::kBig, ByteOrder::kLittle}) {
    for (uint16_t type = 1; type <= 12; ++type) {
      for (bool d3 : {true, false}) {
        for (const char* mode : {"", "D700", "D3"}) {
          cases.push_back(MakeCase(type, order, ValueShape::kWhole, d3, mode));
        }
        cases.push_back(MakeCase(type, order, ValueShape::kCutAfter12, d3, ""));
        cases.push_back(MakeCase(type, order, ValueShape::kCutAfter11, d3, ""));
      }
      cases.push_back(MakeCase(type, order, ValueShape::kInline, true, ""));
    }
    for (uint16_t type : {0, 13, 0xFFFF}) {
      for (bool d3 : {true, false})
        cases.push_back(MakeCase(type, order, ValueShape::kWhole, d3, ""));
      cases.push_back(MakeCase(type, order, ValueShape::kBehindRefusedEntry, true, ""));
    }
  }
  return cases;
}

}  // namespace test
}  // namespace kestrino
