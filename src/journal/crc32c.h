#ifndef KESTRINO_JOURNAL_CRC32C_H_
#define KESTRINO_JOURNAL_CRC32C_H_

#include <cstddef>
#include <cstdint>

namespace kestrino {

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), the checksum of
// iSCSI, ext4's metadata and LevelDB's log records.
// Returns the checksum of data[0, n) continued from `crc`, the checksum of
// the bytes before them: Crc32cExtend(Crc32cExtend(0, a), b) is the
// checksum of a followed by b.
uint32_t Crc32cExtend(uint32_t crc, const void* data, size_t n);

inline uint32_t Crc32c(const void* data, size_t n) { return Crc32cExtend(0, data, n); }

}  // namespace kestrino

#endif  // KESTRINO_JOURNAL_CRC32C_H_
