/*
 * Exercises PatchFileBytes and PatchFileBytesIfUnchanged against a fake platform whose fault
 * switches make a chosen step fail. Two tables run one call per row and compare its result, the
 * bytes left in the file, its times and the ordered log of platform calls, so a wrong order of
 * steps shows even where the bytes come out right. The tests after the tables cover the undo when
 * the overwritten bytes were already compared, long checks, the refusal reason handed back through
 * the optional last argument, and the limit on offsets.
 */
#include "swap/patch_file_bytes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace kestrino {
namespace {

using test::FakeFaults;
using test::FakeFile;
using test::FakePlatform;

// Eight different lower-case letters, none of them in the upper-case payload, so a byte written at
// the wrong offset or left behind is visible in the resulting string.
const std::vector<uint8_t> kOriginal = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
const uint8_t kPayload[3] = {'X', 'Y', 'Z'};

// One row: the fault to switch on, then what must be true after the call. The log lists the
// platform calls in order and is compared whole, so an extra, absent or swapped step fails the
// row.
struct PatchCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything; they reach the
  // fake only through their argument.
  void (*fault)(FakeFaults*);
  bool result;
  std::string after;
  bool times_kept;
  std::vector<std::string> log;
};

class PatchFileBytesTest : public ::testing::TestWithParam<PatchCase> {};

// Writes three bytes at offset 2, so a success turns "abcdefgh" into "ab" + "XYZ" + "fgh". The
// fault is switched on before the call, since a single call runs all the steps from open to close.
TEST_P(PatchFileBytesTest, WritesInPlaceOrNotAtAll) {
  const PatchCase& c = GetParam();
  FakePlatform fake;
  fake.AddFile("f", kOriginal);
  c.fault(&fake.faults);
  EXPECT_EQ(c.result, PatchFileBytes(fake.platform().patch, "f", 2, kPayload, 3));
  const std::vector<uint8_t>& after = fake.Find("f")->bytes;
  EXPECT_EQ(c.after, std::string(after.begin(), after.end()));
  // Only the last of the file's three times is looked at here; the checked write's test compares
  // all three.
  EXPECT_EQ(c.times_kept, fake.Find("f")->times[2] == 3333);
  EXPECT_EQ(c.log, fake.patch_log);
  EXPECT_FALSE(fake.restored_unread_times);
}

// The bytes to be overwritten are read first, so that a change whose times
// cannot be put back can be undone.
const std::vector<std::string> kWhole = {"open",    "save",    "read 3 at 2", "position 2",
                                         "write 3", "restore", "close"};

// Once the times are saved, they are put back on failures that come before the write, but not
// after a short write: with a limit of 2 the file stays "abXYefgh" and the log goes from the write
// straight to the close. Where the restore itself fails, the second "position 2" and "write 3" put
// "cde" back. A failed close comes after everything else, so the call returns false although the
// new bytes and the old times are in place.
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
                                {"open", "save", "read 3 at 2", "position 2", "restore", "close"}},
                      PatchCase{"OverwrittenBytesUnreadable",
                                [](FakeFaults* f) { f->patch_read_limit = 2; },
                                false,
                                "abcdefgh",
                                true,
                                {"open", "save", "read 3 at 2", "restore", "close"}},
                      PatchCase{"ShortWrite",
                                [](FakeFaults* f) { f->write_limit = 2; },
                                false,
                                "abXYefgh",
                                false,
                                {"open", "save", "read 3 at 2", "position 2", "write 3", "close"}},
                      // Times that will not go back: the change is undone and
                      // not reported as made.
                      PatchCase{"TimesNotRestored",
                                [](FakeFaults* f) { f->restore_times_fails = true; },
                                false,
                                "abcdefgh",
                                false,
                                {"open", "save", "read 3 at 2", "position 2", "write 3", "restore",
                                 "position 2", "write 3", "close"}},
                      PatchCase{"CloseFails", [](FakeFaults* f) { f->patch_close_fails = true; },
                                false, "abXYZfgh", true, kWhole}),
    [](const ::testing::TestParamInfo<PatchCase>& info) { return info.param.name; });

// The change rests on "bcd" at offset 1 and writes "XYZ" at offset 2; between
// the read and the write another program may have changed the file. "e" at
// offset 4 was not compared: the bytes to be overwritten are read once the
// check passed, to undo the change with.
const uint8_t kExpected[3] = {'b', 'c', 'd'};

struct CheckedCase {
  const char* name;
  void (*fault)(FakeFaults*);
  void (*meanwhile)(FakeFile*);  // another program, before the writer's open
  bool result;
  std::string after;
  bool times_kept;
  std::vector<std::string> log;
};

