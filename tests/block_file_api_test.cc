#include "platform/block_file_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace kestrino {
namespace {

using test::FakePlatform;

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  return bytes;
}

// The results of plain descriptor calls on a file of known bytes.
class Reference {
 public:
  explicit Reference(const std::vector<uint8_t>& bytes) : bytes_(bytes) {}

  int32_t Seek(int32_t offset, int32_t origin) {
    const int64_t base = origin == 0 ? 0 : origin == 1 ? offset_ : bytes_.size();
    const int64_t target = base + offset;
    if (target < 0 || target > INT32_MAX) return -1;
    offset_ = target;
    return static_cast<int32_t>(target);
  }

  int32_t Read(uint8_t* buffer, uint32_t count) {
    const int64_t left = std::max<int64_t>(0, static_cast<int64_t>(bytes_.size()) - offset_);
    const int64_t n = std::min<int64_t>(count, left);
    // Past the end nothing is read, and no iterator may point there.
    if (n > 0) std::copy(bytes_.begin() + offset_, bytes_.begin() + offset_ + n, buffer);
    offset_ += n;
    return static_cast<int32_t>(n);
  }

 private:
  const std::vector<uint8_t>& bytes_;
  int64_t offset_ = 0;
};

// Seeks, reads and read hints of every kind, against the results of plain
// descriptor calls, on files whose ends fall around page, block and entry
// table edges (the largest table, 65,535 entries with its count and next
// offset, is 786,426 bytes), with walks of small reads that make the reads
// from the file grow.
TEST(BlockFileApiTest, GivesTheResultsOfPlainDescriptorCalls) {
  for (size_t size :
       {0, 1, 4095, 4096, 4097, 8191, 8193, 65535, 65536, 65537, 200000, 786426, 786433, 1048577}) {
    const std::vector<uint8_t> bytes = Pattern(size);
    FakePlatform fake;
    fake.AddFile("f", bytes);
    std::unique_ptr<FileApi> api = NewBlockFileApi(fake.random_access());
    int32_t fd = -1;
    ASSERT_EQ(0, api->OpenShared("f", &fd));
    Reference reference(bytes);

    uint32_t random = 12345;
    auto next = [&random](uint32_t bound) {
      random = random * 1103515245u + 12345u;
      return (random >> 8) % bound;
    };
    const uint32_t counts[] = {0, 1, 2, 4, 12, 100, 4096, 65535, 65536, 70000};
    const uint32_t hints[] = {0, 2, 400, 4094, 5000, 786426, (1u << 20) + 5, 0xFFFFFFFF};
    for (int step = 0; step < 3000; ++step) {
      const std::string context = "size " + std::to_string(size) + ", step " + std::to_string(step);
      const uint32_t kind = next(8);
      if (kind < 2) {
        const int32_t origin = static_cast<int32_t>(next(3));
        int32_t offset = static_cast<int32_t>(next(static_cast<uint32_t>(size) + 2000)) - 1000;
        if (next(20) == 0) offset = INT32_MAX - static_cast<int32_t>(next(3));
        const int32_t expected = reference.Seek(offset, origin);
        ASSERT_EQ(expected, api->Seek(fd, offset, origin)) << context;
      } else if (kind == 2) {
        api->WillRead(fd, hints[next(sizeof(hints) / sizeof(hints[0]))]);
      } else if (kind == 3) {
        // A walk through a table or value in small reads.
        const uint32_t length = next(20000);
        for (uint32_t walked = 0; walked < length;) {
          const uint32_t count = 1 + next(16);
          uint8_t got[17], want[17];
          const int32_t n = reference.Read(want, count);
          ASSERT_EQ(n, api->Read(fd, got, count)) << context << ", walked " << walked;
          ASSERT_TRUE(std::equal(want, want + n, got)) << context << ", walked " << walked;
          if (n == 0) break;
          walked += count;
        }
      } else {
        const uint32_t count = counts[next(sizeof(counts) / sizeof(counts[0]))];
        std::vector<uint8_t> got(count + 1, 0xEE), want(count + 1, 0xEE);
        const int32_t n = reference.Read(want.data(), count);
        ASSERT_EQ(n, api->Read(fd, got.data(), count)) << context;
        ASSERT_EQ(want, got) << context;
      }
    }
    // Nothing is fetched beyond what a table or a growing walk asks for.
    EXPECT_LE(fake.largest_positioned_read, std::max<uint32_t>(1u << 20, 70000)) << size;
    EXPECT_EQ(0, api->Close(fd));
  }
}

