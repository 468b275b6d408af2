#include "journal/crc32c.h"

#include <array>

namespace kestrino {
namespace {

// One table of 256: a journal line is a few hundred bytes, and its write
// and sync cost far more than a byte-at-a-time checksum of it.
std::array<uint32_t, 256> MakeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
    table[i] = crc;
  }
  return table;
}

}  // namespace

uint32_t Crc32cExtend(uint32_t crc, const void* data, size_t n) {
  static const std::array<uint32_t, 256> kTable = MakeTable();
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  uint32_t value = ~crc;
  for (size_t i = 0; i < n; ++i) value = kTable[(value ^ bytes[i]) & 0xFFu] ^ (value >> 8);
  return ~value;
}

}  // namespace kestrino