class PatchFileBytesIfUnchangedTest : public ::testing::TestWithParam<CheckedCase> {};

// Compares three bytes at offset 1 and writes three at offset 2, so offsets 2 and 3 are both
// checked and overwritten, offset 1 is only checked and offset 4 only overwritten.
TEST_P(PatchFileBytesIfUnchangedTest, WritesOnlyOverTheBytesItWasToldOf) {
  const CheckedCase& c = GetParam();
  FakePlatform fake;
  fake.AddFile("f", kOriginal);
  c.fault(&fake.faults);
  // Runs the other program's change from the fake's open hook, so the file already differs when
  // the check reads it, while the caller's expected bytes still describe the old content.
  fake.on_patch_open = c.meanwhile;
  EXPECT_EQ(c.result,
            PatchFileBytesIfUnchanged(fake.platform().patch, "f", 1, kExpected, 3, 2, kPayload, 3));
  const FakeFile& file = *fake.Find("f");
  EXPECT_EQ(c.after, std::string(file.bytes.begin(), file.bytes.end()));
  EXPECT_EQ(c.log, fake.patch_log);
  // The check's read moves the access time, a write both others.
  EXPECT_EQ(c.times_kept, std::vector<uint64_t>(file.times, file.times + 3) ==
                              (std::vector<uint64_t>{1111, 2222, 3333}));
  EXPECT_FALSE(fake.restored_unread_times);
}

void NoFault(FakeFaults*) {}
void NobodyElse(FakeFile*) {}
// Two reads: the first for the comparison, the second for the undo bytes, needed because the write
// reaches one byte past the compared range.
const std::vector<std::string> kChecked = {"open",       "save",    "read 3 at 1", "read 3 at 2",
                                           "position 2", "write 3", "restore",     "close"};
// A refused check still restores the times, because its read may have moved the access time. No
// position or write step appears, so the other program's content stays as it is.
const std::vector<std::string> kRefused = {"open", "save", "read 3 at 1", "restore", "close"};

// The comparison goes by offset and not by searching: in "zzzzbcdz" the expected "bcd" stands at
// offset 4 instead of 1, and the write is refused. A file cut to three bytes can give only two of
// the three wanted at offset 1, which counts as a mismatch. A change at offset 7 lies outside both
// ranges, so the write goes ahead and keeps it: "abXYZfgH".
INSTANTIATE_TEST_SUITE_P(
    Table, PatchFileBytesIfUnchangedTest,
    ::testing::Values(
        CheckedCase{"Unchanged", NoFault, NobodyElse, true, "abXYZfgh", true, kChecked},
        CheckedCase{"FirstCheckedByteChanged", NoFault, [](FakeFile* f) { f->bytes[1] = 'B'; },
                    false, "aBcdefgh", true, kRefused},
        CheckedCase{"LastCheckedByteChanged", NoFault, [](FakeFile* f) { f->bytes[3] = 'D'; },
                    false, "abcDefgh", true, kRefused},
        CheckedCase{"ReplacedByAnotherLayout", NoFault,
                    [](FakeFile* f) { f->bytes = {'z', 'z', 'z', 'z', 'b', 'c', 'd', 'z'}; }, false,
                    "zzzzbcdz", true, kRefused},
        CheckedCase{"CutShortBeforeTheCheckedBytesEnd", NoFault,
                    [](FakeFile* f) { f->bytes.resize(3); }, false, "abc", true, kRefused},
        CheckedCase{"ChangedOnlyOutsideTheCheckedBytes", NoFault,
                    [](FakeFile* f) { f->bytes[7] = 'H'; }, true, "abXYZfgH", true, kChecked},
        CheckedCase{"CheckReadFails", [](FakeFaults* f) { f->patch_read_limit = 0; }, NobodyElse,
                    false, "abcdefgh", true, kRefused},
        CheckedCase{"CheckReadShort", [](FakeFaults* f) { f->patch_read_limit = 2; }, NobodyElse,
                    false, "abcdefgh", true, kRefused},
        CheckedCase{"CannotOpen",
                    [](FakeFaults* f) { f->patch_open_fails = true; },
                    NobodyElse,
                    false,
                    "abcdefgh",
                    true,
                    {"open"}},
        CheckedCase{"TimesUnreadable",
                    [](FakeFaults* f) { f->save_times_fails = true; },
                    NobodyElse,
                    false,
                    "abcdefgh",
                    true,
                    {"open", "save", "close"}},
        CheckedCase{
            "PositionRefusedAfterTheCheck",
            [](FakeFaults* f) { f->set_position_fails = true; },
            NobodyElse,
            false,
            "abcdefgh",
            true,
            {"open", "save", "read 3 at 1", "read 3 at 2", "position 2", "restore", "close"}},
        CheckedCase{
            "ShortWrite",
            [](FakeFaults* f) { f->write_limit = 2; },
            NobodyElse,
            false,
            "abXYefgh",
            false,
            {"open", "save", "read 3 at 1", "read 3 at 2", "position 2", "write 3", "close"}},
        CheckedCase{"TimesNotRestoredUndoesTheChange",
                    [](FakeFaults* f) { f->restore_times_fails = true; },
                    NobodyElse,
                    false,
                    "abcdefgh",
                    false,
                    {"open", "save", "read 3 at 1", "read 3 at 2", "position 2", "write 3",
                     "restore", "position 2", "write 3", "close"}}),
    [](const ::testing::TestParamInfo<CheckedCase>& info) { return info.param.name; });

