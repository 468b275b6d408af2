// The built program, run as a user runs it: exact standard output, exit
// status, and the file's bytes, length and times afterwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "platform/directory_api.h"
#include "platform/file_api.h"
#include "support/model_value_cases.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tiff_builder.h"

namespace kestrino {
namespace {

using test::ByteOrder;
using test::NativeLines;
using test::ReadFileBytes;
using test::RunResult;
using test::TempDir;

// Line ends stand as plain \n here; NativeLines turns them into the platform's before a
// comparison. The rows expect this text on standard output, even when the arguments are wrong.
const char kUsage[] = "Kestrino filename [D3 | D700]\n";

// The program runs with the temporary directory as its current one, so the tests can pass bare
// names such as "cam.nef" and expect them back unchanged in the output.
class EndToEndTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test's body from running, so a missing program is reported once
  // and not as a row of output mismatches.
  void SetUp() override {
    ASSERT_FALSE(test::ProgramUnderTest().empty()) << "KESTRINO_PROGRAM is not set";
  }

  // Writes a camera-like file and remembers where its model string lies.
  std::string WriteCamera(const std::string& name, const std::string& model,
                          ByteOrder order = ByteOrder::kBig) {
    // Each call overwrites model_at_, so it belongs to the file written last. A test that writes
    // several files can use it only for files of the same layout.
    const std::string path = dir_.Write(name, test::CameraLikeNef(order, model, 0, &model_at_));
    test::SetPastFileTimes(path);
    return path;
  }

  // Checks standard error for every caller. A run that is expected to write there has to call
  // RunProgram itself, as the driver table does.
  RunResult Run(const std::vector<std::string>& args) {
    RunResult result = test::RunProgram(test::ProgramUnderTest(), args, dir_.path());
    EXPECT_EQ("", result.err);  // everything goes to standard output
    return result;
  }

  // Takes the 11 bytes from model_at_ on, NULs included, to compare with kD3 or kD700. The file
  // must have been written by WriteCamera and still reach that far.
  std::string ModelOf(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin() + model_at_, bytes.begin() + model_at_ + 11);
  }

  TempDir dir_;
  uint32_t model_at_ = 0;
};

// The length is given because a plain literal would end at its first NUL, leaving 8 bytes instead
// of 11. The two values differ only at offsets 7 to 9: '3', NUL, NUL here against "700" below.
const std::string kD3(std::string("NIKON D3\0\0\0", 11));
const std::string kD700(std::string("NIKON D700\0", 11));

// One command line and what it must leave behind. entry_result is the value before ExitStatusOf
// maps it to what the system reports, so rows can say -1 or -2 on every platform.
struct DriverRow {
  const char* name;
  std::vector<std::string> args;
  int entry_result;
  std::string out;
  // The model in a.nef, whichever file the arguments name: rows for a missing or badly named file
  // thereby check that a.nef stayed as it was.
  std::string model_after;
  std::string err = "";  // standard error
};

class DriverTableTest : public EndToEndTest, public ::testing::WithParamInterface<DriverRow> {};

// Standard error as the platform writes it: its line ends, and the quotes of
// its command line in a hint (double ones where '\\' separates folders).
std::string NativeErr(std::string err) {
  // Replaces every single quote, so an expected text must not hold an apostrophe meant to stay.
  if (DirectoryApi::Default()->IsSeparator('\\')) std::replace(err.begin(), err.end(), '\'', '"');
  return NativeLines(err);
}

TEST_P(DriverTableTest, ExitStatusOutputAndFile) {
  const DriverRow& row = GetParam();
  const std::string path = WriteCamera("a.nef", "NIKON D3");
  const std::vector<uint8_t> before = ReadFileBytes(path);
  // Called directly, not through Run, since one row expects a hint on standard error.
  const RunResult result = test::RunProgram(test::ProgramUnderTest(), row.args, dir_.path());
  EXPECT_EQ(NativeErr(row.err), result.err);
  EXPECT_EQ(test::ExitStatusOf(row.entry_result), result.exit_status);
  EXPECT_EQ(NativeLines(row.out), result.out);
  EXPECT_EQ(row.model_after, ModelOf(path));
  // ModelOf sees only 11 bytes, so the length is compared too: a change must overwrite in place
  // and neither grow nor cut the file.
  EXPECT_EQ(before.size(), ReadFileBytes(path).size());
}

