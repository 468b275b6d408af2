// Camera-like files cut at every length and with damaged bytes: whatever the
// bytes, a run reports one of its fixed outcomes and leaves the file as it
// was, or changes exactly the 3 payload bytes and says so. And reading that
// keeps only the model's value reads exactly what reading everything reads.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/tiff_builder.h"
#include "swap/process_file.h"
#include "tiff/byte_stream.h"
#include "tiff/ifd.h"
#include "tiff/report.h"
#include "tiff/tiff_header.h"

namespace kestrino {
namespace {

using test::ByteOrder;
using test::FakePlatform;

void ExpectSoundRun(const std::vector<uint8_t>& original, uint32_t model_at, ModeFlags flags,
                    const std::string& context) {
  FakePlatform fake;
  fake.AddFile("f.nef", original);
  // The line as printed: the name, then the report. Kept in memory, as
  // thousands of runs through a captured standard output cost minutes under
  // an emulated Windows.
  Report report;
  ProcessFile(fake.platform(), "f.nef", flags, &report, nullptr);
  const std::string out = "f.nef" + report.text();
  const std::vector<uint8_t>& after = fake.Find("f.nef")->bytes;

  ASSERT_EQ(0, out.rfind("f.nef ", 0)) << context;
  ASSERT_EQ(original.size(), after.size()) << context;
  EXPECT_EQ(0, fake.open_descriptors) << context;
  const bool changed =
      out.find("D3->D700\n") != std::string::npos || out.find("D700->D3\n") != std::string::npos;
  for (size_t i = 0; i < original.size(); ++i) {
    const bool payload = i >= model_at + 7 && i < model_at + 10;
    if (!(changed && payload)) {
      ASSERT_EQ(original[i], after[i]) << context << " byte " << i << " output " << out;
    }
  }
  if (changed) {
    EXPECT_NE(original, after) << context;
  }
}

// What the per-file procedure looks at of the model's value.
constexpr uint32_t kModelBytes = 11;

struct Read {
  std::string out;
  std::unique_ptr<Ifd> first;
};

// Reads the chain as the per-file procedure does, keeping every value or
// only the model's.
Read ReadChain(const std::vector<uint8_t>& bytes, bool model_only) {
  FakePlatform fake;
  fake.AddFile("f.nef", bytes);
  FileStream stream(fake.platform().file);
  stream.open("f.nef");
  stream.seek(0, 0);
  stream.swapBytes = 1;
  const TiffHeader header(stream, 0);
  Read read;
  Report warnings;
  read.first.reset(model_only ? new Ifd(stream, 0, header.firstIfdOffset, test::kModelTag,
                                        kModelBytes, &warnings)
                              : new Ifd(stream, 0, header.firstIfdOffset, &warnings));
  read.out = warnings.text();
  return read;
}

void ExpectKeepingOnlyTheModelReadsTheSame(const std::vector<uint8_t>& bytes,
                                           const std::string& context) {
  const Read all = ReadChain(bytes, false);
  const Read model = ReadChain(bytes, true);
  ASSERT_EQ(all.out, model.out) << context;
  ASSERT_EQ(all.first->status, model.first->status) << context;
  ASSERT_EQ(all.first->entryCount, model.first->entryCount) << context;
  for (uint16_t i = 0; i < all.first->entryCount; ++i) {
    const IfdEntry& a = all.first->entries[i];
    const IfdEntry& m = model.first->entries[i];
    ASSERT_EQ(a.tag, m.tag) << context << " entry " << i;
    ASSERT_EQ(a.type, m.type) << context << " entry " << i;
    ASSERT_EQ(a.count, m.count) << context << " entry " << i;
    ASSERT_EQ(a.valueOffset, m.valueOffset) << context << " entry " << i;
  }
  const IfdEntry* a = all.first->findEntry(test::kModelTag);
  const IfdEntry* m = model.first->findEntry(test::kModelTag);
  ASSERT_EQ(a == nullptr, m == nullptr) << context;
  if (a != nullptr) {
    const uint32_t bytes = std::min(a->loadedBytes(), kModelBytes);
    ASSERT_EQ(bytes, std::min(m->loadedBytes(), kModelBytes)) << context;
    ASSERT_EQ(0, std::memcmp(a->data, m->data, bytes)) << context;
  }
  const Ifd* x = all.first->next.get();
  const Ifd* y = model.first->next.get();
  for (; x != nullptr && y != nullptr; x = x->next.get(), y = y->next.get()) {
    ASSERT_EQ(x->status, y->status) << context;
  }
  ASSERT_EQ(x == nullptr, y == nullptr) << context;
}

class DamageTest : public ::testing::TestWithParam<ByteOrder> {};

TEST_P(DamageTest, CutAtEveryLength) {
  uint32_t model_at = 0;
  const std::vector<uint8_t> whole = test::CameraLikeNef(GetParam(), "NIKON D3", 0, &model_at);
  for (size_t length = 0; length <= whole.size(); length += (length < 600 ? 1 : 7)) {
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + length);
    ExpectSoundRun(cut, model_at, 3, "cut at " + std::to_string(length));
    ExpectKeepingOnlyTheModelReadsTheSame(cut, "cut at " + std::to_string(length));
  }
}

TEST_P(DamageTest, DamagedDirectoryBytes) {
  uint32_t model_at = 0;
  const std::vector<uint8_t> whole = test::CameraLikeNef(GetParam(), "NIKON D700", 0, &model_at);
  // The header, IFD0 and the directories behind it.
  for (size_t at = 0; at < 520; ++at) {
    for (uint8_t value : {0x00, 0xFF, 0x01, 0x80}) {
      std::vector<uint8_t> damaged = whole;
      if (damaged[at] == value) continue;
      damaged[at] = value;
      const std::string context = "byte " + std::to_string(at) + " = " + std::to_string(value);
      ExpectSoundRun(damaged, model_at, static_cast<ModeFlags>(at % 4), context);
      ExpectKeepingOnlyTheModelReadsTheSame(damaged, context);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ByteOrders, DamageTest,
                         ::testing::Values(ByteOrder::kBig, ByteOrder::kLittle),
                         [](const ::testing::TestParamInfo<ByteOrder>& info) {
                           return info.param == ByteOrder::kBig ? "BigEndian" : "LittleEndian";
                         });

}  // namespace
}  // namespace kestrino
