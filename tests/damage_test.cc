// Camera-like files cut at every length and with damaged bytes: whatever the
// bytes, a run reports one of its fixed outcomes and leaves the file as it
// was, or changes exactly the 3 payload bytes and says so.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/tiff_builder.h"
#include "swap/process_file.h"

namespace kestrino {
namespace {

using test::ByteOrder;
using test::FakePlatform;

void ExpectSoundRun(const std::vector<uint8_t>& original, uint32_t model_at, ModeFlags flags,
                    const std::string& context) {
  FakePlatform fake;
  fake.AddFile("f.nef", original);
  ::testing::internal::CaptureStdout();
  ProcessFile(fake.platform(), "f.nef", flags);
  const std::string out = ::testing::internal::GetCapturedStdout();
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

class DamageTest : public ::testing::TestWithParam<ByteOrder> {};

TEST_P(DamageTest, CutAtEveryLength) {
  uint32_t model_at = 0;
  const std::vector<uint8_t> whole = test::CameraLikeNef(GetParam(), "NIKON D3", 0, &model_at);
  for (size_t length = 0; length <= whole.size(); length += (length < 600 ? 1 : 7)) {
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + length);
    ExpectSoundRun(cut, model_at, 3, "cut at " + std::to_string(length));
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
      ExpectSoundRun(damaged, model_at, static_cast<ModeFlags>(at % 4),
                     "byte " + std::to_string(at) + " = " + std::to_string(value));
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
