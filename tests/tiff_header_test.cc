/*
 * Small files held by a fake platform are opened through FileStream and parsed by constructing a
 * TiffHeader, which does all its reading in the constructor. The tests check both results: the
 * header's own fields, and the byte order, position and base offset it leaves on the stream for
 * later reads.
 */
#include "tiff/tiff_header.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/fake_platform.h"
#include "tiff/byte_stream.h"

namespace kestrino {
namespace {

using test::FakePlatform;

struct HeaderCase {
  const char* name;
  std::vector<uint8_t> bytes;
  // 0 for a whole header, -2 for a number other than 42. A read cut short gives the count of bytes
  // that were there in the one-byte and little-endian rows, but -1 in the empty and big-endian
  // ones.
  int32_t status;
  // A 7 that survives shows that no mark was accepted. The order is set before the number is
  // checked, so later failures still leave 0 or 1.
  int32_t swap;  // swapBytes afterwards, starting from 7
  uint32_t first_ifd;
};

class TiffHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(TiffHeaderTest, ReadsMarkNumberAndOffset) {
  const HeaderCase& c = GetParam();
  FakePlatform fake;
  fake.AddFile("f", c.bytes);
  FileStream stream(fake.platform().file);
  stream.open("f");
  stream.swapBytes = 7;
  const TiffHeader header(stream, 0);
  EXPECT_EQ(c.status, header.status);
  EXPECT_EQ(c.swap, stream.swapBytes);
  EXPECT_EQ(c.first_ifd, header.firstIfdOffset);
  // Two bytes of mark, two of number and four of offset; after a failure the position is left
  // unchecked.
  if (c.status == 0) {
    EXPECT_EQ(8, stream.position);
  }
}

// In the row with the mismatched number, 2A 00 read big-endian is 10752, not 42, hence -2.
INSTANTIATE_TEST_SUITE_P(
    Table, TiffHeaderTest,
    ::testing::Values(
        HeaderCase{"LittleEndian", {0x49, 0x49, 0x2A, 0, 8, 0, 0, 0}, 0, 0, 8},
        HeaderCase{"BigEndian", {0x4D, 0x4D, 0, 0x2A, 0, 0, 0, 8}, 0, 1, 8},
        HeaderCase{
            "BigEndianMarkLittleNumber", {0x4D, 0x4D, 0x2A, 0, 0, 0, 0, 8}, -2, 1, 0xFFFFFFFF},
        HeaderCase{"MixedMark", {0x49, 0x4D, 0x2A, 0, 8, 0, 0, 0}, -1, 7, 0xFFFFFFFF},
        HeaderCase{"NumberNot42", {0x49, 0x49, 43, 0, 8, 0, 0, 0}, -2, 0, 0xFFFFFFFF},
        HeaderCase{"Empty", {}, -1, 7, 0xFFFFFFFF}, HeaderCase{"OneByte", {0x49}, 1, 7, 0xFFFFFFFF},
        HeaderCase{"LittleEndianNumberCut", {0x49, 0x49, 0x2A}, 1, 0, 0xFFFFFFFF},
        HeaderCase{"LittleEndianOffsetCut", {0x49, 0x49, 0x2A, 0, 8, 0}, 2, 0, 0xFFFFFFFF},
        HeaderCase{"BigEndianOffsetCut", {0x4D, 0x4D, 0, 0x2A, 0, 0}, -1, 1, 0xFFFFFFFF}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

TEST(TiffHeaderOffsetTest, OffsetIsAbsoluteWhateverTheBaseWas) {
  std::vector<uint8_t> bytes(520, 0);
  const uint8_t header[8] = {0x49, 0x49, 0x2A, 0, 0x10, 0, 0, 0};
  std::copy(header, header + 8, bytes.begin() + 512);
  FakePlatform fake;
  fake.AddFile("f", bytes);
  FileStream stream(fake.platform().file);
  stream.open("f");
  // Were this base added, the read would start at 612, past the end of the 520-byte file.
  stream.baseOffset = 100;
  const TiffHeader read(stream, 512);
  EXPECT_EQ(0, read.status);
  EXPECT_EQ(512, read.headerOffset);
  EXPECT_EQ(16u, read.firstIfdOffset);
  EXPECT_EQ(0, stream.baseOffset);
  EXPECT_EQ(520, stream.position);
}

TEST(TiffHeaderOffsetTest, ClosedStreamGivesFailureAndUnreachableOffset) {
  FakePlatform fake;
  FileStream stream(fake.platform().file);
  stream.open("missing");
  const TiffHeader header(stream, 0);
  EXPECT_EQ(-1, header.status);
  EXPECT_EQ(0xFFFFFFFFu, header.firstIfdOffset);
}

}  // namespace
}  // namespace kestrino