// Status and output vary independently. An unknown mode with a good name prints the usage, still
// examines the file and gives -1; a bad name alone prints nothing and gives -1; a missing file or
// a pattern without a match gives 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, DriverTableTest,
    ::testing::Values(DriverRow{"NoArgument", {}, -1, kUsage, kD3},
                      DriverRow{"ShellExpandedPattern",
                                {"a.nef", "b.nef", "c.nef"},
                                -1,
                                kUsage,
                                kD3,
                                "kestrino: 3 names where one is expected: the shell expanded a "
                                "pattern. Quote it, so that Kestrino expands it: kestrino "
                                "'*.nef'\n"},
                      DriverRow{"UnknownModeGoodName",
                                {"a.nef", "D800"},
                                -1,
                                std::string(kUsage) + "a.nef Already D3\n",
                                kD3},
                      DriverRow{"UnknownModeBadName", {"D700", "a.nef"}, -2, kUsage, kD3},
                      DriverRow{"BadName", {"a.tif"}, -1, "", kD3},
                      DriverRow{"BadNameWithMode", {"a.nef.tmp", "D700"}, -1, "", kD3},
                      DriverRow{"Toggle", {"a.nef"}, 0, "a.nef D3->D700\n", kD700},
                      DriverRow{"LowerCaseMode", {"a.nef", "d700"}, 0, "a.nef D3->D700\n", kD700},
                      DriverRow{"D3ModeKeepsD3", {"a.nef", "d3"}, 0, "a.nef Already D3\n", kD3},
                      DriverRow{"MissingFile", {"b.nef"}, 0, "b.nef Model not found.\n", kD3},
                      DriverRow{"PatternWithoutMatch", {"z*.nef"}, 0, "", kD3}),
    [](const ::testing::TestParamInfo<DriverRow>& info) { return info.param.name; });

// The test's own reads may move the access time (relatime), so times are
// taken right before and right after each run.
TEST_F(EndToEndTest, ToggleTwiceRestoresBytesAndKeepsTimes) {
  for (ByteOrder order : {ByteOrder::kBig, ByteOrder::kLittle}) {
    const std::string path = WriteCamera("cam.nef", "NIKON D700", order);
    const std::vector<uint8_t> before = ReadFileBytes(path);

    test::FileTimes times = test::GetFileTimes(path);
    EXPECT_EQ(NativeLines("cam.nef D700->D3\n"), Run({"cam.nef"}).out);
    // All times must match, the access time included, although the run both read and wrote the
    // file.
    EXPECT_EQ(times, test::GetFileTimes(path));
    const std::vector<uint8_t> middle = ReadFileBytes(path);
    ASSERT_EQ(before.size(), middle.size());
    for (size_t i = 0; i < before.size(); ++i) {
      // Only offsets 7 to 9 of the value may differ: "700" becomes '3' and two NULs, so nothing of
      // the longer name is left behind the shorter one.
      if (i < model_at_ + 7 || i >= model_at_ + 10) {
        ASSERT_EQ(before[i], middle[i]) << i;
      }
    }
    EXPECT_EQ(kD3, ModelOf(path));

    times = test::GetFileTimes(path);
    EXPECT_EQ(NativeLines("cam.nef D3->D700\n"), Run({"cam.nef"}).out);
    EXPECT_EQ(times, test::GetFileTimes(path));
    EXPECT_EQ(before, ReadFileBytes(path));
  }
}

