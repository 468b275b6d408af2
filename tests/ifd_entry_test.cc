/*
 * Checks how IfdEntry reads one 12-byte directory entry, using small TIFF files built in memory. A
 * test lays out a directory at offset 8, EntryReader opens those bytes through a fake platform and
 * seeks to the entry, and readFrom fills the IfdEntry. The assertions then cover the return
 * status, where data points, how much was loaded, and where the stream stopped. Values of up to
 * four bytes must stay in the entry's own field, while longer ones go to a separate buffer. The
 * parameterized suites vary type, count, byte order and file length around the limits.
 */
#include "tiff/ifd_entry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/tiff_builder.h"
#include "tiff/byte_stream.h"

namespace kestrino {
namespace {

using test::ByteOrder;
using test::Entry;
using test::FakePlatform;
using test::TiffBuilder;

constexpr uint32_t kEntryAt = 10;  // a one-entry directory at 8: its entry starts at 10

// Reads the single entry of a directory at offset 8 from the builder's file.
class EntryReader {
 public:
  EntryReader(const TiffBuilder& builder, ByteOrder order) : stream_(fake_.platform().file) {
    fake_.AddFile("f", builder.bytes());
    stream_.open("f");
    // No TIFF header is parsed here, so the swap flag is set by hand and must match the order
    // given to the builder. Swapping for big-endian files assumes a little-endian host.
    stream_.swapBytes = order == ByteOrder::kBig ? 1 : 0;
  }
  // Seeks to the entry first, so a result doesn't depend on where an earlier read stopped.
  // Standard output is captured around readFrom because a repaired value is reported there; the
  // stream is not moved afterwards, so position() shows where readFrom left it.
  int32_t Read(IfdEntry* entry, uint32_t extra = 0) {
    stream_.seek(kEntryAt, 0);
    ::testing::internal::CaptureStdout();
    const int32_t status = entry->readFrom(stream_, extra);
    output_ = ::testing::internal::GetCapturedStdout();
    return status;
  }
  int32_t position() const { return stream_.position; }
  const std::string& output() const { return output_; }

