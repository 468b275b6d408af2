/*
 * Reads the header field by field and stops at the first failure, leaving status to tell which
 * check ended it.
 */
#include "tiff/tiff_header.h"

#include "tiff/byte_stream.h"

namespace kestrino {

TiffHeader::TiffHeader(ByteStream& stream, int32_t offset)
    : status(0), byteOrderMark{0, 0}, headerOffset(offset), firstIfdOffset(0xFFFFFFFF) {
  stream.baseOffset = 0;
  stream.seek(offset, 0);
  status = stream.read(byteOrderMark, 2);
  if (status != 0) return;
  if (byteOrderMark[0] == 'I' && byteOrderMark[1] == 'I') {
    stream.swapBytes = 0;
  } else if (byteOrderMark[0] == 'M' && byteOrderMark[1] == 'M') {
    stream.swapBytes = 1;
  } else {
    status = -1;
    return;
  }
  // The mark comes first because it sets the byte order for the fields after it: behind "MM", the
  // bytes 00 2A are 42.
  uint16_t number = 0;
  status = stream.readShorts(&number, 1);
  if (status != 0) return;
  if (number != 42) {
    status = -2;
    return;
  }
  uint32_t offset_read = 0;
  status = stream.readLongs(&offset_read, 1);
  if (status == 0) firstIfdOffset = offset_read;
}

}  // namespace kestrino