TEST_F(EndToEndTest, LookingAtAFileKeepsItsTimes) {
  const std::string path = WriteCamera("cam.nef", "NIKON D3");
  const test::FileTimes times = test::GetFileTimes(path);
  EXPECT_EQ(NativeLines("cam.nef Already D3\n"), Run({"cam.nef", "D3"}).out);
  const test::FileTimes after = test::GetFileTimes(path);
  EXPECT_EQ(times.modification, after.modification);
  EXPECT_EQ(times.creation, after.creation);
  // The run changes nothing here, and its reading alone may move the access time on some systems,
  // so that time is compared only where reading keeps it.
  if (test::ReadingKeepsAccessTime()) {
    EXPECT_EQ(times.access, after.access);
  }
}

TEST_F(EndToEndTest, EveryOutcomeOfOneFile) {
  WriteCamera("d3.nef", "NIKON D3");
  WriteCamera("d700.nef", "NIKON D700", ByteOrder::kLittle);
  // Shares its first 8 characters with "NIKON D3"; only the "00" after them, where a D3 has NULs,
  // tells the two apart.
  WriteCamera("d300.nef", "NIKON D300");
  dir_.Write("empty.nef", {});
  dir_.Write("text.nef", {'h', 'e', 'l', 'l', 'o'});
  const std::string read_only = WriteCamera("ro.nef", "NIKON D3");
  // Must follow WriteCamera, which still has to write the file and set its times.
  test::MakeReadOnly(read_only);
  // The order of these four runs matters: both "Already" runs come first, because the two after
  // them change the same files.
  EXPECT_EQ(NativeLines("d3.nef Already D3\n"), Run({"d3.nef", "D3"}).out);
  EXPECT_EQ(NativeLines("d700.nef Already D700\n"), Run({"d700.nef", "D700"}).out);
  EXPECT_EQ(NativeLines("d700.nef D700->D3\n"), Run({"d700.nef", "D3"}).out);
  EXPECT_EQ(NativeLines("d3.nef D3->D700\n"), Run({"d3.nef", "D700"}).out);
  // Another camera's model gets neither an outcome nor a line end, so the output stops after the
  // space.
  EXPECT_EQ(NativeLines("d300.nef "), Run({"d300.nef"}).out);
  EXPECT_EQ(NativeLines("empty.nef Model not found.\n"), Run({"empty.nef"}).out);
  EXPECT_EQ(NativeLines("text.nef Model not found.\n"), Run({"text.nef"}).out);
  // A change that cannot be written: no outcome, no line end.
  const std::vector<uint8_t> before = ReadFileBytes(read_only);
  EXPECT_EQ(NativeLines("ro.nef "), Run({"ro.nef"}).out);
  EXPECT_EQ(before, ReadFileBytes(read_only));
}

TEST_F(EndToEndTest, FileHeldByAnotherReaderIsLeftUnchanged) {
  const std::string path = WriteCamera("held.nef", "NIKON D3");
  const std::vector<uint8_t> before = ReadFileBytes(path);
  {
    // The hold lasts to the end of this block. The run after it succeeds on the same file, which
    // shows that the hold alone prevented the change.
    test::ReaderHold reader(path);
    ASSERT_TRUE(reader.held());
    EXPECT_EQ(NativeLines("held.nef "), Run({"held.nef"}).out);
  }
  EXPECT_EQ(before, ReadFileBytes(path));
  EXPECT_EQ(NativeLines("held.nef D3->D700\n"), Run({"held.nef"}).out);
}

TEST_F(EndToEndTest, WarningsStandOnThePathsLine) {
  test::TiffBuilder b(ByteOrder::kBig);
  // Three entries are stored but 5 are declared, and the 0xA1 entry points to offset 90000, where
  // nothing is stored. The model comes after that entry, so reading has to go on past the fault to
  // find it.
  b.Header(8).Directory(
      8, {b.Shorts(274, {1}), b.Raw(0xA1, 7, 64, {}).Unstored(90000), b.Ascii(272, "NIKON D3", 20)},
      0, 5);
  dir_.Write("faulty.nef", b.bytes());
  // The first warning follows the name directly and ends its line, so the second warning and the
  // outcome each start a new one.
  EXPECT_EQ(NativeLines("faulty.nef Nikon tag xA1 bug.\nToo many tags bug.\nD3->D700\n"),
            Run({"faulty.nef"}).out);
}