TEST(BlockFileApiTest, DescriptorsThatAreNotOpenFail) {
  FakePlatform fake;
  fake.AddFile("f", Pattern(100));
  fake.AddFile("g", Pattern(300));
  std::unique_ptr<FileApi> api = NewBlockFileApi(fake.random_access());
  uint8_t buffer[8];

  int32_t missing = 0;
  EXPECT_NE(0, api->OpenShared("nothing", &missing));
  EXPECT_EQ(-1, missing);
  for (int32_t fd : {-1, 0, 7}) {
    EXPECT_EQ(-1, api->Seek(fd, 0, 0)) << fd;
    EXPECT_EQ(-1, api->Read(fd, buffer, 1)) << fd;
    EXPECT_EQ(-1, api->Close(fd)) << fd;
  }

  int32_t f = -1, g = -1;
  ASSERT_EQ(0, api->OpenShared("f", &f));
  ASSERT_EQ(0, api->OpenShared("g", &g));
  EXPECT_NE(f, g);
  // Each descriptor keeps its own file and file pointer.
  EXPECT_EQ(150, api->Seek(g, 150, 0));
  EXPECT_EQ(8, api->Read(f, buffer, 8));
  EXPECT_EQ(Pattern(8), std::vector<uint8_t>(buffer, buffer + 8));
  EXPECT_EQ(300, api->Seek(g, 0, 2));
  EXPECT_EQ(100, api->Seek(f, 0, 2));
  EXPECT_EQ(-1, api->Write(f, buffer, 1));

  EXPECT_EQ(0, api->Close(f));
  EXPECT_EQ(-1, api->Read(f, buffer, 1));
  EXPECT_EQ(-1, api->Close(f));
  EXPECT_EQ(1, fake.open_descriptors);
  api.reset();  // closes what is still open
  EXPECT_EQ(0, fake.open_descriptors);
}