 private:
  // Must stay declared before stream_: members are constructed in declaration order, and stream_
  // takes its constructor argument from this one. It also outlives stream_ on destruction.
  FakePlatform fake_;
  FileStream stream_;
  std::string output_;
};

// True when data points at the entry's own valueOffset field, meaning that no separate buffer is
// in use. The tests rely on this to tell kept values from loaded ones.
bool Inline(const IfdEntry& entry) {
  return entry.data == reinterpret_cast<const uint8_t*>(&entry.valueOffset);
}

TEST(IfdEntryTest, NewEntryIsZeroWithDataAtItsOwnField) {
  IfdEntry entry;
  EXPECT_EQ(0, entry.tag);
  EXPECT_EQ(0, entry.type);
  EXPECT_EQ(0u, entry.count);
  EXPECT_EQ(0u, entry.valueOffset);
  EXPECT_TRUE(Inline(entry));
  // Releasing must be harmless with no buffer held, and when repeated.
  entry.releaseValue();
  entry.releaseValue();
  EXPECT_TRUE(Inline(entry));
}

TEST(IfdEntryTest, TypeSizesFollowTiff6) {
  // Index 0 is no valid type and has size 0; types 1 to 12 follow.
  const uint32_t expected[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  for (int type = 0; type < 13; ++type) EXPECT_EQ(expected[type], TypeSizeTable[type]) << type;
}

struct InlineCase {
  const char* name;
  ByteOrder order;
  uint16_t type;
  uint32_t count;
  std::vector<uint8_t> field;     // the 4-byte value field as stored
  // Written for a little-endian host: a big-endian SHORT stored as 12 34 is the number 0x1234, so
  // memory holds 34 12. Field bytes beyond count times the type size must end as zero, which is
  // why AA BB disappears.
  std::vector<uint8_t> expected;  // valueOffset's bytes afterwards (host order)
};

class InlineValueTest : public ::testing::TestWithParam<InlineCase> {};

TEST_P(InlineValueTest, ConvertsInPlaceAndEndsAtTheEntrysEnd) {
  const InlineCase& c = GetParam();
  TiffBuilder b(c.order);
  b.Header(8).Directory(8, {b.Raw(300, c.type, c.count, c.field)}, 0);
  EntryReader reader(b, c.order);
  IfdEntry entry;
  EXPECT_EQ(0, reader.Read(&entry));
  EXPECT_TRUE(Inline(entry));
  uint8_t bytes[4];
  std::memcpy(bytes, &entry.valueOffset, 4);
  EXPECT_EQ(c.expected, std::vector<uint8_t>(bytes, bytes + 4));
  // 10 + 12 = 22, the start of whatever follows the entry, even when the value uses less than the
  // whole field.
  EXPECT_EQ(static_cast<int32_t>(kEntryAt + 12), reader.position());
}

INSTANTIATE_TEST_SUITE_P(
    Table, InlineValueTest,
    ::testing::Values(
        InlineCase{
            "ShortBigEndian", ByteOrder::kBig, 3, 1, {0x12, 0x34, 0xAA, 0xBB}, {0x34, 0x12, 0, 0}},
        InlineCase{"ShortsLittleEndian", ByteOrder::kLittle, 3, 2, {1, 2, 3, 4}, {1, 2, 3, 4}},
        InlineCase{"LongFillsTheField", ByteOrder::kBig, 4, 1, {1, 2, 3, 4}, {4, 3, 2, 1}},
        InlineCase{"AsciiOfFourStaysInline",
                   ByteOrder::kBig,
                   2,
                   4,
                   {'A', 'B', 'C', 0},
                   {'A', 'B', 'C', 0}},
        InlineCase{"BytesSkipTheRest", ByteOrder::kLittle, 1, 3, {7, 8, 9, 0xEE}, {7, 8, 9, 0}},
        InlineCase{"CountZeroBigEndian", ByteOrder::kBig, 4, 0, {1, 2, 3, 4}, {0, 0, 0, 0}},
        InlineCase{"CountZeroLittleEndian", ByteOrder::kLittle, 12, 0, {1, 2, 3, 4}, {0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<InlineCase>& info) { return info.param.name; });

TEST(IfdEntryTest, RefusedTypesFailAfterFourBytes) {
  // 0 and 13 sit just outside the valid range of 1 to 12, and 0xFFFF is the largest 16-bit type.
  for (uint16_t type : {0, 13, 0xFFFF}) {
    TiffBuilder b(ByteOrder::kBig);
    b.Header(8).Directory(8, {b.Raw(271, type, 5, {1, 2, 3, 4})}, 0);
    EntryReader reader(b, ByteOrder::kBig);
    IfdEntry entry;
    EXPECT_EQ(-1, reader.Read(&entry)) << type;
    EXPECT_EQ(271, entry.tag);
    EXPECT_EQ(type, entry.type);
    // The file stores a count of 5, but reading stops after the two-byte tag and two-byte type, so
    // count keeps its initial zero.
    EXPECT_EQ(0u, entry.count);
    EXPECT_TRUE(Inline(entry));
    EXPECT_EQ(static_cast<int32_t>(kEntryAt + 4), reader.position());
  }
}

TEST(IfdEntryTest, OutOfLineValuesLoadIntoTheirOwnBuffer) {
  for (ByteOrder order : {ByteOrder::kBig, ByteOrder::kLittle}) {
    TiffBuilder b(order);
    // Five bytes is one more than the field holds, the smallest size that forces a separate
    // buffer.
    b.Header(8).Directory(8, {b.Ascii(272, "NIKON", 5).At(100)}, 0);
    EntryReader reader(b, order);
    IfdEntry entry;
    EXPECT_EQ(0, reader.Read(&entry));
    EXPECT_FALSE(Inline(entry));
    EXPECT_EQ(100u, entry.valueOffset);
    EXPECT_EQ(5u, entry.loadedBytes());
    EXPECT_EQ(0, std::memcmp(entry.data, "NIKON", 5));
    // The value was read at offset 100, so the stream has to be brought back for a following entry
    // to be readable.
    EXPECT_EQ(static_cast<int32_t>(kEntryAt + 12), reader.position());
    entry.releaseValue();
    EXPECT_TRUE(Inline(entry));
  }
}

TEST(IfdEntryTest, RationalsConvertEachHalf) {
  TiffBuilder b(ByteOrder::kBig);
  b.Header(8).Directory(8, {b.Rationals(282, {300, 7})}, 0);
  EntryReader reader(b, ByteOrder::kBig);
  IfdEntry entry;
  ASSERT_EQ(0, reader.Read(&entry));
  // The two 32-bit halves must be swapped separately. Reversing all eight bytes at once would give
  // 7 and 300 instead of 300 and 7.
  uint32_t halves[2];
  std::memcpy(halves, entry.data, 8);
  EXPECT_EQ(300u, halves[0]);
  EXPECT_EQ(7u, halves[1]);
}

struct LargeCase {
  const char* name;
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  bool loaded;
};

class LargeValueTest : public ::testing::TestWithParam<LargeCase> {};

TEST_P(LargeValueTest, LargeUndefinedValuesStayUnloaded) {
  const LargeCase& c = GetParam();
  TiffBuilder b(ByteOrder::kLittle);
  b.Header(8).Directory(8, {b.Raw(c.tag, c.type, c.count, std::vector<uint8_t>(c.count, 0x5A))}, 0);
  EntryReader reader(b, ByteOrder::kLittle);
  IfdEntry entry;
  EXPECT_EQ(0, reader.Read(&entry));
  EXPECT_EQ(c.loaded, !Inline(entry));
  if (!c.loaded) {
    // The value follows the directory: 8 + 2 for the entry count + 12 for the entry + 4 for the
    // next-directory offset = 26.
    EXPECT_EQ(26u, entry.valueOffset);  // the stored offset is kept
  }
  EXPECT_EQ(static_cast<int32_t>(kEntryAt + 12), reader.position());
}

// The 16384-byte limit applies to type 7 and is inclusive. Tag 0xC4A5 is exempt from it, and so is
// a type 1 value of 20000 bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, LargeValueTest,
    ::testing::Values(LargeCase{"UndefinedAtTheLimit", 0x927C, 7, 16384, true},
                      LargeCase{"UndefinedOverTheLimit", 0x927C, 7, 16385, false},
                      LargeCase{"PrintImageMatchingAlways", 0xC4A5, 7, 20000, true},
                      LargeCase{"BytesOverTheLimit", 700, 1, 20000, true}),
    [](const ::testing::TestParamInfo<LargeCase>& info) { return info.param.name; });

TEST(IfdEntryTest, ExtraEntryShiftsOutOfLineValuesOnly) {
  TiffBuilder b(ByteOrder::kBig);
  b.Header(8).Directory(8, {b.Ascii(272, "WRONG", 5).At(100)}, 0);
  b.PutText(112, "RIGHT");
  b.PutBytes(120, b.Encode16(9));
  {
    EntryReader reader(b, ByteOrder::kBig);
    IfdEntry entry;
    EXPECT_EQ(0, reader.Read(&entry, 1));
    // One extra entry moves the stored offset by 12 bytes, from 100 to 112, so RIGHT is loaded
    // rather than WRONG.
    EXPECT_EQ(112u, entry.valueOffset);
    EXPECT_EQ(0, std::memcmp(entry.data, "RIGHT", 5));
  }
  TiffBuilder inline_value(ByteOrder::kBig);
  inline_value.Header(8).Directory(8, {inline_value.Shorts(274, {6})}, 0);
  EntryReader reader(inline_value, ByteOrder::kBig);
  IfdEntry entry;
  EXPECT_EQ(0, reader.Read(&entry, 1));
  // An inline value is no offset; adding the shift to it would give 18.
  EXPECT_EQ(6u, entry.valueOffset);
}

struct VersionCase {
  const char* name;
  uint16_t tag;
  uint32_t count;
  std::string value;
  bool repaired;
};

class SoftwareVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(SoftwareVersionTest, RepairsOnlyTheKnownFaultyString) {
  const VersionCase& c = GetParam();
  TiffBuilder b(ByteOrder::kBig);
  std::vector<uint8_t> value(c.value.begin(), c.value.end());
  // Pads with zeros up to count, so the Count20 row is the 19-character faulty string plus one
  // zero byte.
  value.resize(c.count, 0);
  b.Header(8).Directory(8, {b.Raw(c.tag, 7, c.count, value)}, 0);
  EntryReader reader(b, ByteOrder::kBig);
  IfdEntry entry;
  EXPECT_EQ(0, reader.Read(&entry));
  if (c.repaired) {
    EXPECT_EQ("Warning: Nikon Capture NX SoftwareVersion bug.\n", reader.output());
    // The final ASC becomes a space, W and a zero byte, keeping the length at 19. memcmp is used
    // so that the terminator is compared too.
    EXPECT_EQ(0, std::memcmp(entry.data, "Capture NX 1.0.1 W\0", 19));
  } else {
    EXPECT_EQ("", reader.output());
    EXPECT_EQ(0, std::memcmp(entry.data, value.data(), c.count));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SoftwareVersionTest,
    ::testing::Values(VersionCase{"Faulty", 0x0E09, 19, "Capture NX 1.0.1ASC", true},
                      VersionCase{"Count18", 0x0E09, 18, "Capture NX 1.0.1AS", false},
                      VersionCase{"Count20", 0x0E09, 20, "Capture NX 1.0.1ASC", false},
                      VersionCase{"OtherBytes", 0x0E09, 19, "Capture NX 1.0.1ASD", false},
                      VersionCase{"OtherTag", 0x0E0A, 19, "Capture NX 1.0.1ASC", false}),
    [](const ::testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

TEST(IfdEntryTest, SizeBeyond32BitsFailsWithoutAllocating) {
  TiffBuilder b(ByteOrder::kBig);
  // 0x40000001 elements of 4 bytes make 0x100000004 bytes. Cut to 32 bits that would be 4, which
  // would pass for an inline value.
  b.Header(8).Directory(8, {b.Raw(273, 4, 0x40000001, {0, 0, 0, 100})}, 0);
  EntryReader reader(b, ByteOrder::kBig);
  IfdEntry entry;
  EXPECT_EQ(-1, reader.Read(&entry));
  EXPECT_EQ(0x40000001u, entry.count);
  EXPECT_TRUE(Inline(entry));
}

struct CutCase {
  const char* name;
  ByteOrder order;
  uint16_t type;
  uint32_t count;
  uint32_t file_size;  // the value starts at 100
  // Either the number of bytes read before the file ended, or -1. With big-endian multi-byte
  // elements a cut gives -1 even though whole units before it were loaded.
  int32_t status;
  uint32_t loaded;
};

class CutValueTest : public ::testing::TestWithParam<CutCase> {};

// A value that runs past the end of the file fails like a short read, keeps
// what was read, and the stream still goes back to the end of the entry.
TEST_P(CutValueTest, FailsAsAShortReadAndComesBack) {
  const CutCase& c = GetParam();
  TiffBuilder b(c.order);
  b.Header(8).Directory(8, {b.Raw(272, c.type, c.count, {}).Unstored(100)}, 0);
  b.PutText(100, std::string(200, 'x'));
  // Cuts the file inside the value, or before it when the size is 90. At size 106 six bytes
  // remain: the little-endian LONG row keeps all six, the big-endian row just the one whole
  // element of 4.
  b.Resize(c.file_size);
  EntryReader reader(b, c.order);
  IfdEntry entry;
  EXPECT_EQ(c.status, reader.Read(&entry));
  EXPECT_EQ(c.loaded, entry.loadedBytes());
  EXPECT_EQ(static_cast<int32_t>(kEntryAt + 12), reader.position());
}

INSTANTIATE_TEST_SUITE_P(
    Table, CutValueTest,
    ::testing::Values(
        CutCase{"AsciiCut", ByteOrder::kBig, 2, 20, 111, 11, 11},
        CutCase{"AsciiBeyondTheEnd", ByteOrder::kLittle, 2, 20, 90, -1, 0},
        CutCase{"LongsLittleEndianCut", ByteOrder::kLittle, 4, 4, 106, 6, 6},
        CutCase{"LongsBigEndianCut", ByteOrder::kBig, 4, 4, 106, -1, 4},
        // An 8-byte element converts its 4-byte halves one by
        // one: a half that the file holds whole is loaded.
        CutCase{"RationalsBigEndianCutInTheSecondHalf", ByteOrder::kBig, 5, 2, 114, -1, 12},
        CutCase{"HugeCountFromASmallFile", ByteOrder::kBig, 1, 0x7FFFFFFF, 150, 50, 50}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; });

// Whatever the type and byte order, the loaded bytes give back the bytes of
// the file they came from, whole values and cut ones alike.
TEST(IfdEntryTest, StoredBytesAreTheFileBytesOfTheLoadedValue) {
  // 24 bytes divide evenly by the sizes 1, 2, 4 and 8, and exceed the inline field for each type.
  // The values are all different, so a misplaced byte shows up.
  std::vector<uint8_t> stored(24);
  for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<uint8_t>(0x41 + i);
  for (ByteOrder order : {ByteOrder::kBig, ByteOrder::kLittle}) {
    for (uint16_t type = 1; type <= 12; ++type) {
      for (uint32_t file_size : {124u, 112u, 111u, 109u}) {
        TiffBuilder b(order);
        b.Header(8).Directory(8, {b.Raw(300, type, 24 / TypeSizeTable[type], stored).At(100)}, 0);
        b.Resize(file_size);
        EntryReader reader(b, order);
        IfdEntry entry;
        // The status is ignored because the cut files are expected to fail; what matters is the
        // bytes that were kept.
        reader.Read(&entry);
        ASSERT_TRUE(entry.ownsValue());
        const uint32_t n = entry.loadedBytes();
        // At most an incomplete 4-byte unit may be lost: a big-endian LONG value cut at 111 has 11
        // bytes and keeps 8. The subtraction is unsigned, so loading more than the file holds
        // would wrap to a huge number and fail too.
        EXPECT_LE(file_size - 100 - n, 3u) << type << " " << file_size;
        std::vector<uint8_t> out(n);
        // Has to undo the conversion made on loading: a big-endian SHORT stored as 41 42 sits in
        // memory as 42 41 and must come out as 41 42.
        entry.storedBytes(out.data(), n);
        EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + n), out)
            << "type " << type << ", file size " << file_size;
      }
    }
  }
}

}  // namespace
}  // namespace kestrino
