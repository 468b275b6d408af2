#ifndef KESTRINO_TIFF_TIFF_HEADER_H_
#define KESTRINO_TIFF_TIFF_HEADER_H_

#include <cstdint>

namespace kestrino {

class ByteStream;

// The 8-byte TIFF header, read when constructed: byte-order mark, the number
// 42, and the offset of the first image file directory.
struct TiffHeader {
  // Reads the header at the absolute file offset headerOffset. Sets the
  // stream's baseOffset to 0 and, for a recognised mark, its swapBytes.
  TiffHeader(ByteStream& stream, int32_t headerOffset);

  // 0 when good; -1 for a bad mark or a read that found nothing; -2 when the
  // number is not 42; a positive short-read count.
  int32_t status;
  char byteOrderMark[2];
  int32_t headerOffset;
  // Relative to the header, in host order. 0xFFFFFFFF unless status is 0:
  // no directory can be read there, so a bad header never yields entries.
  uint32_t firstIfdOffset;
};

}  // namespace kestrino

#endif  // KESTRINO_TIFF_TIFF_HEADER_H_