// What reaches the file follows what the reader looks at: a page for the
// first read, an announced span in one read, growing reads for a long
// sequential walk, large values straight into their buffers.
TEST(BlockFileApiTest, ReadsFetchWhatTheReaderLooksAt) {
  FakePlatform fake;
  fake.AddFile("f", Pattern(8 << 20));
  std::unique_ptr<FileApi> api = NewBlockFileApi(fake.random_access());
  int32_t fd = -1;
  ASSERT_EQ(0, api->OpenShared("f", &fd));
  std::vector<uint8_t> buffer(200000);

  // A header, a small directory read in pieces, a value before it: the
  // first page alone.
  ASSERT_EQ(8, api->Read(fd, buffer.data(), 8));
  EXPECT_EQ(1, fake.positioned_reads);
  EXPECT_EQ(4096, fake.bytes_read);
  EXPECT_EQ(8, api->Seek(fd, 8, 0));
  api->WillRead(fd, 12 * 26 + 4);
  for (int i = 0; i < 26 * 12 + 4; ++i) ASSERT_EQ(1, api->Read(fd, buffer.data(), 1));
  EXPECT_EQ(3000, api->Seek(fd, 3000, 0));
  EXPECT_EQ(20, api->Read(fd, buffer.data(), 20));
  EXPECT_EQ(1, fake.positioned_reads);
  EXPECT_EQ(0, fake.size_calls);

  // A table of 65,535 entries far away: one read for its first page, then
  // one for all the rest once the table is announced, read in entry pieces.
  const int32_t table = 3 << 20;
  const uint32_t table_length = 12 * 65535 + 4;
  EXPECT_EQ(table, api->Seek(fd, table, 0));
  ASSERT_EQ(2, api->Read(fd, buffer.data(), 2));
  EXPECT_EQ(2, fake.positioned_reads);
  api->WillRead(fd, table_length);
  for (uint32_t done = 0; done < table_length; done += 4) {
    ASSERT_EQ(4, api->Read(fd, buffer.data(), 4));
  }
  EXPECT_EQ(3, fake.positioned_reads);

  // Back at the start: the first page is still held.
  EXPECT_EQ(10, api->Seek(fd, 10, 0));
  EXPECT_EQ(12, api->Read(fd, buffer.data(), 12));
  EXPECT_EQ(3, fake.positioned_reads);

  // A value of 64 KiB or more goes straight into its buffer.
  int64_t before = fake.bytes_read;
  EXPECT_EQ(700001, api->Seek(fd, 700001, 0));
  EXPECT_EQ(200000, api->Read(fd, buffer.data(), 200000));
  EXPECT_EQ(4, fake.positioned_reads);
  EXPECT_EQ(200000, fake.bytes_read - before);
  // Exactly 64 KiB, off any page boundary, as well: not a page more.
  before = fake.bytes_read;
  EXPECT_EQ(2000001, api->Seek(fd, 2000001, 0));
  EXPECT_EQ(65536, api->Read(fd, buffer.data(), 65536));
  EXPECT_EQ(5, fake.positioned_reads);
  EXPECT_EQ(65536, fake.bytes_read - before);

  // A walk of 3 MiB in small reads, unannounced: reads of a page, two
  // pages, four ... up to 1 MiB, so a handful of reads and nothing larger.
  const int32_t walk = 5 << 20;
  EXPECT_EQ(walk, api->Seek(fd, walk, 0));
  before = fake.positioned_reads;
  for (int i = 0; i < (3 << 20) / 2; ++i) ASSERT_EQ(2, api->Read(fd, buffer.data(), 2));
  EXPECT_EQ(8 + 3, fake.positioned_reads - before);  // 4 KiB ... 512 KiB, then 3 x 1 MiB
  EXPECT_EQ(1u << 20, fake.largest_positioned_read);

  // A miss anywhere else starts over at one page.
  EXPECT_EQ(1 << 20, api->Seek(fd, 1 << 20, 0));
  before = fake.bytes_read;
  EXPECT_EQ(2, api->Read(fd, buffer.data(), 2));
  EXPECT_EQ(4096, fake.bytes_read - before);

  EXPECT_EQ(8 << 20, api->Seek(fd, 0, 2));
  EXPECT_EQ(1, fake.size_calls);
}

TEST(BlockFileApiTest, FailuresOfTheFileArePassedOn) {
  FakePlatform fake;
  fake.AddFile("f", Pattern(100000));
  std::unique_ptr<FileApi> api = NewBlockFileApi(fake.random_access());
  int32_t fd = -1;
  ASSERT_EQ(0, api->OpenShared("f", &fd));
  uint8_t buffer[16];

  fake.faults.size_fails = true;
  EXPECT_EQ(-1, api->Seek(fd, 0, 2));
  EXPECT_EQ(5, api->Seek(fd, 5, 0));  // the file pointer is still usable

  // The file delivers 10 bytes, then fails: the read that reaches the
  // failure gets what came before it, the next one -1.
  fake.faults.fail_read_after = 10;
  EXPECT_EQ(0, api->Seek(fd, 0, 0));
  EXPECT_EQ(10, api->Read(fd, buffer, 16));
  EXPECT_EQ(-1, api->Read(fd, buffer, 16));
  EXPECT_EQ(10, api->Seek(fd, 0, 1));

  fake.faults.close_fails = true;
  EXPECT_EQ(-1, api->Close(fd));
  EXPECT_EQ(0, fake.open_descriptors);
}

}  // namespace
}  // namespace kestrino
