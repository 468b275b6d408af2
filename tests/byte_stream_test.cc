/*
 * Checks a byte stream and its file-backed form against a fake platform that counts calls, tracks
 * open descriptors and can be told to fail. The file tests share a fixture that opens a file of
 * known bytes, then compare return values, the position field and the fake's counters after each
 * step. Element reads are driven by a table of cases, each with its own fake and stream. Swap flag
 * and base offset are plain fields, set after opening because opening clears them.
 */
#include "tiff/byte_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/fake_platform.h"

namespace kestrino {
namespace {

using test::FakePlatform;

// Each byte holds its own offset modulo 256, so a value read back tells where it came from: 108
// can only be offset 108 in a file of up to 256 bytes.
std::vector<uint8_t> Counting(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i);
  return bytes;
}

class FileStreamTest : public ::testing::Test {
 protected:
  FileStreamTest() : stream_(fake_.platform().file) {}

  // A failed ASSERT here returns from this helper only; the calling test goes on.
  void OpenFile(size_t size) {
    fake_.AddFile("f", Counting(size));
    ASSERT_EQ(0, stream_.open("f"));
  }

  // Declared before the stream, so it is destroyed after it: the stream's destructor still closes
  // its file through the fake.
  FakePlatform fake_;
  FileStream stream_;
};

TEST(ByteStreamTest, BehavesAsAStreamWithoutContent) {
  ByteStream stream;
  uint8_t buffer[4] = {9, 9, 9, 9};
  EXPECT_EQ(0, stream.read(buffer, 0));
  EXPECT_EQ(-1, stream.read(buffer, 4));
  EXPECT_EQ(0, stream.position);
  EXPECT_EQ(9, buffer[0]);
  EXPECT_EQ(0, stream.write(buffer, 0));
  EXPECT_EQ(-1, stream.write(buffer, 4));

  // Origin 0 adds the base to the position but returns the bare offset: 4 + 10 gives 14, returned
  // as 10. Origin 1 here adds neither the base nor the old position, so the position becomes 10,
  // not 24.
  stream.baseOffset = 4;
  EXPECT_EQ(10, stream.seek(10, 0));
  EXPECT_EQ(14, stream.position);
  EXPECT_EQ(10, stream.seek(10, 1));
  EXPECT_EQ(10, stream.position);

  stream.swapBytes = 1;
  EXPECT_EQ(0, stream.reset());
  EXPECT_EQ(0, stream.swapBytes);
  EXPECT_EQ(0, stream.baseOffset);
  EXPECT_EQ(0, stream.position);
}

TEST_F(FileStreamTest, ConstructedClosedWithFieldsZero) {
  EXPECT_EQ(-1, stream_.descriptor);
  EXPECT_EQ(0, stream_.swapBytes);
  EXPECT_EQ(0, stream_.baseOffset);
  EXPECT_EQ(0, stream_.position);
  EXPECT_EQ(0, stream_.reset());
}

// A full read returns 0, not its length; a short one returns the bytes it got, and one that gets
// nothing returns -1. With 13 bytes, reads of 8 give 0, 5, then -1.
TEST_F(FileStreamTest, ReadsAdvancePositionAndReportShortAndEmptyReads) {
  OpenFile(13);
  uint8_t buffer[8] = {};
  EXPECT_EQ(0, stream_.read(buffer, 0));
  EXPECT_EQ(0, stream_.position);
  EXPECT_EQ(0, stream_.read(buffer, 8));
  EXPECT_EQ(8, stream_.position);
  EXPECT_EQ(7, buffer[7]);
  EXPECT_EQ(5, stream_.read(buffer, 8));  // 5 of 8 remain
  EXPECT_EQ(13, stream_.position);
  EXPECT_EQ(12, buffer[4]);
  EXPECT_EQ(-1, stream_.read(buffer, 8));
  EXPECT_EQ(13, stream_.position);
}

TEST_F(FileStreamTest, SeeksCountFromBaseCurrentAndEnd) {
  OpenFile(1000);
  stream_.baseOffset = 100;
  EXPECT_EQ(8, stream_.seek(8, 0));
  EXPECT_EQ(108, stream_.position);
  uint8_t byte = 0;
  ASSERT_EQ(0, stream_.read(&byte, 1));
  EXPECT_EQ(108, byte);  // the platform's file pointer went there too

  // The base counts for origin 0 only: 100 - 90 lands on 10, then 96 from there gives 106,
  // returned without the base taken off.
  stream_.seek(10 - 100, 0);
  EXPECT_EQ(10, stream_.position);
  EXPECT_EQ(106, stream_.seek(96, 1));
  EXPECT_EQ(106, stream_.position);
  EXPECT_EQ(1000, stream_.seek(0, 2));
  EXPECT_EQ(1000, stream_.position);
}

TEST_F(FileStreamTest, ReadAfterFailedSeekFailsWithoutTouchingTheFile) {
  OpenFile(64);
  uint8_t buffer[4];
  EXPECT_EQ(-1, stream_.seek(-5, 0));
  EXPECT_EQ(-1, stream_.position);
  const int reads = fake_.read_calls;
  EXPECT_EQ(-1, stream_.read(buffer, 4));
  EXPECT_EQ(-1, stream_.seek(4, 1));  // relative to a stale pointer
  EXPECT_EQ(reads, fake_.read_calls);
  EXPECT_EQ(-1, stream_.position);

  // Only a seek that doesn't depend on the current position brings the stream back.
  EXPECT_EQ(20, stream_.seek(20, 0));
  ASSERT_EQ(0, stream_.read(buffer, 4));
  EXPECT_EQ(20, buffer[0]);
}

// As int32_t, 0x80000000 is -2147483648, which with a base of 0 lies before the start of the file.
TEST_F(FileStreamTest, OffsetsFrom2To31FailToSeek) {
  OpenFile(16);
  EXPECT_EQ(-1, stream_.seek(static_cast<int32_t>(0x80000000u), 0));
  EXPECT_EQ(-1, stream_.position);
}

TEST_F(FileStreamTest, EverySeekAndReadIsOnePlatformCall) {
  OpenFile(64);
  uint8_t buffer[16];
  const int seeks = fake_.seek_calls, reads = fake_.read_calls;
  stream_.seek(4, 0);
  stream_.read(buffer, 16);
  stream_.swapBytes = 1;
  stream_.readLongs(buffer, 2);
  EXPECT_EQ(seeks + 1, fake_.seek_calls);
  // One call for the 16 bytes, then one per byte for two swapped longs: 2 x 4 = 8.
  EXPECT_EQ(reads + 1 + 8, fake_.read_calls);
}

TEST_F(FileStreamTest, OpenFailureLeavesItClosedAndEveryReadFails) {
  EXPECT_NE(0, stream_.open("missing"));
  EXPECT_EQ(-1, stream_.descriptor);
  uint8_t buffer[2];
  EXPECT_EQ(-1, stream_.read(buffer, 2));
  stream_.seek(0, 0);
  EXPECT_EQ(-1, stream_.position);
  EXPECT_EQ(-1, stream_.read(buffer, 2));
}

TEST_F(FileStreamTest, OpenClosesTheFileItHadAndResetClosesToo) {
  OpenFile(8);
  fake_.AddFile("g", Counting(8));
  stream_.swapBytes = 1;
  stream_.seek(4, 0);
  ASSERT_EQ(0, stream_.open("g"));
  EXPECT_EQ(1, fake_.open_descriptors);
  EXPECT_EQ(0, fake_.Find("f")->readers);
  EXPECT_EQ(0, stream_.swapBytes);
  EXPECT_EQ(0, stream_.position);

  // Even when the close reports failure the descriptor is given up, so it is not closed a second
  // time.
  fake_.faults.close_fails = true;
  EXPECT_EQ(-1, stream_.reset());
  EXPECT_EQ(-1, stream_.descriptor);
  EXPECT_EQ(0, fake_.open_descriptors);
}

TEST_F(FileStreamTest, WritingThroughAReadingStreamFails) {
  OpenFile(8);
  const uint8_t bytes[3] = {1, 2, 3};
  EXPECT_NE(0, stream_.write(bytes, 3));
  EXPECT_EQ(Counting(8), fake_.Find("f")->bytes);
}

TEST_F(FileStreamTest, DestructionClosesTheFile) {
  fake_.AddFile("f", Counting(4));
  {
    FileStream stream(fake_.platform().file);
    stream.open("f");
    EXPECT_EQ(1, fake_.open_descriptors);
  }
  EXPECT_EQ(0, fake_.open_descriptors);
}

struct ElementCase {
  const char* name;
  int32_t swap;
  int width;  // 2, 4 or 8 (pairs)
  uint32_t count;
  std::vector<uint8_t> file;
  int32_t status;
  std::vector<uint8_t> memory;  // expected buffer bytes (as many as given)
};

class ElementReadTest : public ::testing::TestWithParam<ElementCase> {};

// The buffer starts as zeros, so bytes that a cut read never reached show as 0 in the expected
// memory.
TEST_P(ElementReadTest, ConvertsFromTheFilesByteOrder) {
  const ElementCase& c = GetParam();
  FakePlatform fake;
  fake.AddFile("f", c.file);
  FileStream stream(fake.platform().file);
  ASSERT_EQ(0, stream.open("f"));
  stream.swapBytes = c.swap;
  std::vector<uint8_t> buffer(16, 0);
  int32_t status = 0;
  if (c.width == 2) status = stream.readShorts(buffer.data(), c.count);
  if (c.width == 4) status = stream.readLongs(buffer.data(), c.count);
  if (c.width == 8) status = stream.readLongPairs(buffer.data(), c.count);
  EXPECT_EQ(c.status, status);
  EXPECT_EQ(c.memory, std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.memory.size()));
}