TEST_F(EndToEndTest, PatternsKeepTheirDirectoryOrTakeTheCurrentOne) {
  dir_.MakeDirectory("photos");
  WriteCamera("photos/DSC_0002.NEF", "NIKON D3");
  WriteCamera("photos/DSC_0001.nef", "NIKON D700");
  WriteCamera("photos/other.tif", "NIKON D3");
  // A directory whose name matches the pattern: it is listed like a file without a model and does
  // not disturb the exit status.
  dir_.MakeDirectory("photos/folder.nef");
  // The output repeats the directory as it was typed, so the pattern and the expected lines share
  // the native separator.
  const std::string sep = test::NativePath("/");
  RunResult relative = Run({"photos" + sep + "*.nef", "D700"});
  EXPECT_EQ(0, relative.exit_status);
  std::vector<std::string> expected = {
      "photos" + sep + "DSC_0001.nef Already D700\n",
      "photos" + sep + "DSC_0002.NEF D3->D700\n",
      "photos" + sep + "folder.nef Model not found.\n",
  };
  std::vector<std::string> lines;
  std::istringstream out(relative.out);
  for (std::string line; std::getline(out, line);) lines.push_back(line + "\n");
  // Sorting gives the order of the expected list, as capitals come before small letters:
  // "DSC_0002.NEF" before "folder.nef".
  if (!test::SearchOrderIsSorted()) std::sort(lines.begin(), lines.end());
  for (std::string& line : expected) line = NativeLines(line);
  EXPECT_EQ(expected, lines);

  const std::string full = test::NativePath(dir_.path() + "/photos/");
  // Builds on the run above, which left both pictures as D700, so D3 changes both. The pattern
  // names no directory, and the lines then carry the current one's full path. "DSC_000?" leaves
  // folder.nef out.
  const RunResult current =
      test::RunProgram(test::ProgramUnderTest(), {"DSC_000?.nef", "D3"}, dir_.Join("photos"));
  std::string want =
      NativeLines(full + "DSC_0001.nef D700->D3\n" + full + "DSC_0002.NEF D700->D3\n");
  EXPECT_EQ(want, current.out);
}

// The model's value with each field type, as the program reads and writes it
// on the real platform calls: every type and byte order, once each (the full
// table of models, modes and cut values runs over the fake platform).
std::vector<test::ModelValueCase> OnePerType() {
  std::vector<test::ModelValueCase> picked;
  for (test::ModelValueCase& c : test::ModelValueCases()) {
    // An empty mode word is required because the test passes only the file name, which means
    // toggling.
    if (c.shape == test::ValueShape::kWhole && c.d3 && c.mode_word.empty()) picked.push_back(c);
  }
  return picked;
}

class ModelValueTypeTest : public EndToEndTest,
                           public ::testing::WithParamInterface<test::ModelValueCase> {};

TEST_P(ModelValueTypeTest, PrintsExitsAndWritesAsTheValueReads) {
  const test::ModelValueCase& c = GetParam();
  // Written without WriteCamera, so model_at_ stays 0 and ModelOf cannot be used; the whole file
  // is compared instead.
  const std::string path = dir_.Write("cam.nef", c.file);
  const RunResult result = Run({"cam.nef"});
  EXPECT_EQ(test::ExitStatusOf(0), result.exit_status);
  EXPECT_EQ(NativeLines("cam.nef " + c.printed), result.out);
  EXPECT_EQ(c.file_after, ReadFileBytes(path));
}

INSTANTIATE_TEST_SUITE_P(Table, ModelValueTypeTest, ::testing::ValuesIn(OnePerType()),
                         [](const ::testing::TestParamInfo<test::ModelValueCase>& info) {
                           // Becomes part of the test's name, so each case's name must be unique
                           // and made of letters, digits or underscores.
                           return info.param.name;
                         });

}  // namespace
}  // namespace kestrino
