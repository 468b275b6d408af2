#include "swap/patch_file_bytes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace kestrino {
namespace {

using test::FakeFaults;
using test::FakePlatform;

const std::vector<uint8_t> kOriginal = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
const uint8_t kPayload[3] = {'X', 'Y', 'Z'};

struct PatchCase {
  const char* name;
  void (*fault)(FakeFaults*);
  bool result;
  std::string after;
  bool times_kept;
  std::vector<std::string> log;
};

class PatchFileBytesTest : public ::testing::TestWithParam<PatchCase> {};

TEST_P(PatchFileBytesTest, WritesInPlaceOrNotAtAll) {
  const PatchCase& c = GetParam();
  FakePlatform fake;
  fake.AddFile("f", kOriginal);
  c.fault(&fake.faults);
  EXPECT_EQ(c.result, PatchFileBytes(fake.platform().patch, "f", 2, kPayload, 3));
  const std::vector<uint8_t>& after = fake.Find("f")->bytes;
  EXPECT_EQ(c.after, std::string(after.begin(), after.end()));
  EXPECT_EQ(c.times_kept, fake.Find("f")->times[2] == 3333);
  EXPECT_EQ(c.log, fake.patch_log);
  EXPECT_FALSE(fake.restored_unread_times);
}

const std::vector<std::string> kWhole = {"open",    "save",    "position 2",
                                         "write 3", "restore", "close"};

INSTANTIATE_TEST_SUITE_P(
    Table, PatchFileBytesTest,
    ::testing::Values(PatchCase{"Success", [](FakeFaults*) {}, true, "abXYZfgh", true, kWhole},
                      PatchCase{"CannotOpen",
                                [](FakeFaults* f) { f->patch_open_fails = true; },
                                false,
                                "abcdefgh",
                                true,
                                {"open"}},
                      PatchCase{"TimesUnreadable",
                                [](FakeFaults* f) { f->save_times_fails = true; },
                                false,
                                "abcdefgh",
                                true,
                                {"open", "save", "close"}},
                      PatchCase{"PositionRefused",
                                [](FakeFaults* f) { f->set_position_fails = true; },
                                false,
                                "abcdefgh",
                                true,
                                {"open", "save", "position 2", "close"}},
                      PatchCase{"ShortWrite",
                                [](FakeFaults* f) { f->write_limit = 2; },
                                false,
                                "abXYefgh",
                                false,
                                {"open", "save", "position 2", "write 3", "close"}},
                      PatchCase{"TimesNotRestored",
                                [](FakeFaults* f) { f->restore_times_fails = true; }, true,
                                "abXYZfgh", false, kWhole},
                      PatchCase{"CloseFails", [](FakeFaults* f) { f->patch_close_fails = true; },
                                false, "abXYZfgh", true, kWhole}),
    [](const ::testing::TestParamInfo<PatchCase>& info) { return info.param.name; });

TEST(PatchFileBytesRefusalTest, MissingReadOnlyAndHeldFilesAreLeftAlone) {
  FakePlatform fake;
  EXPECT_FALSE(PatchFileBytes(fake.platform().patch, "missing", 0, kPayload, 3));
  EXPECT_EQ(nullptr, fake.Find("missing"));

  fake.AddFile("read-only", kOriginal).read_only = true;
  EXPECT_FALSE(PatchFileBytes(fake.platform().patch, "read-only", 0, kPayload, 3));
  EXPECT_EQ(kOriginal, fake.Find("read-only")->bytes);

  fake.AddFile("held", kOriginal);
  int32_t descriptor = -1;
  ASSERT_EQ(0, fake.platform().file->OpenShared("held", &descriptor));
  EXPECT_FALSE(PatchFileBytes(fake.platform().patch, "held", 0, kPayload, 3));
  EXPECT_EQ(kOriginal, fake.Find("held")->bytes);
}

TEST(PatchFileBytesRefusalTest, OffsetsFrom2To31AreNeverWritten) {
  FakePlatform fake;
  fake.AddFile("f", kOriginal);
  EXPECT_FALSE(PatchFileBytes(fake.platform().patch, "f", 0x80000000u, kPayload, 3));
  EXPECT_EQ(kOriginal, fake.Find("f")->bytes);
}

}  // namespace
}  // namespace kestrino