// As the per-file procedure uses it: the 3 bytes overwritten are among the
// 11 just compared, and are written back without another read.
TEST(PatchFileBytesIfUnchangedTest, ChangeWithinTheComparedBytesIsUndoneFromThem) {
  FakePlatform fake;
  fake.AddFile("f", kOriginal);
  fake.faults.restore_times_fails = true;
  // The expected bytes cover offsets 1 to 6 and the write covers 3 to 5, so the old "def" is found
  // at index 2 of this array. The failing restore forces the undo, and the log must show a single
  // read.
  const uint8_t expected[6] = {'b', 'c', 'd', 'e', 'f', 'g'};
  EXPECT_FALSE(
      PatchFileBytesIfUnchanged(fake.platform().patch, "f", 1, expected, 6, 3, kPayload, 3));
  const FakeFile& file = *fake.Find("f");
  EXPECT_EQ("abcdefgh", std::string(file.bytes.begin(), file.bytes.end()));
  EXPECT_EQ((std::vector<std::string>{"open", "save", "read 6 at 1", "position 3", "write 3",
                                      "restore", "position 3", "write 3", "close"}),
            fake.patch_log);
}

TEST(PatchFileBytesIfUnchangedLengthTest, LongChecksCompareEveryByte) {
  std::vector<uint8_t> original(300);
  // The factor 7 is odd, so the byte values repeat only after 256 positions, and a comparison made
  // at a slightly wrong offset would not match by chance.
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 7);
  const std::vector<uint8_t> expected(original.begin() + 20, original.begin() + 220);
  // The compared range is 20 to 219. These are its first and last bytes and the pair at 20 + 63
  // and 20 + 64, so a check that stops early or skips a byte around its 64th is caught.
  for (size_t changed : {size_t{20}, size_t{83}, size_t{84}, size_t{219}}) {
    FakePlatform fake;
    fake.AddFile("f", original).bytes[changed] ^= 1;
    EXPECT_FALSE(PatchFileBytesIfUnchanged(fake.platform().patch, "f", 20, expected.data(), 200,
                                           100, kPayload, 3))
        << changed;
    // The flipped byte must survive the refusal: the other program's change is neither overwritten
    // nor put back.
    EXPECT_EQ(original[changed] ^ 1, fake.Find("f")->bytes[changed]);
    // Offset 100 is where the payload would begin. The original byte there is 700 mod 256 = 188
    // and 'X' is 88, so a write would show.
    EXPECT_EQ(original[100], fake.Find("f")->bytes[100]);
  }
  // The same call on the unaltered file succeeds, which shows that the refusals above come from
  // the flipped byte and not from the length of the check.
  FakePlatform fake;
  fake.AddFile("f", original);
  EXPECT_TRUE(PatchFileBytesIfUnchanged(fake.platform().patch, "f", 20, expected.data(), 200, 100,
                                        kPayload, 3));
  EXPECT_EQ('X', fake.Find("f")->bytes[100]);
}

TEST(PatchFileBytesRefusalTest, MissingReadOnlyAndHeldFilesAreLeftAlone) {
  FakePlatform fake;
  // Shared by the three calls below. Each expects a different reason from the one before it, so a
  // call that left the variable alone would fail.
  WriteRefusal refusal = WriteRefusal::kNone;
  EXPECT_FALSE(PatchFileBytes(fake.platform().patch, "missing", 0, kPayload, 3, &refusal));
  EXPECT_EQ(nullptr, fake.Find("missing"));
  // A file that is not there is reported as changed since it was read, and the lookup above shows
  // that the attempt did not create it.
  EXPECT_EQ(WriteRefusal::kChangedSinceRead, refusal);

  fake.AddFile("read-only", kOriginal).read_only = true;
  EXPECT_FALSE(PatchFileBytes(fake.platform().patch, "read-only", 0, kPayload, 3, &refusal));
  EXPECT_EQ(kOriginal, fake.Find("read-only")->bytes);
  EXPECT_EQ(WriteRefusal::kReadOnly, refusal);

  fake.AddFile("held", kOriginal);
  int32_t descriptor = -1;
  // An assertion that ends the test, because without this open the file would not be held and the
  // expectations below would say nothing.
  ASSERT_EQ(0, fake.platform().file->OpenShared("held", &descriptor));
  EXPECT_FALSE(PatchFileBytes(fake.platform().patch, "held", 0, kPayload, 3, &refusal));
  EXPECT_EQ(kOriginal, fake.Find("held")->bytes);
  EXPECT_EQ(WriteRefusal::kHeldElsewhere, refusal);
}