// Swapped elements fill from their highest address down: with AA BB of a long, AA lands at index 3
// and BB at 2, and the cut returns -1. Unswapped reads return the short count instead, 2 for the
// same cut. In a pair, each 4-byte half is reversed on its own.
INSTANTIATE_TEST_SUITE_P(
    Table, ElementReadTest,
    ::testing::Values(
        ElementCase{"ShortsBigEndian", 1, 2, 2, {1, 2, 3, 4}, 0, {2, 1, 4, 3}},
        ElementCase{"ShortsLittleEndian", 0, 2, 2, {1, 2, 3, 4}, 0, {1, 2, 3, 4}},
        ElementCase{"LongsBigEndian", 1, 4, 1, {1, 2, 3, 4}, 0, {4, 3, 2, 1}},
        ElementCase{"PairsHalvesKeepTheirOrder",
                    1,
                    8,
                    1,
                    {0, 0, 0, 1, 0, 0, 0, 2},
                    0,
                    {1, 0, 0, 0, 2, 0, 0, 0}},
        ElementCase{"BigEndianCutLeavesHighBytes", 1, 4, 1, {0xAA, 0xBB}, -1, {0, 0, 0xBB, 0xAA}},
        ElementCase{"BigEndianSecondElementCut", 1, 2, 2, {1, 2, 3}, -1, {2, 1, 0, 3}},
        ElementCase{"LittleEndianCutIsShortCount", 0, 4, 1, {7, 8}, 2, {7, 8, 0, 0}},
        ElementCase{"CountZeroBigEndian", 1, 4, 0, {}, 0, {0, 0, 0, 0}},
        ElementCase{"CountZeroLittleEndian", 0, 2, 0, {}, 0, {0, 0}}),
    [](const ::testing::TestParamInfo<ElementCase>& info) { return info.param.name; });

TEST(ElementReadPositionTest, CountZeroLeavesPosition) {
  FakePlatform fake;
  fake.AddFile("f", {1, 2, 3, 4});
  FileStream stream(fake.platform().file);
  stream.open("f");
  uint8_t buffer[4];
  for (int32_t swap : {0, 1}) {
    stream.swapBytes = swap;
    EXPECT_EQ(0, stream.readShorts(buffer, 0));
    EXPECT_EQ(0, stream.readLongs(buffer, 0));
    EXPECT_EQ(0, stream.position);
  }
  // A count of zero returns before the platform is asked, in both byte orders.
  EXPECT_EQ(0, fake.read_calls);
}

}  // namespace
}  // namespace kestrino
