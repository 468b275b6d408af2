#ifndef KESTRINO_TESTS_SUPPORT_MODEL_VALUE_CASES_H_
#define KESTRINO_TESTS_SUPPORT_MODEL_VALUE_CASES_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/tiff_builder.h"

namespace kestrino {
namespace test {

// What the file holds of the model's value.
enum class ValueShape {
  kWhole,               // 24 bytes out of line, all in the file
  kInline,              // 4 bytes or less, in the entry itself
  kCutAfter12,          // 24 bytes declared, the file ends 12 bytes into them
  kCutAfter11,          // the file ends 11 bytes into them
  kBehindRefusedEntry,  // an entry of a refused type stands before the model
};

// One file whose Model entry has a given field type, and what one run of the
// program on it must print and write. The value is stored so that, read with
// its type in the file's byte order, it begins with the model string (for
// big-endian SHORT, "NIKON D3" is stored as "IN", "OK", " N", "3D", ...).
struct ModelValueCase {
  std::string name;  // letters, digits and '_' only
  ByteOrder order;
  uint16_t type;
  ValueShape shape;
  bool d3;                // the value begins "NIKON D3" and three zeros, else "NIKON D700"
  std::string mode_word;  // "", "D700" or "D3"
  std::vector<uint8_t> file;
  uint32_t value_offset;
  // What the run must give.
  std::string printed;  // after the path and its blank
  std::vector<uint8_t> file_after;
};

// The value's offset in every case's file.
constexpr uint32_t kCaseValueAt = 100;

// Every field type a value can have (1 to 12) and the refused ones (0, 13,
// 0xFFFF), both byte orders, both models with every mode word, whole, inline
// and cut by the file's end.
std::vector<ModelValueCase> ModelValueCases();

// For test reports: the case's name, not its bytes.
inline void PrintTo(const ModelValueCase& c, std::ostream* os) { *os << c.name; }

}  // namespace test
}  // namespace kestrino

#endif  // KESTRINO_TESTS_SUPPORT_MODEL_VALUE_CASES_H_
