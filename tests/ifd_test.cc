/*
 * Checks how an Ifd and the directories behind it are read, including the repairs made for known
 * faults, by laying out TIFF bytes with TiffBuilder and reading them through a fake platform.
 * Chain runs the read and keeps the first directory and the printed text; tests then follow the
 * next pointers from there. The expected numbers rest on one layout: a directory of n entries at p
 * has its entries from p + 2 and its next-directory offset at p + 2 + 12 * n. Several tests write
 * over bytes that Directory has already placed, so the order of builder calls matters.
 */
#include "tiff/ifd.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/tiff_builder.h"
#include "tiff/byte_stream.h"
#include "tiff/chain_context.h"
#include "tiff/tiff_header.h"

namespace kestrino {
namespace {

using test::ByteOrder;
using test::Entry;
using test::FakePlatform;
using test::TiffBuilder;

// Reads the header and the chain from the first directory on, as the
// per-file procedure does, and keeps what was printed meanwhile.
struct Chain {
  explicit Chain(const TiffBuilder& builder) : stream(fake.platform().file) {
    fake.AddFile("f", builder.bytes());
    stream.open("f");
    stream.swapBytes = 1;
    const TiffHeader header(stream, 0);
    ::testing::internal::CaptureStdout();
    // Built between the two capture calls instead of in the initializer list, so that output holds
    // what reading the whole chain prints and nothing from reading the header.
    first.reset(new Ifd(stream, 0, header.firstIfdOffset));
    output = ::testing::internal::GetCapturedStdout();
  }

