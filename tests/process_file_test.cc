#include "swap/process_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "driver/kestrino_main.h"
#include "support/fake_platform.h"
#include "support/model_value_cases.h"
#include "support/tiff_builder.h"

namespace kestrino {
namespace {

using test::ByteOrder;
using test::Entry;
using test::FakeFaults;
using test::FakeFile;
using test::FakePlatform;
using test::TiffBuilder;

constexpr uint32_t kModelAt = 100;

std::vector<uint8_t> ModelBytes(const std::string& text, uint32_t count) {
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.resize(count, 0);
  return bytes;
}

// A file whose first directory holds the model value at kModelAt.
std::vector<uint8_t> FileWithModel(ByteOrder order, const std::vector<uint8_t>& model) {
  TiffBuilder b(order);
  b.Header(8).Directory(
      8,
      {b.Shorts(274, {1}), b.Raw(272, 2, static_cast<uint32_t>(model.size()), model).At(kModelAt)},
      0);
  return b.bytes();
}

struct Outcome {
  std::string out;
  std::vector<uint8_t> after;
};

Outcome ProcessOnFake(const std::vector<uint8_t>& bytes, ModeFlags flags,
                      void (*fault)(FakeFaults*) = nullptr, FakePlatform* observed = nullptr) {
  FakePlatform local;
  FakePlatform& fake = observed != nullptr ? *observed : local;
  fake.AddFile("cam.nef", bytes);
  if (fault != nullptr) fault(&fake.faults);
  ::testing::internal::CaptureStdout();
  ProcessFile(fake.platform(), "cam.nef", flags);
  Outcome run;
  run.out = ::testing::internal::GetCapturedStdout();
  run.after = fake.Find("cam.nef")->bytes;
  EXPECT_EQ(0, fake.open_descriptors);
  return run;
}

struct OutcomeCase {
  const char* name;
  std::vector<uint8_t> model;
  ModeFlags flags;
  std::string printed;  // after "cam.nef "
  std::vector<uint8_t> model_after;
};

class ProcessFileOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(ProcessFileOutcomeTest, PrintsTheOutcomeAndChangesOnlyThePayload) {
  const OutcomeCase& c = GetParam();
  for (ByteOrder order : {ByteOrder::kBig, ByteOrder::kLittle}) {
    const std::vector<uint8_t> before = FileWithModel(order, c.model);
    const Outcome run = ProcessOnFake(before, c.flags);
    EXPECT_EQ("cam.nef " + c.printed, run.out);
    std::vector<uint8_t> expected = before;
    std::copy(c.model_after.begin(), c.model_after.end(), expected.begin() + kModelAt);
    EXPECT_EQ(expected, run.after);
  }
}

const std::vector<uint8_t> kD3 = ModelBytes("NIKON D3", 20);
const std::vector<uint8_t> kD700 = ModelBytes("NIKON D700", 20);

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessFileOutcomeTest,
    ::testing::Values(
        OutcomeCase{"D3Toggled", kD3, 3, "D3->D700\n", kD700},
        OutcomeCase{"D700Toggled", kD700, 3, "D700->D3\n", kD3},
        OutcomeCase{"D3ToD700Only", kD3, 1, "D3->D700\n", kD700},
        OutcomeCase{"D700KeptByD700Mode", kD700, 1, "Already D700\n", kD700},
        OutcomeCase{"D3KeptByD3Mode", kD3, 2, "Already D3\n", kD3},
        OutcomeCase{"D700ToD3Only", kD700, 2, "D700->D3\n", kD3},
        OutcomeCase{"D3KeptByNoMode", kD3, 0, "Already D3\n", kD3},
        OutcomeCase{"D700KeptByNoMode", kD700, 0, "Already D700\n", kD700},
        OutcomeCase{"ExactlyElevenBytesD3", ModelBytes("NIKON D3", 11), 3, "D3->D700\n",
                    ModelBytes("NIKON D700", 11)},
        OutcomeCase{"D3WithTrailingByte", ModelBytes(std::string("NIKON D3\0x", 10), 11), 3, "",
                    ModelBytes(std::string("NIKON D3\0x", 10), 11)},
        OutcomeCase{"D700FollowedByAnything", ModelBytes(std::string("NIKON D700\0zz", 13), 13), 3,
                    "D700->D3\n", ModelBytes(std::string("NIKON D3\0\0\0zz", 13), 13)},
        OutcomeCase{"OtherCamera", ModelBytes("NIKON D300", 20), 3, "",
                    ModelBytes("NIKON D300", 20)},
        OutcomeCase{"LowerCase", ModelBytes("nikon d3", 20), 3, "", ModelBytes("nikon d3", 20)},
        OutcomeCase{"TooShortToTell", ModelBytes("NIKON D3", 10), 3, "",
                    ModelBytes("NIKON D3", 10)}),
    [](const ::testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

TEST(ProcessFileTest, TogglingTwiceRestoresTheOriginalBytes) {
  const std::vector<uint8_t> before = FileWithModel(ByteOrder::kBig, kD3);
  FakePlatform fake;
  const Outcome first = ProcessOnFake(before, 3, nullptr, &fake);
  ::testing::internal::CaptureStdout();
  ProcessFile(fake.platform(), "cam.nef", 3);
  EXPECT_EQ("cam.nef D700->D3\n", ::testing::internal::GetCapturedStdout());
  EXPECT_EQ(before, fake.Find("cam.nef")->bytes);
  EXPECT_NE(before, first.after);
}

TEST(ProcessFileTest, ModelNotFoundCases) {
  TiffBuilder second(ByteOrder::kBig);
  second.Header(8).Directory(8, {second.Shorts(274, {1})}, 200);
  second.Directory(200, {second.Ascii(272, "NIKON D3", 20)}, 0);
  TiffBuilder bad_mark(ByteOrder::kBig);
  bad_mark.Header(8).Put8(1, 'I');
  const std::vector<std::vector<uint8_t>> files = {
      second.bytes(), bad_mark.bytes(), {}, {'M', 'M', 0, 42, 0, 0, 0, 8, 0}};
  for (const std::vector<uint8_t>& bytes : files) {
    EXPECT_EQ("cam.nef Model not found.\n", ProcessOnFake(bytes, 3).out);
  }
  FakePlatform fake;
  ::testing::internal::CaptureStdout();
  ProcessFile(fake.platform(), "missing.nef", 3);
  EXPECT_EQ("missing.nef Model not found.\n", ::testing::internal::GetCapturedStdout());
}

TEST(ProcessFileTest, OnlyTheFirstOfTwoModelEntriesCounts) {
  TiffBuilder b(ByteOrder::kLittle);
  b.Header(8).Directory(
      8, {b.Ascii(272, "NIKON D700", 20).At(100), b.Ascii(272, "NIKON D3", 20).At(140)}, 0);
  const Outcome run = ProcessOnFake(b.bytes(), 3);
  EXPECT_EQ("cam.nef D700->D3\n", run.out);
  EXPECT_EQ(ModelBytes("NIKON D3", 20),
            std::vector<uint8_t>(run.after.begin() + 140, run.after.begin() + 160));
}

TEST(ProcessFileTest, WarningsFollowThePathAndTheOutcomeEndsTheLine) {
  // Eight declared entries and a ninth YCbCrPositioning: the model is read,
  // and written, 12 bytes beyond its stored offset.
  TiffBuilder b(ByteOrder::kBig);
  std::vector<Entry> entries;
  for (uint16_t i = 0; i < 7; ++i)
    entries.push_back(b.Shorts(static_cast<uint16_t>(1000 + i), {1}));
  entries.push_back(b.Ascii(272, "NIKON X", 20).At(200));
  b.Header(8).Directory(8, entries, 0);
  b.Put16(106, 531).Put16(108, 3).Put32(110, 1).Put32(118, 0);
  b.PutText(212, "NIKON D3");
  b.Resize(240);
  const std::vector<uint8_t> before = b.bytes();
  const Outcome run = ProcessOnFake(before, 3);
  EXPECT_EQ("cam.nef Warning: Nikon Capture bug, too few entries.\nD3->D700\n", run.out);
  std::vector<uint8_t> expected = before;
  expected[219] = '7';
  expected[220] = '0';
  expected[221] = '0';
  EXPECT_EQ(expected, run.after);
}

struct FaultCase {
  const char* name;
  void (*fault)(FakeFaults*);
  std::string printed;
  bool changed;  // the payload is in the file afterwards
};

class ProcessFileFaultTest : public ::testing::TestWithParam<FaultCase> {};

// Platform failures met on the way: what is printed, and that the file holds
// either its old bytes or exactly the new payload.
TEST_P(ProcessFileFaultTest, ReportsOnlyWhatHappened) {
  const FaultCase& c = GetParam();
  const std::vector<uint8_t> before = FileWithModel(ByteOrder::kBig, kD3);
  FakePlatform fake;
  const Outcome run = ProcessOnFake(before, 3, c.fault, &fake);
  EXPECT_EQ("cam.nef " + c.printed, run.out);
  std::vector<uint8_t> expected = before;
  if (c.changed) std::copy(kD700.begin(), kD700.end(), expected.begin() + kModelAt);
  EXPECT_EQ(expected, run.after);
  EXPECT_FALSE(fake.restored_unread_times);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessFileFaultTest,
    ::testing::Values(
        FaultCase{"ShortWriteSaysNothing", [](FakeFaults* f) { f->write_limit = 0; }, "", false},
        FaultCase{"PositioningFails", [](FakeFaults* f) { f->set_position_fails = true; }, "",
                  false},
        FaultCase{"TimeQueryFails", [](FakeFaults* f) { f->save_times_fails = true; }, "", false},
        // The write is undone: no change is reported whose times moved.
        FaultCase{"TimeRestoreFails", [](FakeFaults* f) { f->restore_times_fails = true; }, "",
                  false},
        FaultCase{"WriterCloseFails", [](FakeFaults* f) { f->patch_close_fails = true; }, "", true},
        FaultCase{"ReadingCloseFails", [](FakeFaults* f) { f->close_fails = true; }, "D3->D700\n",
                  true},
        FaultCase{"ReadFailsInTheHeader", [](FakeFaults* f) { f->fail_read_after = 4; },
                  "Model not found.\n", false},
        FaultCase{"RewindFails", [](FakeFaults* f) { f->fail_seek_call = 1; }, "Model not found.\n",
                  false},
        FaultCase{"HeaderSeekFails", [](FakeFaults* f) { f->fail_seek_call = 2; },
                  "Model not found.\n", false},
        FaultCase{"CannotOpenForWriting", [](FakeFaults* f) { f->patch_open_fails = true; }, "",
                  false}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

struct MeanwhileCase {
  const char* name;
  std::vector<uint8_t> model;
  // What another program does to the file between its read and the write.
  void (*meanwhile)(FakeFile*);
  std::string printed;  // after "cam.nef "
};

class ProcessFileMeanwhileTest : public ::testing::TestWithParam<MeanwhileCase> {};

// The writer compares the 11 model bytes at the value's offset once it holds
// the file: a file changed there since it was read is not written, and its
// line stays without a line end. A change elsewhere does not stop the patch.
TEST_P(ProcessFileMeanwhileTest, WritesOnlyIntoTheModelStringThatWasRead) {
  const MeanwhileCase& c = GetParam();
  for (ByteOrder order : {ByteOrder::kBig, ByteOrder::kLittle}) {
    FakePlatform fake;
    fake.on_patch_open = c.meanwhile;
    const std::vector<uint8_t> before = FileWithModel(order, c.model);
    FakeFile changed;
    changed.bytes = before;
    c.meanwhile(&changed);
    const Outcome run = ProcessOnFake(before, 3, nullptr, &fake);
    EXPECT_EQ("cam.nef " + c.printed, run.out);
    std::vector<uint8_t> expected = changed.bytes;
    if (!c.printed.empty()) {
      const std::vector<uint8_t>& to = c.model == kD3 ? kD700 : kD3;
      std::copy(to.begin() + 7, to.begin() + 10, expected.begin() + kModelAt + 7);
    }
    EXPECT_EQ(expected, run.after);
    const std::vector<std::string> compared = {"open", "save", "read 11 at 100"};
    EXPECT_EQ(compared,
              std::vector<std::string>(fake.patch_log.begin(), fake.patch_log.begin() + 3));
    const FakeFile& file = *fake.Find("cam.nef");
    EXPECT_EQ((std::vector<uint64_t>{1111, 2222, 3333}),
              std::vector<uint64_t>(file.times, file.times + 3));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessFileMeanwhileTest,
    ::testing::Values(
        MeanwhileCase{"NobodyElse", kD3, [](FakeFile*) {}, "D3->D700\n"},
        MeanwhileCase{
            "AnotherRunToggledD3", kD3,
            [](FakeFile* f) { std::copy(kD700.begin(), kD700.end(), f->bytes.begin() + kModelAt); },
            ""},
        MeanwhileCase{
            "AnotherRunToggledD700", kD700,
            [](FakeFile* f) { std::copy(kD3.begin(), kD3.end(), f->bytes.begin() + kModelAt); },
            ""},
        MeanwhileCase{"ReplacedByALayoutWithTheModelElsewhere", kD3,
                      [](FakeFile* f) {
                        std::vector<uint8_t> other(f->bytes.size() + 40, 0xEE);
                        std::copy(kD3.begin(), kD3.end(), other.begin() + kModelAt + 40);
                        f->bytes = other;
                      },
                      ""},
        MeanwhileCase{"FirstModelByteChanged", kD700, [](FakeFile* f) { f->bytes[kModelAt] = 'n'; },
                      ""},
        MeanwhileCase{"LastTestedByteChanged", kD3,
                      [](FakeFile* f) { f->bytes[kModelAt + 10] = 'x'; }, ""},
        MeanwhileCase{"CutInsideTheModelString", kD3,
                      [](FakeFile* f) { f->bytes.resize(kModelAt + 10); }, ""},
        MeanwhileCase{"ByteAfterTheTestedOnesChanged", kD700,
                      [](FakeFile* f) { f->bytes[kModelAt + 11] = 'x'; }, "D700->D3\n"},
        MeanwhileCase{"HeaderChanged", kD3, [](FakeFile* f) { f->bytes[2] ^= 0xFF; },
                      "D3->D700\n"}),
    [](const ::testing::TestParamInfo<MeanwhileCase>& info) { return info.param.name; });

TEST(ProcessFileTest, ReadFailingHalfWayThroughTheModelValueChangesNothing) {
  // The file delivers its bytes up to the fifth of the model value, then
  // fails: the value is read short.
  const std::vector<uint8_t> before = FileWithModel(ByteOrder::kLittle, kD3);
  const Outcome run =
      ProcessOnFake(before, 3, [](FakeFaults* f) { f->fail_read_after = kModelAt + 5; });
  EXPECT_EQ("cam.nef ", run.out);
  EXPECT_EQ(before, run.after);
}

// Directories as large as TIFF allows are read whole, whatever their size.
TEST(ProcessFileTest, LargestDirectoriesGiveTheirOutcome) {
  const std::vector<uint8_t> d3 = ModelBytes("NIKON D3", 12);
  for (int n : {9000, 65535}) {
    for (ByteOrder order : {ByteOrder::kBig, ByteOrder::kLittle}) {
      TiffBuilder b(order);
      std::vector<Entry> entries;
      for (int i = 0; i < n - 1; ++i) {
        entries.push_back(b.Shorts(static_cast<uint16_t>(300 + i % 60000), {1}));
      }
      entries.push_back(b.Raw(272, 2, 12, d3));
      b.Header(8).Directory(8, entries, 0);
      const std::vector<uint8_t> before = b.bytes();
      const Outcome run = ProcessOnFake(before, 3);
      EXPECT_EQ("cam.nef D3->D700\n", run.out) << n;
      std::vector<uint8_t> expected = before;
      const size_t model = before.size() - 12 + 7;
      expected[model] = '7';
      expected[model + 1] = '0';
      expected[model + 2] = '0';
      EXPECT_EQ(expected, run.after) << n;
    }
  }
}

// A later directory that declares 65,535 entries but holds 4 is read up to
// its first empty entry, as in any other directory.
TEST(ProcessFileTest, LaterDirectoryDeclaringTheLargestCountIsRepaired) {
  constexpr uint32_t kSecond = 2000;
  TiffBuilder b(ByteOrder::kBig);
  std::vector<Entry> entries;
  for (uint16_t i = 0; i < 22; ++i)
    entries.push_back(b.Shorts(static_cast<uint16_t>(300 + i), {1}));
  entries.push_back(b.Ascii(272, "NIKON D700", 12).At(1000));
  b.Header(8).Directory(8, entries, kSecond);
  std::vector<Entry> second;
  for (uint16_t i = 0; i < 4; ++i) second.push_back(b.Shorts(static_cast<uint16_t>(500 + i), {2}));
  b.Directory(kSecond, second, 0, 65535);
  // Behind the 4 entries: the next-directory offset (0), then an entry of
  // tag 0 and type 0, then whatever the file holds.
  b.Resize(b.size() + 12 + 100);
  const Outcome run = ProcessOnFake(b.bytes(), 2);
  EXPECT_EQ("cam.nef Too many tags bug.\nD700->D3\n", run.out);
}

// A camera's file: the header, the first directory and the model's value
// lie in the first page and come with one read of the file, of that page.
TEST(ProcessFileTest, CameraFileCostsOnePageWhateverItsSize) {
  for (ByteOrder order : {ByteOrder::kBig, ByteOrder::kLittle}) {
    for (uint32_t size : {0u, 25000000u}) {
      FakePlatform fake;
      std::vector<uint8_t> bytes = test::CameraLikeNef(order, "NIKON D3", size);
      bytes.resize(std::max<size_t>(bytes.size(), size / 100), 0x5A);
      const Outcome run = ProcessOnFake(bytes, 3, nullptr, &fake);
      EXPECT_EQ("cam.nef D3->D700\n", run.out);
      EXPECT_EQ(1, fake.positioned_reads);
      EXPECT_EQ(4096, fake.bytes_read);
      EXPECT_LE(fake.size_calls, 1);
    }
  }
}

struct ReadCountCase {
  const char* name;
  // The first directory's offset and entry count; its last entry is the
  // model, "NIKON D3". A second directory follows at second_at when that is
  // not 0.
  uint32_t first_at;
  int first_entries;
  uint32_t second_at;
  int positioned_reads;
};

std::vector<Entry> WithModel(const TiffBuilder& b, int entries) {
  std::vector<Entry> list;
  for (int i = 0; i < entries - 1; ++i)
    list.push_back(b.Shorts(static_cast<uint16_t>(300 + i), {1}));
  list.push_back(b.Ascii(272, "NIKON D3", 20));
  return list;
}

class ProcessFileReadCountTest
    : public ::testing::TestWithParam<std::tuple<ReadCountCase, ByteOrder>> {};

// A directory beyond the pages already read costs one more read when it
// lies in one page, and its entry table is fetched whole in at most one
// more however long it is.
TEST_P(ProcessFileReadCountTest, DirectoriesBeyondTheFirstPageCostOneReadMore) {
  const ReadCountCase& c = std::get<0>(GetParam());
  FakePlatform fake;
  TiffBuilder b(std::get<1>(GetParam()));
  b.Header(c.first_at).Directory(c.first_at, WithModel(b, c.first_entries), c.second_at);
  if (c.second_at != 0) b.Directory(c.second_at, WithModel(b, 20), 0);
  const Outcome run = ProcessOnFake(b.bytes(), 3, nullptr, &fake);
  EXPECT_EQ("cam.nef D3->D700\n", run.out);
  EXPECT_EQ(c.positioned_reads, fake.positioned_reads);
  EXPECT_EQ(1, fake.size_calls);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProcessFileReadCountTest,
    ::testing::Combine(
        ::testing::Values(ReadCountCase{"FirstDirectoryInTheFirstPage", 8, 30, 0, 1},
                          ReadCountCase{"FirstDirectoryInTheSecondPage", 5000, 30, 0, 2},
                          ReadCountCase{"FirstDirectoryAcrossAPageEdge", 12200, 30, 0, 3},
                          ReadCountCase{"LargeTableFarBeyondTheFirstPage", 20000, 3000, 0, 3},
                          // The second directory is read as well, so its page costs one.
                          ReadCountCase{"SecondDirectoryInAnotherPage", 8, 10, 30000, 2}),
        ::testing::Values(ByteOrder::kBig, ByteOrder::kLittle)),
    [](const ::testing::TestParamInfo<std::tuple<ReadCountCase, ByteOrder>>& info) {
      return std::string(std::get<0>(info.param).name) +
             (std::get<1>(info.param) == ByteOrder::kBig ? "Big" : "Little");
    });

// A camera's file: the header, the first directory and the model's value
// come with one read of the file.
TEST(ProcessFileTest, CameraFileIsReadInOneBlock) {
  for (ByteOrder order : {ByteOrder::kBig, ByteOrder::kLittle}) {
    FakePlatform fake;
    const Outcome run = ProcessOnFake(test::CameraLikeNef(order, "NIKON D3"), 3, nullptr, &fake);
    EXPECT_EQ("cam.nef D3->D700\n", run.out);
    EXPECT_EQ(1, fake.positioned_reads);
    EXPECT_LE(fake.size_calls, 1);
  }
}

class ModelValueTypeTest : public ::testing::TestWithParam<test::ModelValueCase> {};

// The decision is taken on the value as converted from the file's byte order,
// and the writer checks the file's bytes before it writes: both must agree
// for every field type, byte order, model and mode, whole or cut short. Run
// as the program runs, through its entry point; also where the file's length
// cannot be learned, so that the values are read as far as the file holds
// them, a big-endian element cut by the end counting for nothing.
TEST_P(ModelValueTypeTest, PrintsExitsAndWritesAsTheValueReads) {
  const test::ModelValueCase& c = GetParam();
  for (bool size_known : {true, false}) {
    for (bool side_by_side : {false, true}) {
      FakePlatform fake;
      fake.faults.size_fails = !size_known;
      fake.AddFile("/cwd/cam.nef", c.file);
      std::vector<std::string> args = {"kestrino"};
      if (side_by_side) args.insert(args.end(), {"--jobs", "4"});
      args.push_back("/cwd/cam.nef");
      if (!c.mode_word.empty()) args.push_back(c.mode_word);
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(&arg[0]);
      argv.push_back(nullptr);
      ::testing::internal::CaptureStdout();
      const int status = KestrinoMain(fake.platform(), static_cast<int>(args.size()), argv.data());
      const std::string where = std::string(size_known ? "size known" : "size unknown") +
                                (side_by_side ? ", 4 jobs" : "");
      EXPECT_EQ("/cwd/cam.nef " + c.printed, ::testing::internal::GetCapturedStdout()) << where;
      EXPECT_EQ(0, status) << where;
      EXPECT_EQ(c.file_after, fake.Find("/cwd/cam.nef")->bytes) << where;
      EXPECT_EQ(0, fake.open_descriptors) << where;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, ModelValueTypeTest, ::testing::ValuesIn(test::ModelValueCases()),
                         [](const ::testing::TestParamInfo<test::ModelValueCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace kestrino