// Why nothing stayed written, for every step that can fail, in the checked
// write and the plain one.
TEST(PatchFileBytesRefusalTest, EveryFailureSaysWhy) {
  struct Case {
    const char* name;
    // Takes the whole fake and not just its fault switches, because the "not owner" row marks the
    // file itself.
    std::function<void(FakePlatform*)> fault;
    WriteRefusal refusal;
  };
  const std::vector<Case> cases = {
      {"written", [](FakePlatform*) {}, WriteRefusal::kNone},
      {"open", [](FakePlatform* f) { f->faults.patch_open_fails = true; }, WriteRefusal::kOther},
      {"open held",
       [](FakePlatform* f) {
         f->faults.patch_open_fails = true;
         f->faults.patch_open_refusal = WriteRefusal::kHeldElsewhere;
       },
       WriteRefusal::kHeldElsewhere},
      {"not owner", [](FakePlatform* f) { f->Find("f")->not_owner = true; },
       WriteRefusal::kNotOwner},
      {"times unreadable", [](FakePlatform* f) { f->faults.save_times_fails = true; },
       WriteRefusal::kNotOwner},
      {"times not back", [](FakePlatform* f) { f->faults.restore_times_fails = true; },
       WriteRefusal::kNotOwner},
      {"position", [](FakePlatform* f) { f->faults.set_position_fails = true; },
       WriteRefusal::kOther},
      {"short write", [](FakePlatform* f) { f->faults.write_limit = 1; }, WriteRefusal::kOther},
      {"close", [](FakePlatform* f) { f->faults.patch_close_fails = true; }, WriteRefusal::kOther},
  };
  for (const Case& c : cases) {
    for (const bool checked : {false, true}) {
      FakePlatform fake;
      fake.AddFile("f", kOriginal);
      // Must come after the file is added: the "not owner" row looks "f" up and writes through the
      // result.
      c.fault(&fake);
      // Starts at a reason that no row expects, so a call that never sets it fails, including a
      // successful one, which must set kNone.
      WriteRefusal refusal = WriteRefusal::kJournalFailed;
      // The checked call compares offsets 0 and 1 and both calls write at offset 2, so the two
      // variants make the same change and must give the same reason.
      const bool written =
          checked ? PatchFileBytesIfUnchanged(fake.platform().patch, "f", 0, kOriginal.data(), 2, 2,
                                              kPayload, 3, &refusal)
                  : PatchFileBytes(fake.platform().patch, "f", 2, kPayload, 3, &refusal);
      EXPECT_EQ(c.refusal == WriteRefusal::kNone, written) << c.name;
      EXPECT_EQ(c.refusal, refusal) << c.name << (checked ? ", checked" : "");
    }
  }
  // Bytes that are no longer those the change was decided on.
  FakePlatform fake;
  fake.AddFile("f", kOriginal);
  // The xor is computed as int, so the cast is needed to put it in a braced list of uint8_t
  // without a narrowing error.
  const uint8_t other[2] = {static_cast<uint8_t>(kOriginal[0] ^ 1), kOriginal[1]};
  WriteRefusal refusal = WriteRefusal::kNone;
  EXPECT_FALSE(
      PatchFileBytesIfUnchanged(fake.platform().patch, "f", 0, other, 2, 2, kPayload, 3, &refusal));
  EXPECT_EQ(WriteRefusal::kChangedSinceRead, refusal);
  EXPECT_EQ(kOriginal, fake.Find("f")->bytes);
}

TEST(PatchFileBytesRefusalTest, OffsetsFrom2To31AreNeverWritten) {
  FakePlatform fake;
  fake.AddFile("f", kOriginal);
  // 0x80000000 is 2147483648, the lowest offset in the refused range and one more than a signed
  // 32-bit integer can hold.
  EXPECT_FALSE(PatchFileBytes(fake.platform().patch, "f", 0x80000000u, kPayload, 3));
  EXPECT_EQ(kOriginal, fake.Find("f")->bytes);
}

}  // namespace
}  // namespace kestrino