  // Must stay ahead of stream, whose initializer takes fake.platform().file: members are built in
  // the order of declaration and destroyed in reverse, so first also goes before the stream it was
  // read from.
  FakePlatform fake;
  FileStream stream;
  std::unique_ptr<Ifd> first;
  std::string output;
};

// n inline SHORT entries with tags 1000, 1001, ...
std::vector<Entry> InlineEntries(const TiffBuilder& b, int n) {
  std::vector<Entry> entries;
  // A single SHORT takes two bytes and fits the four-byte value field, so these entries need no
  // room behind the directory and leave its neighbours free for the tests to place.
  for (int i = 0; i < n; ++i) entries.push_back(b.Shorts(static_cast<uint16_t>(1000 + i), {1}));
  return entries;
}

// Leaves room for what the tests put before it: a directory of ten entries at 8 ends at 8 + 2 +
// 120 + 4 = 134, and the text in EightEntries ends at 317.
constexpr uint32_t kSecond = 600;  // where a second directory goes

TEST(IfdTest, EmptyDirectoryReadsNextOffsetRightAfterTheCount) {
  for (ByteOrder order : {ByteOrder::kBig, ByteOrder::kLittle}) {
    TiffBuilder b(order);
    // With a count of 0 the next offset stands at 8 + 2 = 10.
    b.Header(8).Directory(8, {}, kSecond).Directory(kSecond, {b.Shorts(5, {5})}, 0);
    Chain chain(b);
    EXPECT_EQ(0, chain.first->status);
    EXPECT_EQ(0, chain.first->entryCount);
    ASSERT_NE(nullptr, chain.first->next);
    EXPECT_EQ(kSecond, chain.first->next->ifdOffset);
    EXPECT_EQ("", chain.output);
  }
}

TEST(IfdTest, LookupsSeeThisDirectoryOnlyAndTheFirstOfTwins) {
  TiffBuilder b(ByteOrder::kBig);
  b.Header(8)
      .Directory(8, {b.Shorts(274, {1}), b.Ascii(272, "FIRST", 6), b.Ascii(272, "SECOND", 7)},
                 kSecond)
      .Directory(kSecond, {b.Shorts(305, {2})}, 0);
  Chain chain(b);
  EXPECT_EQ(1, chain.first->indexOfTag(272));
  // The twins stand at indexes 1 and 2; comparing addresses shows that the lookup returns the
  // stored entry itself and stops at the first match.
  EXPECT_EQ(&chain.first->entries[1], chain.first->findEntry(272));
  EXPECT_EQ(-1, chain.first->indexOfTag(305));
  EXPECT_EQ(nullptr, chain.first->findEntry(305));
  EXPECT_EQ(0, chain.first->next->indexOfTag(305));
}

TEST(IfdTest, AFailingLaterDirectoryGivesItsStatusToTheFirst) {
  TiffBuilder b(ByteOrder::kBig);
  b.Header(8).Directory(8, {b.Ascii(272, "NIKON D3", 20)}, kSecond);
  b.Put16(kSecond, 3);  // declares 3 entries, then the file ends
  Chain chain(b);
  EXPECT_NE(0, chain.first->status);
  // Compared with the second directory's status, not with a fixed code: the point is that the
  // failure travels up the chain while the first directory's own entries stay usable.
  EXPECT_EQ(chain.first->next->status, chain.first->status);
  EXPECT_NE(nullptr, chain.first->findEntry(272));
}

TEST(IfdTest, DirectoryBeyondTheEndHasNoEntries) {
  TiffBuilder b(ByteOrder::kLittle);
  // The header points at 5000 in a file of 64 bytes, so not even the entry count can be read.
  b.Header(5000).Resize(64);
  Chain chain(b);
  EXPECT_NE(0, chain.first->status);
  EXPECT_EQ(0, chain.first->entryCount);
  EXPECT_EQ(nullptr, chain.first->findEntry(272));
  EXPECT_EQ(nullptr, chain.first->next);
}

// Eight entries, the last with an out-of-line value stored 12 bytes before
// "RIGHT"; then, where a ninth entry would stand, the given one, or else a
// next-directory offset pointing at kSecond. Behind a ninth entry, the next
// offset points at kSecond + 100.
TiffBuilder EightEntries(ByteOrder order, const Entry* ninth) {
  TiffBuilder b(order);
  std::vector<Entry> entries = InlineEntries(b, 7);
  entries.push_back(b.Ascii(272, "WRONG", 6).At(300));
  b.Header(8).Directory(8, entries, kSecond);
  if (ninth != nullptr) {
    // This is 106, exactly where Directory has just put the next offset of an eight-entry
    // directory. The ninth entry therefore replaces that offset, and has to be written after the
    // call.
    const uint32_t at = 8 + 2 + 12 * 8;
    b.Put16(at, ninth->tag).Put16(at + 2, ninth->type).Put32(at + 4, ninth->count);
    b.PutBytes(at + 8, b.Encode16(2));
    // With nine entries the next offset belongs at 8 + 2 + 12 * 9 = 118, which is 8 + 110. Its
    // target differs from kSecond, so a test can tell which of the two positions was read.
    b.Put32(8 + 110, kSecond + 100);
  }
  // The entry says 300 and the text lies at 300 + 12 = 312: one inserted entry of 12 bytes moved
  // everything behind it, but the stored offset was not adjusted.
  b.PutText(312, "RIGHT");
  b.Directory(kSecond, {b.Shorts(7, {7})}, 0);
  b.Directory(kSecond + 100, {b.Shorts(8, {8})}, 0);
  return b;
}

TEST(IfdTest, TooFewEntriesRepairReadsTheNinthAndShiftsValues) {
  for (ByteOrder order : {ByteOrder::kBig, ByteOrder::kLittle}) {
    const Entry ninth = TiffBuilder(order).Shorts(531, {2});
    Chain chain(EightEntries(order, &ninth));
    EXPECT_EQ("Warning: Nikon Capture bug, too few entries.\n", chain.output);
    EXPECT_EQ(9, chain.first->entryCount);
    EXPECT_EQ(531, chain.first->entries[8].tag);
    const IfdEntry* model = chain.first->findEntry(272);
    // The repaired offset is kept in the entry, 300 + 12, and not only used for the read.
    EXPECT_EQ(312u, model->valueOffset);
    EXPECT_STREQ("RIGHT", reinterpret_cast<const char*>(model->data));
    ASSERT_NE(nullptr, chain.first->next);  // read at ifdOffset + 110
    EXPECT_EQ(kSecond + 100, chain.first->next->ifdOffset);
  }
}

TEST(IfdTest, TooFewEntriesRepairNeedsExactlyYCbCrPositioningShortOne) {
  // Here the probe meets the next offset itself: 600 in big-endian is 00 00 02 58, which read as
  // an entry gives tag 0 and type 600, so nothing is repaired.
  Chain plain(EightEntries(ByteOrder::kBig, nullptr));
  EXPECT_EQ("", plain.output);
  EXPECT_EQ(8, plain.first->entryCount);
  EXPECT_EQ(300u, plain.first->findEntry(272)->valueOffset);
  ASSERT_NE(nullptr, plain.first->next);  // read at ifdOffset + 98
  EXPECT_EQ(kSecond, plain.first->next->ifdOffset);

  TiffBuilder b(ByteOrder::kBig);
  // Each differs from the expected ninth entry in one field: the tag, the type, or the count of 2.
  // With no repair, the bytes at 106 are taken as the next offset, for example 0x02120003 for tag
  // 530 and type 3, so the loop expects nothing of next or status.
  const Entry others[] = {b.Shorts(530, {2}), b.Longs(531, {2}), b.Shorts(531, {2, 1})};
  for (const Entry& ninth : others) {
    Chain chain(EightEntries(ByteOrder::kBig, &ninth));
    EXPECT_EQ("", chain.output);
    EXPECT_EQ(8, chain.first->entryCount);
    EXPECT_EQ(300u, chain.first->findEntry(272)->valueOffset);
  }
  // The count is compared in its low 16 bits only.
  Entry wide = b.Shorts(531, {2});
  // The low 16 bits of 0x10001 are 1, so this count passes as one value and the repair takes
  // place.
  wide.count = 0x10001;
  Chain chain(EightEntries(ByteOrder::kBig, &wide));
  EXPECT_EQ("Warning: Nikon Capture bug, too few entries.\n", chain.output);
}

TEST(IfdTest, OnlyEightEntryDirectoriesAreProbed) {
  for (int declared : {7, 9}) {
    TiffBuilder b(ByteOrder::kBig);
    std::vector<Entry> entries = InlineEntries(b, declared);
    entries.push_back(b.Shorts(531, {2}));
    // One entry more is stored than declared, so tag 531 stands right behind the declared ones: at
    // 8 + 2 + 84 = 94 for 7 and at 8 + 2 + 108 = 118 for 9. The same bytes behind 8 entries would
    // start the repair.
    b.Header(8).Directory(8, entries, 0, declared);
    Chain chain(b);
    EXPECT_EQ("", chain.output) << declared;
    EXPECT_EQ(declared, chain.first->entryCount);
  }
}

TEST(IfdTest, TooManyTagsEndsTheDirectoryAtTheFirstZeroTag) {
  TiffBuilder b(ByteOrder::kBig);
  // Ten entries are declared but six stored, so the seventh is read from the next offset at 8 + 2
  // + 72 = 82. Big-endian 600 gives tag 0 there; in little-endian the low half would come first
  // and the tag would be 600.
  b.Header(8).Directory(8, InlineEntries(b, 6), kSecond, 10);
  b.Directory(kSecond, {b.Shorts(9, {9})}, 0);
  b.Resize(kSecond + 100);
  Chain chain(b);
  EXPECT_EQ("Too many tags bug.\n", chain.output);
  EXPECT_EQ(0, chain.first->status);
  // The count drops from the declared 10 to the 6 real entries, which also puts the next offset
  // back at its true place.
  EXPECT_EQ(6, chain.first->entryCount);
  EXPECT_EQ(-1, chain.first->indexOfTag(0));
  ASSERT_NE(nullptr, chain.first->next);  // read at ifdOffset + 74
  EXPECT_EQ(kSecond, chain.first->next->ifdOffset);
}

TEST(IfdTest, TooManyTagsAtTheFirstEntryLeavesNoEntries) {
  TiffBuilder b(ByteOrder::kLittle);
  // With the count cut to 0, the next offset is read at 8 + 2 = 10, the same four zero bytes that
  // served as tag and type.
  b.Header(8).Put16(8, 3).Put32(10, 0).Put32(14, 0);  // entry 0: tag 0, type 0
  Chain chain(b);
  EXPECT_EQ("Too many tags bug.\n", chain.output);
  EXPECT_EQ(0, chain.first->entryCount);
  EXPECT_EQ(0, chain.first->status);  // the "next offset" at +2 reads as 0
}

TEST(IfdTest, UnreadableA1EntryIsSkipped) {
  TiffBuilder b(ByteOrder::kBig);
  b.Header(8).Directory(
      8, {b.Shorts(274, {1}), b.Raw(0xA1, 7, 64, {}).Unstored(90000), b.Ascii(272, "NIKON D3", 20)},
      0);
  Chain chain(b);
  EXPECT_EQ("Nikon tag xA1 bug.\n", chain.output);
  EXPECT_EQ(0, chain.first->status);
  // Only the value is given up: the entry keeps its place and its four fields, with the offset
  // 90000 that lies past the end of the file, and reading goes on with the entry behind it.
  const IfdEntry& a1 = chain.first->entries[1];
  EXPECT_EQ(0xA1, a1.tag);
  EXPECT_EQ(7, a1.type);
  EXPECT_EQ(64u, a1.count);
  EXPECT_EQ(90000u, a1.valueOffset);
  EXPECT_NE(nullptr, chain.first->findEntry(272));
}

TEST(IfdTest, AnUnrepairedFailureEndsTheDirectory) {
  TiffBuilder b(ByteOrder::kBig);
  // Type 13 is outside the twelve types of TIFF 6.0, and no repair covers it.
  b.Header(8).Directory(8, {b.Shorts(274, {1}), b.Raw(300, 13, 1, {}), b.Shorts(272, {1})},
                        kSecond);
  b.Directory(kSecond, {b.Shorts(9, {9})}, 0);
  Chain chain(b);
  EXPECT_EQ(-1, chain.first->status);
  // The count stays as declared although reading stopped at index 1, so code that walks entryCount
  // entries of a failed directory meets zeroed ones.
  EXPECT_EQ(3, chain.first->entryCount);
  EXPECT_EQ(300, chain.first->entries[1].tag);
  EXPECT_EQ(0, chain.first->entries[2].tag);  // never read
  EXPECT_EQ(nullptr, chain.first->next);
}

struct OffsetNextCase {
  const char* name;
  uint32_t value_at;  // the directory of 2 entries at 100 ends its entries at 126
  bool warned;
};

// A suite of its own, because GoogleTest does not allow TEST and TEST_P to share one suite name.
class OffsetNextTest : public ::testing::TestWithParam<OffsetNextCase> {};

TEST_P(OffsetNextTest, ValuesAtOrBeforeTheNextOffsetStopTheChain) {
  const OffsetNextCase& c = GetParam();
  TiffBuilder b(ByteOrder::kBig);
  b.Header(100).Directory(100, {b.Shorts(274, {1}), b.Ascii(305, "VALUE", 12).At(c.value_at)},
                          kSecond);
  b.Directory(kSecond, {b.Shorts(9, {9})}, 0);
  Chain chain(b);
  EXPECT_EQ(c.warned ? "Warning: Nikon IFDOffsetNext bug.\n" : "", chain.output);
  // A value at 127 shares bytes with the offset field at 126 to 129, so the next offset cannot be
  // relied on there; status and next are checked only where the chain is stopped.
  if (c.warned) {
    EXPECT_EQ(0, chain.first->status);
    EXPECT_EQ(nullptr, chain.first->next);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, OffsetNextTest,
                         ::testing::Values(OffsetNextCase{"AtTheNextOffset", 126, true},
                                           OffsetNextCase{"BeforeTheDirectory", 20, true},
                                           OffsetNextCase{"OneByteFurther", 127, false},
                                           OffsetNextCase{"BehindTheDirectory", 200, false}),
                         [](const ::testing::TestParamInfo<OffsetNextCase>& info) {
                           // GoogleTest puts this into the test's name, so it must be unique and
                           // hold only letters, digits and underscores.
                           return info.param.name;
                         });

TEST(IfdTest, UnloadedAndInlineValuesNeverTriggerTheOffsetCheck) {
  TiffBuilder b(ByteOrder::kLittle);
  // The offset 20 lies before the next-directory offset at 8 + 2 + 24 = 34 and would stop the
  // chain if its value were loaded. The chain going on to kSecond shows that it does not count.
  b.Header(8).Directory(8, {b.Shorts(274, {1}), b.Raw(0x927C, 7, 20000, {}).Unstored(20)}, kSecond);
  b.Directory(kSecond, {b.Shorts(9, {9})}, 0);
  Chain chain(b);
  EXPECT_EQ("", chain.output);
  EXPECT_NE(nullptr, chain.first->next);
}

TEST(IfdTest, WarningsComeInTheOrderTheFaultsAreMet) {
  TiffBuilder b(ByteOrder::kBig);
  std::vector<Entry> entries = InlineEntries(b, 6);
  entries.push_back(b.Raw(0xA1, 1, 10, {}).Unstored(99999));
  // Stored at 106, read at 118: over the next-directory offset.
  entries.push_back(b.Raw(0x0E09, 7, 19, {}).At(106));
  b.Header(8).Directory(8, entries, 0);
  const uint32_t ninth = 8 + 2 + 12 * 8;
  // Must follow Directory, which puts a next offset at 106. The six inline entries and the two
  // special ones make eight, so this ninth entry starts the repair that moves the software value
  // from 106 to 118.
  b.Put16(ninth, 531).Put16(ninth + 2, 3).Put32(ninth + 4, 1);
  b.PutText(118, "Capture NX 1.0.1ASC");
  Chain chain(b);
  EXPECT_EQ(
      "Warning: Nikon Capture bug, too few entries.\n"
      "Nikon tag xA1 bug.\n"
      "Warning: Nikon Capture NX SoftwareVersion bug.\n"
      "Warning: Nikon IFDOffsetNext bug.\n",
      chain.output);
}

TEST(IfdTest, ChainsThatLoopOrNeverEndAreCut) {
  TiffBuilder loop(ByteOrder::kBig);
  loop.Header(8).Directory(8, {loop.Shorts(272, {1})}, kSecond);
  // The second directory points back to the first at 8. The chain keeps both, does not read 8
  // again, and reports the loop through status alone.
  loop.Directory(kSecond, {loop.Shorts(9, {9})}, 8);
  Chain looped(loop);
  EXPECT_EQ(-1, looped.first->status);
  EXPECT_EQ("", looped.output);
  ASSERT_NE(nullptr, looped.first->next);
  EXPECT_EQ(nullptr, looped.first->next->next);

  TiffBuilder endless(ByteOrder::kLittle);
  endless.Header(8);
  for (uint32_t i = 0; i < 200; ++i) {
    // A directory of one entry takes 2 + 12 + 4 = 18 bytes, so steps of 20 keep them apart. All
    // 200 are well formed; only the limit on directories ends the chain, at 64.
    endless.Directory(8 + 20 * i, {endless.Shorts(1, {1})}, 8 + 20 * (i + 1));
  }
  Chain chain(endless);
  EXPECT_EQ(-1, chain.first->status);
  int length = 0;
  for (const Ifd* d = chain.first.get(); d != nullptr; d = d->next.get()) ++length;
  EXPECT_EQ(64, length);
}

TEST(IfdTest, ChainOfSixtyFourDirectoriesIsReadWhole) {
  TiffBuilder b(ByteOrder::kBig);
  b.Header(8);
  for (uint32_t i = 0; i < ChainContext::kMaxDirectories; ++i) {
    // The last directory gets 0 as its next offset, so the chain ends by itself exactly at the
    // limit, and status must stay 0.
    const uint32_t next = i + 1 < ChainContext::kMaxDirectories ? 8 + 20 * (i + 1) : 0;
    b.Directory(8 + 20 * i, {b.Shorts(static_cast<uint16_t>(i + 1), {1})}, next);
  }
  Chain chain(b);
  EXPECT_EQ(0, chain.first->status);
  int length = 0;
  for (const Ifd* d = chain.first.get(); d != nullptr; d = d->next.get()) ++length;
  EXPECT_EQ(64, length);
}

// Big-endian numbers are one read per byte: entries that all point at one
// large value are still read whole, from blocks instead of the file.
TEST(IfdTest, ManyEntriesOnOneLargeBigEndianValueAreReadWhole) {
  TiffBuilder b(ByteOrder::kBig);
  std::vector<Entry> entries;
  for (uint16_t i = 0; i < 700; ++i) {
    // 4,000 SHORTs are 8,000 bytes, from 8 to 8008, so the value overlaps the directory that names
    // it. All 700 entries start before the next offset at 8410, yet the warning is printed once.
    entries.push_back(b.Raw(static_cast<uint16_t>(1000 + i), 3, 4000, {}).Unstored(8));
  }
  b.Header(8).Directory(8, entries, 0).Resize(8800);
  Chain chain(b);
  EXPECT_EQ(0, chain.first->status);
  EXPECT_EQ("Warning: Nikon IFDOffsetNext bug.\n", chain.output);  // the values start at 8
  EXPECT_EQ(8000u, chain.first->entries[699].loadedBytes());
  // The first page, then the rest of the entry table up to the file's end:
  // the 700 values of 8,000 bytes each come from those two reads.
  EXPECT_EQ(2, chain.fake.positioned_reads);
}

// TIFF lets a directory declare up to 65,535 entries; every one is read.
TEST(IfdTest, EveryDeclaredEntryIsRead) {
  for (int n : {9000, 65535}) {
    TiffBuilder b(ByteOrder::kBig);
    std::vector<Entry> entries;
    for (int i = 0; i < n - 1; ++i) {
      // Tags run from 300 to 60299 and then start again at 300, so they fit 16 bits and never
      // equal 272. The lookup must therefore pass every other entry to reach the last one.
      entries.push_back(b.Shorts(static_cast<uint16_t>(300 + i % 60000), {1}));
    }
    entries.push_back(b.Ascii(272, "NIKON D3", 12));
    b.Header(8).Directory(8, entries, 0);
    Chain chain(b);
    EXPECT_EQ(0, chain.first->status) << n;
    EXPECT_EQ(n, chain.first->entryCount);
    EXPECT_EQ(n - 1, chain.first->indexOfTag(272));
    EXPECT_EQ(12u, chain.first->findEntry(272)->loadedBytes());
  }
}

// The value budget acts only past 64 MiB of values read over the chain.
TEST(IfdTest, ValuesAreReadUpToTheBudgetOfTheChain) {
  constexpr uint32_t kHalf = ChainContext::kMaxValueBytes / 2;
  for (uint32_t last : {kHalf, kHalf + 1}) {
    TiffBuilder b(ByteOrder::kLittle);
    b.Header(8).Directory(
        8, {b.Raw(1, 1, kHalf, {}).Unstored(64), b.Raw(2, 1, last, {}).Unstored(64)}, 0);
    // Room for kHalf + 1 bytes from 64, so the larger second value still lies inside the file and
    // can fail only by the budget. Both entries name the same bytes, which count once for each
    // entry.
    b.Resize(64 + kHalf + 1);
    Chain chain(b);
    EXPECT_EQ(last == kHalf ? 0 : -1, chain.first->status) << last;
    EXPECT_EQ(kHalf, chain.first->entries[0].loadedBytes());
    // A value that would exceed the budget is not held at all, not even in part.
    EXPECT_EQ(last == kHalf, chain.first->entries[1].ownsValue());
  }
}

// Later directories keep their entries while they hold 65,536 together;
// one beyond lets go of its own, and nothing else changes.
TEST(IfdTest, LaterDirectoriesKeepEntriesUpToTheirBound) {
  // The first directory ends at 8 + 2 + 12 + 4 = 26, where the second begins; the second ends at
  // 26 + 2 + 786420 + 4 = 786452, where the third begins.
  constexpr uint32_t kThird = 8 + 2 + 12 + 4 + 2 + 12 * 65535 + 4;
  for (int third_entries : {1, 2}) {
    TiffBuilder b(ByteOrder::kLittle);
    std::vector<Entry> second;
    // The first of these has tag 0 with a valid type, and the expected count of 65535 shows that
    // this does not end the directory.
    for (int i = 0; i < 65535; ++i) second.push_back(b.Shorts(static_cast<uint16_t>(i), {1}));
    std::vector<Entry> third;
    for (int i = 0; i < third_entries; ++i) third.push_back(b.Ascii(305, "Capture", 8));
    b.Header(8).Directory(8, {b.Shorts(1, {1})}, 26).Directory(26, second, kThird);
    b.Directory(kThird, third, 0);
    Chain chain(b);
    EXPECT_EQ(0, chain.first->status);
    ASSERT_NE(nullptr, chain.first->next);
    EXPECT_EQ(65535, chain.first->next->entryCount);
    ASSERT_NE(nullptr, chain.first->next->next);
    const Ifd& last = *chain.first->next->next;
    EXPECT_EQ(0, last.status);
    // 65535 + 1 reaches the bound of 65,536 and is kept; 65535 + 2 exceeds it, and the third
    // directory then has a count of 0 and no array, but still status 0. The first directory's
    // entry is not part of the sum.
    EXPECT_EQ(third_entries == 1 ? 1 : 0, last.entryCount);
    EXPECT_EQ(third_entries == 1, last.entries != nullptr);
  }
}

// Reading for a lookup of one tag keeps the start of that value alone, and
// nothing of the later directories, while status and warnings stay what they
// are.
TEST(IfdTest, KeepingOneTagChangesNothingButWhatIsHeld) {
  TiffBuilder b(ByteOrder::kBig);
  b.Header(8)
      .Directory(8,
                 {b.Ascii(271, "NIKON CORPORATION", 18), b.Ascii(272, "NIKON D3", 12),
                  b.Ascii(272, "NIKON D700", 12)},
                 kSecond)
      .Directory(kSecond, {b.Ascii(305, "Capture NX 1.0.1ASC", 19), b.Shorts(306, {1})}, 0);
  b.Put16(b.size() - 40, 0x0E09);  // the software entry's tag: the faulty version
  Chain all(b);

  FakePlatform fake;
  fake.AddFile("f", b.bytes());
  FileStream stream(fake.platform().file);
  stream.open("f");
  stream.swapBytes = 1;
  const TiffHeader header(stream, 0);
  ::testing::internal::CaptureStdout();
  // Keeps up to 11 bytes of tag 272, one fewer than the 12 stored, so the test can tell a
  // shortened value from a whole one. The set-up repeats Chain's because Chain reads without such
  // a limit.
  Ifd kept(stream, 0, header.firstIfdOffset, 272, 11);
  const std::string output = ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(all.output, output);
  EXPECT_EQ(all.first->status, kept.status);
  ASSERT_EQ(3, kept.entryCount);
  EXPECT_FALSE(kept.entries[0].ownsValue());
  ASSERT_TRUE(kept.entries[1].ownsValue());
  EXPECT_EQ(11u, kept.entries[1].loadedBytes());
  EXPECT_EQ(0, std::memcmp(kept.entries[1].data, all.first->entries[1].data, 11));
  // The second entry with tag 272 holds nothing: as in a lookup, only the first of twins counts.
  EXPECT_FALSE(kept.entries[2].ownsValue());
  ASSERT_NE(nullptr, kept.next);
  // The later directory is still linked, but a count of 0 here does not mean that it is empty in
  // the file, where it has 2 entries.
  EXPECT_EQ(0, kept.next->entryCount);
  EXPECT_EQ(2, all.first->next->entryCount);
}

}  // namespace
}  // namespace kestrino
