#include "driver/kestrino_main.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/run_main.h"
#include "support/tiff_builder.h"

namespace kestrino {
namespace {

using test::ByteOrder;
using test::FakePlatform;

const char kUsage[] = "Kestrino filename [D3 | D700]\n";
const std::string kHelp =
    std::string(kUsage) +
    "Options, before the file name:\n"
    "  -j N, --jobs N  work on up to N files at once (1 to 256). By default, once\n"
    "                  files are slow to reach (a network share), as many as the\n"
    "                  share's pace rewards; -j 1 takes them one at a time. The\n"
    "                  report is the same either way.\n"
    "  -n, --dry-run   change nothing: read every file and report it as the run\n"
    "                  would, a change due as made unless the file's status tells\n"
    "                  that it would be refused (read-only, another owner's).\n"
    "  --json          in place of the report, one JSON object per file and line:\n"
    "                  path (path_hex where the name is not UTF-8), outcome\n"
    "                  (changed, already, other camera, no model, not written,\n"
    "                  not a TIFF, cannot open), model_before, model_after,\n"
    "                  warnings, and for \"not written\" the reason.\n"
    "  --journal FILE  record the run's changes in FILE, a new file, instead of the\n"
    "                  state folder; nothing is changed where it cannot be made.\n"
    "  --no-journal    record nothing: the run cannot be undone.\n"
    "Stopping a run (Ctrl-C) finishes every file in flight and reports it, in order.\n"
    "Taking a run back (the same options before --undo apply to it):\n"
    "  kestrino --undo        the newest run not yet wholly taken back; it says which\n"
    "  kestrino --undo FILE   the run recorded in the journal FILE, again if need be\n"
    "  kestrino --history     the runs recorded, oldest first, and what became of each\n"
    "Every change is recorded on the disk before it is written, one journal a run,\n"
    "in $XDG_STATE_HOME/kestrino (by default ~/.local/state/kestrino; on Windows\n"
    "%LOCALAPPDATA%\\Kestrino), numbered in the order the runs began, and kept 90\n"
    "days (the newest 20 whatever their dates, 10,000 at most). A run counts as\n"
    "taken back once an undo went through every change and left none to retry (a\n"
    "file read-only or locked then); an undo stopped or cut off is finished by the\n"
    "next bare --undo, which takes back what is left.\n"
    "Patterns, in quotes: * and ? in file and folder names, ** for a folder and all below:\n"
    "  kestrino \"photos/*.nef\" D700\n"
    "  kestrino \"archive/2009-*/DSC_????.nef\"\n"
    "  kestrino \"archive/**/*.nef\" D3\n"
    "See the manual page: man kestrino\n";

using Outcome = test::MainRun;
using test::RunMain;

struct DriverCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string model_after;  // of /cwd/a.nef, which starts as D3
};

class KestrinoMainTest : public ::testing::TestWithParam<DriverCase> {};

// A job count that cannot be used says why on standard error, before the
// usage line on standard output; nothing else goes to standard error.
TEST(KestrinoMainOptionsTest, BadJobCountIsExplainedOnStandardError) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--jobs", "0", "/cwd/a.nef"},
        {"-j"},
        {"--jobs=x", "/cwd/a.nef"}}) {
    FakePlatform fake;
    EXPECT_EQ("kestrino: --jobs takes a whole number from 1 to 256\n", RunMain(&fake, args).err);
  }
  FakePlatform fake;
  fake.AddFile("/cwd/a.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  EXPECT_EQ("", RunMain(&fake, {"--jobs", "3", "/cwd/*.nef"}).err);
}

TEST_P(KestrinoMainTest, ChecksArgumentsModesAndExtension) {
  const DriverCase& c = GetParam();
  FakePlatform fake;
  uint32_t model_at = 0;
  fake.AddFile("/cwd/a.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3", 0, &model_at));
  fake.AddFile("/cwd/b.NEF", test::CameraLikeNef(ByteOrder::kLittle, "NIKON D700"));
  const Outcome outcome = RunMain(&fake, c.args);
  EXPECT_EQ(c.status, outcome.status);
  EXPECT_EQ(c.out, outcome.out);
  const std::vector<uint8_t>& bytes = fake.Find("/cwd/a.nef")->bytes;
  EXPECT_EQ(c.model_after, std::string(bytes.begin() + model_at, bytes.begin() + model_at + 10));
}

const std::string kD3(std::string("NIKON D3\0\0", 10));
const std::string kD700("NIKON D700");

INSTANTIATE_TEST_SUITE_P(
    Table, KestrinoMainTest,
    ::testing::Values(
        DriverCase{"NoArgument", {}, -1, kUsage, kD3},
        // A flag alone is the name it always was, which is no ".nef" name.
        DriverCase{"DryRunFlagAlone", {"-n"}, -1, "", kD3},
        DriverCase{"JsonFlagAlone", {"--json"}, -1, "", kD3},
        DriverCase{"DryRunOfOneFile", {"-n", "/cwd/a.nef"}, 0, "/cwd/a.nef D3->D700\n", kD3},
        DriverCase{"ThreeArguments", {"/cwd/a.nef", "/cwd/b.NEF", "D3"}, -1, kUsage, kD3},
        DriverCase{"Toggle", {"/cwd/a.nef"}, 0, "/cwd/a.nef D3->D700\n", kD700},
        DriverCase{"ModeInLowerCase", {"/cwd/a.nef", "d700"}, 0, "/cwd/a.nef D3->D700\n", kD700},
        DriverCase{"D3Mode", {"/cwd/a.nef", "D3"}, 0, "/cwd/a.nef Already D3\n", kD3},
        DriverCase{"CapitalExtension", {"/cwd/b.NEF", "D700"}, 0, "/cwd/b.NEF Already D700\n", kD3},
        DriverCase{"UnknownModeStillReports",
                   {"/cwd/a.nef", "D7000"},
                   -1,
                   std::string(kUsage) + "/cwd/a.nef Already D3\n",
                   kD3},
        DriverCase{"ModeWithBlank",
                   {"/cwd/a.nef", "D3 "},
                   -1,
                   std::string(kUsage) + "/cwd/a.nef Already D3\n",
                   kD3},
        DriverCase{"WordsSwapped", {"D700", "/cwd/a.nef"}, -2, kUsage, kD3},
        DriverCase{"UnknownModeAndBadName", {"/cwd/a.tif", "x"}, -2, kUsage, kD3},
        DriverCase{"OtherExtension", {"/cwd/a.nef.bak"}, -1, "", kD3},
        DriverCase{"NoDot", {"nefnef"}, -1, "", kD3},
        DriverCase{"DotOnlyInDirectory", {"/cwd.nef/a"}, -1, "", kD3},
        DriverCase{"WildcardAfterTheDot", {"/cwd/a.ne?"}, -1, "", kD3},
        DriverCase{"MissingFile", {"/cwd/none.nef"}, 0, "/cwd/none.nef Model not found.\n", kD3},
        DriverCase{"PatternWithDirectory", {"/cwd/*.NEF", "D3"}, 0, "/cwd/b.NEF D700->D3\n", kD3},
        DriverCase{"PatternFromCurrentDirectory", {"?.nef"}, 0, "/cwd/a.nef D3->D700\n", kD700},
        DriverCase{"PatternWithoutMatch", {"/cwd/z*.nef"}, 0, "", kD3},
        DriverCase{"Help", {"--help"}, 0, kHelp, kD3},
        DriverCase{"ShortHelp", {"-h"}, 0, kHelp, kD3},
        DriverCase{"Version", {"--version"}, 0, "kestrino " KESTRINO_VERSION "\n", kD3},
        // Only the exact words, alone, ask for help or the version.
        DriverCase{"HelpInCapitals", {"--HELP"}, -1, "", kD3},
        DriverCase{"HelpWithMode", {"--help", "D3"}, -1, "", kD3},
        DriverCase{"HelpAfterName",
                   {"/cwd/a.nef", "--help"},
                   -1,
                   std::string(kUsage) + "/cwd/a.nef Already D3\n",
                   kD3},
        DriverCase{"VersionWithMode", {"--version", "D700"}, -1, "", kD3},
        // After other options too, where they stand last; anywhere else they
        // are the name they always were.
        DriverCase{"HelpAfterJobs", {"-j", "1", "--help"}, 0, kHelp, kD3},
        DriverCase{"VersionAfterJobs",
                   {"--jobs", "4", "--version"},
                   0,
                   "kestrino " KESTRINO_VERSION "\n",
                   kD3},
        DriverCase{"HelpAfterNoJournal", {"--no-journal", "--help"}, 0, kHelp, kD3},
        DriverCase{"ShortHelpAfterFlags", {"-n", "--json", "-h"}, 0, kHelp, kD3},
        DriverCase{"HelpAfterOptionsWithMode", {"-j", "1", "--help", "D3"}, -1, "", kD3},
        DriverCase{"HelpBeforeOptions", {"--help", "-j", "1"}, -1, kUsage, kD3},
        // Questions that end the arguments, all of them, are answered, the
        // first one asked; also after --undo, which takes them for no name.
        DriverCase{"HelpThenVersion", {"--help", "--version"}, 0, kHelp, kD3},
        DriverCase{
            "VersionThenHelp", {"--version", "-h"}, 0, "kestrino " KESTRINO_VERSION "\n", kD3},
        DriverCase{"ShortHelpTwice", {"-h", "-h"}, 0, kHelp, kD3},
        DriverCase{"HelpAfterUndo", {"--undo", "--help"}, 0, kHelp, kD3},
        DriverCase{"VersionAfterUndoAndJobs",
                   {"-j", "2", "--undo", "--version"},
                   0,
                   "kestrino " KESTRINO_VERSION "\n",
                   kD3},
        // Two opposite journal options: nothing is done.
        DriverCase{"JournalAndNoJournal",
                   {"--journal", "/cwd/run.jsonl", "--no-journal", "/cwd/a.nef"},
                   -1,
                   kUsage,
                   kD3},
        DriverCase{"NoJournalAndJournal",
                   {"--no-journal", "--journal=/cwd/run.jsonl", "--undo"},
                   -1,
                   kUsage,
                   kD3},
        DriverCase{"HelpTakenAsTheJobCount", {"--jobs", "--help"}, -1, kUsage, kD3},
        DriverCase{"WindowsHelpSwitchIsANameHere", {"/?"}, -1, "", kD3},
        // Options come before the name and change no outcome.
        DriverCase{"Jobs", {"--jobs", "4", "/cwd/a.nef"}, 0, "/cwd/a.nef D3->D700\n", kD700},
        DriverCase{
            "JobsJoined", {"--jobs=256", "?.nef", "D700"}, 0, "/cwd/a.nef D3->D700\n", kD700},
        DriverCase{"ShortJobs", {"-j", "1", "/cwd/*.NEF", "D3"}, 0, "/cwd/b.NEF D700->D3\n", kD3},
        DriverCase{"ShortJobsJoined",
                   {"-j8", "-j", "2", "/cwd/a.nef", "x"},
                   -1,
                   std::string(kUsage) + "/cwd/a.nef Already D3\n",
                   kD3},
        DriverCase{"JobsAfterTheName", {"/cwd/a.nef", "--jobs", "2"}, -1, kUsage, kD3},
        DriverCase{"JobsWithoutName", {"--jobs", "2"}, -1, kUsage, kD3},
        // A name that merely looks like an option is still a name.
        DriverCase{"NameLikeAnOption", {"-j.nef"}, 0, "-j.nef Model not found.\n", kD3},
        // A number that is missing, not a whole number from 1 to 256, or
        // the name taken for one: the usage line, nothing done.
        DriverCase{"JobsWithoutNumber", {"--jobs"}, -1, kUsage, kD3},
        DriverCase{"JobsZero", {"--jobs", "0", "/cwd/a.nef"}, -1, kUsage, kD3},
        DriverCase{"JobsNegative", {"--jobs", "-1", "/cwd/a.nef"}, -1, kUsage, kD3},
        DriverCase{"JobsNotANumber", {"--jobs", "four", "/cwd/a.nef"}, -1, kUsage, kD3},
        DriverCase{"JobsBeyondTheCap", {"--jobs=257", "/cwd/a.nef"}, -1, kUsage, kD3},
        DriverCase{"JobsEmpty", {"--jobs=", "/cwd/a.nef"}, -1, kUsage, kD3},
        DriverCase{"JobsNumberMissingBeforeName", {"-j", "/cwd/a.nef"}, -1, kUsage, kD3},
        DriverCase{"ShortJobsZero", {"-j0", "/cwd/a.nef"}, -1, kUsage, kD3}),
    [](const ::testing::TestParamInfo<DriverCase>& info) { return info.param.name; });

TEST(ProcessPatternTest, EveryMatchGetsItsOwnLineInSearchOrder) {
  FakePlatform fake;
  fake.AddFile("/cwd/sub/long-name.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  fake.AddFile("/cwd/sub/s.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D700"));
  fake.AddFile("/cwd/sub/x.nef", {1, 2, 3});
  fake.AddFile("/cwd/sub/deeper/y.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  const Outcome outcome = RunMain(&fake, {"/cwd/sub/*.nef", "D700"});
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ(
      "/cwd/sub/long-name.nef D3->D700\n"
      "/cwd/sub/s.nef Already D700\n"
      "/cwd/sub/x.nef Model not found.\n",
      outcome.out);
}

TEST(ProcessPatternTest, WithoutCurrentDirectoryBareNamesAreHandedOn) {
  FakePlatform fake;
  fake.AddFile("/cwd/a.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  fake.faults.no_current_directory = true;
  EXPECT_EQ("a.nef Model not found.\n", RunMain(&fake, {"*.nef"}).out);
}

// The Windows search also matches 8.3 short names, so a short name's ".NEF"
// may stand for another extension. Only a match whose own name ends in
// ".nef", in any letter case, is one the pattern names.
TEST(ProcessPatternTest, OnlyMatchesWhoseOwnNameEndsInNefAreProcessed) {
  struct Entry {
    const char* name;
    const char* short_name;  // null: none
    bool processed;
  };
  const Entry entries[] = {
      {"DSC_0001.NEF_original", "DSC_00~1.NEF", false},  // a backup beside its original
      {"DSC_0002.NEF", nullptr, true},
      {"lower.nef", "LOWER~1.NEF", true},
      {"mixed.NeF", "MIXED~1.NEF", true},
      {".nef", "NEF~1.NEF", true},
      {"x.nefx", "X~1.NEF", false},
      {"a.nef.bak", "ANEF~1.NEF", false},
      {"nef", "NEF~2.NEF", false},
      {"ef", "EF~1.NEF", false},
  };
  FakePlatform fake;
  uint32_t model_at = 0;
  for (const Entry& e : entries) {
    const std::string path = std::string("/cwd/") + e.name;
    fake.AddFile(path, test::CameraLikeNef(ByteOrder::kBig, "NIKON D3", 0, &model_at));
    if (e.short_name != nullptr) fake.short_names[path] = e.short_name;
  }
  const Outcome outcome = RunMain(&fake, {"*.NEF", "D700"});
  EXPECT_EQ(0, outcome.status);
  // In the fake search's order: ascending bytes of the own names.
  EXPECT_EQ(
      "/cwd/.nef D3->D700\n"
      "/cwd/DSC_0002.NEF D3->D700\n"
      "/cwd/lower.nef D3->D700\n"
      "/cwd/mixed.NeF D3->D700\n",
      outcome.out);
  for (const Entry& e : entries) {
    const std::vector<uint8_t>& bytes = fake.Find(std::string("/cwd/") + e.name)->bytes;
    EXPECT_EQ(e.processed ? kD700 : kD3,
              std::string(bytes.begin() + model_at, bytes.begin() + model_at + 10))
        << e.name;
  }
}

TEST(ProcessPatternTest, OtherCamerasLeaveTheLineOpenForTheNext) {
  FakePlatform fake;
  fake.AddFile("/cwd/1.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D300"));
  fake.AddFile("/cwd/2.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  EXPECT_EQ("/cwd/1.nef /cwd/2.nef D3->D700\n", RunMain(&fake, {"*.nef"}).out);
}

// The writer's calls for one file, with the offsets left out.
const std::vector<std::string> kOnePatch = {"open",    "save",    "read", "position",
                                            "write 3", "restore", "close"};

std::vector<std::string> StripOffsets(const std::vector<std::string>& log) {
  std::vector<std::string> calls;
  for (const std::string& call : log) {
    calls.push_back(call.compare(0, 5, "write") == 0 ? call : call.substr(0, call.find(' ')));
  }
  return calls;
}

// Where a request to stop reaches the run that the fake platform carries.
enum class StopAt { kNever, kReadingFirstFile, kWriterOpensFirstFile, kWritingFirstFile };

struct StopCase {
  const char* name;
  StopAt at;
  std::string argument;
  std::string out;
  std::vector<std::string> read_opens;
};

class StopRequestTest : public ::testing::TestWithParam<StopCase> {};

// The file in progress when the request comes is finished whole: its bytes
// written and its times put back, its line printed. No further file is
// opened, and the run then ends as the request asks.
TEST_P(StopRequestTest, FileInProgressIsFinishedAndNoOtherBegun) {
  const StopCase& c = GetParam();
  constexpr int kCode = 42;
  FakePlatform fake;
  uint32_t model_at = 0;
  fake.AddFile("/cwd/a.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3", 0, &model_at));
  fake.AddFile("/cwd/b.nef", test::CameraLikeNef(ByteOrder::kLittle, "NIKON D700"));
  fake.AddFile("/cwd/c.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  const uint64_t times_before[3] = {1111, 2222, 3333};
  switch (c.at) {
    case StopAt::kNever:
      break;
    case StopAt::kReadingFirstFile:
      fake.on_read_open = [&fake](const std::string&) { fake.RequestStop(kCode); };
      break;
    case StopAt::kWriterOpensFirstFile:
      fake.on_patch_open = [&fake](test::FakeFile*) { fake.RequestStop(kCode); };
      break;
    case StopAt::kWritingFirstFile:
      fake.on_write = [&fake]() { fake.RequestStop(kCode); };
      break;
  }

  // One file after another, so that the calls come in one order (a slow
  // machine could otherwise take the default side by side).
  const Outcome outcome = RunMain(&fake, {"--jobs", "1", c.argument});
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ(c.out, outcome.out);
  EXPECT_EQ(c.read_opens, fake.read_opens);
  // Each file read was patched whole: written, its times put back, closed.
  std::vector<std::string> expected_log;
  for (size_t i = 0; i < c.read_opens.size(); ++i) {
    expected_log.insert(expected_log.end(), kOnePatch.begin(), kOnePatch.end());
  }
  EXPECT_EQ(expected_log, StripOffsets(fake.patch_log));
  EXPECT_EQ(c.at == StopAt::kNever ? 0 : kCode, fake.ended_with);
  EXPECT_EQ(1, fake.catches);
  EXPECT_EQ(1, fake.releases);
  const test::FakeFile& first = *fake.Find("/cwd/a.nef");
  EXPECT_EQ("NIKON D700",
            std::string(first.bytes.begin() + model_at, first.bytes.begin() + model_at + 10));
  EXPECT_TRUE(std::equal(times_before, times_before + 3, first.times));
  EXPECT_FALSE(fake.restored_unread_times);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StopRequestTest,
    ::testing::Values(StopCase{"NoRequestEveryFile",
                               StopAt::kNever,
                               "*.nef",
                               "/cwd/a.nef D3->D700\n/cwd/b.nef D700->D3\n/cwd/c.nef D3->D700\n",
                               {"/cwd/a.nef", "/cwd/b.nef", "/cwd/c.nef"}},
                      StopCase{"WhileReading",
                               StopAt::kReadingFirstFile,
                               "*.nef",
                               "/cwd/a.nef D3->D700\n",
                               {"/cwd/a.nef"}},
                      StopCase{"WhenTheWriterOpens",
                               StopAt::kWriterOpensFirstFile,
                               "*.nef",
                               "/cwd/a.nef D3->D700\n",
                               {"/cwd/a.nef"}},
                      StopCase{"WhileWriting",
                               StopAt::kWritingFirstFile,
                               "*.nef",
                               "/cwd/a.nef D3->D700\n",
                               {"/cwd/a.nef"}},
                      StopCase{"WhileWritingTheOneNamedFile",
                               StopAt::kWritingFirstFile,
                               "/cwd/a.nef",
                               "/cwd/a.nef D3->D700\n",
                               {"/cwd/a.nef"}}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

// The terminal beside the report. Standard error is a terminal only where a
// case says so; the clock stands still unless a case moves it.
constexpr TerminalFacts kNoTerminal = {false, false};
constexpr TerminalFacts kErrorOnTerminal = {true, false};
constexpr TerminalFacts kBothOnTerminal = {true, true};

// A folder with a file of each kind: a D3, a D700, another camera, no TIFF
// at all, a read-only D3, and a D3 again.
void AddMixedFolder(FakePlatform* fake) {
  fake->AddFile("/cwd/p/1.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  fake->AddFile("/cwd/p/2.nef", test::CameraLikeNef(ByteOrder::kLittle, "NIKON D700"));
  fake->AddFile("/cwd/p/3.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D300"));
  fake->AddFile("/cwd/p/4.nef", {1, 2, 3});
  fake->AddFile("/cwd/p/5.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3")).read_only = true;
  fake->AddFile("/cwd/p/6.nef", test::CameraLikeNef(ByteOrder::kLittle, "NIKON D3"));
}

// The same run where standard error is no terminal: its output is the
// report as it always was.
Outcome RunWithoutTerminal(const std::vector<std::string>& args) {
  FakePlatform fake;
  AddMixedFolder(&fake);
  return RunMain(&fake, args);
}

struct TerminalCase {
  const char* name;
  TerminalFacts facts;
  std::vector<std::string> args;
  std::vector<std::string> terminal;
};

class TerminalStatusTest : public ::testing::TestWithParam<TerminalCase> {};

// Whatever the terminal shows, standard output and the exit status are
// those of a run without one; a run over a pattern ends with the summary
// where standard error is a terminal, and nothing else writes there.
TEST_P(TerminalStatusTest, SummaryCountsEachOutcomeAndTheReportStaysAsItWas) {
  const TerminalCase& c = GetParam();
  FakePlatform fake;
  AddMixedFolder(&fake);
  fake.terminal_facts = c.facts;
  const Outcome outcome = RunMain(&fake, c.args);
  const Outcome without = RunWithoutTerminal(c.args);
  EXPECT_EQ(without.status, outcome.status);
  EXPECT_EQ(without.out, outcome.out);
  EXPECT_EQ(c.terminal, fake.terminal_log);
  // Where the streams lead is asked once per run over a pattern.
  EXPECT_LE(fake.terminal_fact_queries, 1);
  EXPECT_EQ(0, fake.terminal_column_queries);
}

const std::string kD700RunSummary =
    "kestrino: 6 files examined in 0.0 s\n"
    "  2 changed D3->D700\n"
    "  1 already D700\n"
    "  1 another camera's model\n"
    "  1 model not found\n"
    "  1 change due, not written\n";

INSTANTIATE_TEST_SUITE_P(
    Table, TerminalStatusTest,
    ::testing::Values(
        TerminalCase{"NoTerminal", kNoTerminal, {"/cwd/p/*.nef", "D700"}, {}},
        TerminalCase{
            "ErrorOnTerminal", kErrorOnTerminal, {"/cwd/p/*.nef", "D700"}, {kD700RunSummary}},
        TerminalCase{
            "BothOnTerminal", kBothOnTerminal, {"/cwd/p/*.nef", "D700"}, {kD700RunSummary}},
        TerminalCase{"FilesSideBySide",
                     kErrorOnTerminal,
                     {"--jobs", "3", "/cwd/p/*.nef", "D700"},
                     {kD700RunSummary}},
        TerminalCase{"Toggle",
                     kErrorOnTerminal,
                     {"/cwd/p/*.nef"},
                     {"kestrino: 6 files examined in 0.0 s\n"
                      "  2 changed D3->D700\n"
                      "  1 changed D700->D3\n"
                      "  1 another camera's model\n"
                      "  1 model not found\n"
                      "  1 change due, not written\n"}},
        TerminalCase{"D3Mode",
                     kErrorOnTerminal,
                     {"/cwd/p/*.nef", "D3"},
                     {"kestrino: 6 files examined in 0.0 s\n"
                      "  1 changed D700->D3\n"
                      "  3 already D3\n"
                      "  1 another camera's model\n"
                      "  1 model not found\n"}},
        TerminalCase{"UnknownModeWordExaminesOnly",
                     kErrorOnTerminal,
                     {"/cwd/p/*.nef", "show"},
                     {"kestrino: 6 files examined in 0.0 s\n"
                      "  3 already D3\n"
                      "  1 already D700\n"
                      "  1 another camera's model\n"
                      "  1 model not found\n"}},
        TerminalCase{"NothingMatched",
                     kErrorOnTerminal,
                     {"/cwd/p/z*.nef"},
                     {"kestrino: 0 files examined in 0.0 s\n"}},
        TerminalCase{"OneNamedFile", kErrorOnTerminal, {"/cwd/p/1.nef"}, {}},
        TerminalCase{"OneNamedFileBothOnTerminal", kBothOnTerminal, {"/cwd/p/5.nef"}, {}},
        TerminalCase{"NameNotEndingInNef", kErrorOnTerminal, {"/cwd/p/*.tif"}, {}},
        TerminalCase{"UsageLine", kErrorOnTerminal, {"/cwd/p/*.nef", "D3", "x"}, {}},
        TerminalCase{"Help", kErrorOnTerminal, {"--help"}, {}}),
    [](const ::testing::TestParamInfo<TerminalCase>& info) { return info.param.name; });

// A run that goes on for seconds: the progress line from the first second
// on, at most every tenth of a second, wiped before the summary. Each file's
// opening moves the clock by 0.4 s; one file at a time, so that the reports
// come in step with the opens.
TEST(TerminalProgressTest, LineFromTheFirstSecondWipedBeforeTheSummary) {
  FakePlatform fake;
  AddMixedFolder(&fake);
  fake.terminal_facts = kErrorOnTerminal;
  fake.on_read_open = [&fake](const std::string&) { fake.clock_us += 400000; };
  const std::vector<std::string> args = {"--jobs", "1", "/cwd/p/*.nef", "D700"};
  const Outcome outcome = RunMain(&fake, args);
  EXPECT_EQ(RunWithoutTerminal(args).out, outcome.out);
  EXPECT_EQ(std::vector<std::string>({
                "\rkestrino: 3 files done, 1 changed, 2.5 files/s",
                "\rkestrino: 4 files done, 1 changed, 2.5 files/s",
                "\rkestrino: 5 files done, 1 changed, 2.5 files/s",
                "\rkestrino: 6 files done, 2 changed, 2.5 files/s",
                "\r",
                "kestrino: 6 files examined in 2.4 s\n"
                "  2 changed D3->D700\n"
                "  1 already D700\n"
                "  1 another camera's model\n"
                "  1 model not found\n"
                "  1 change due, not written\n",
            }),
            fake.terminal_log);
  EXPECT_EQ(1, fake.terminal_fact_queries);
}

// With the report on the same terminal there is no progress line, however
// long the run.
TEST(TerminalProgressTest, NoLineWhereTheReportIsOnTheSameTerminal) {
  FakePlatform fake;
  AddMixedFolder(&fake);
  fake.terminal_facts = kBothOnTerminal;
  fake.on_read_open = [&fake](const std::string&) { fake.clock_us += 400000; };
  RunMain(&fake, {"--jobs", "1", "/cwd/p/*.nef", "D700"});
  ASSERT_EQ(1u, fake.terminal_log.size());
  EXPECT_EQ("kestrino: 6 files examined in 2.4 s\n", fake.terminal_log[0].substr(0, 36));
}

// A stopped run's summary says so and counts the files reported, and it is
// on the terminal before the run ends as the request asks; the progress
// line is gone by then. Without a terminal the stop writes nothing there.
TEST(TerminalProgressTest, StoppedRunSaysSoBeforeItEnds) {
  constexpr int kCode = 42;
  for (const TerminalFacts& facts : {kNoTerminal, kErrorOnTerminal}) {
    FakePlatform fake;
    AddMixedFolder(&fake);
    fake.terminal_facts = facts;
    fake.on_read_open = [&fake](const std::string& path) {
      fake.clock_us += 700000;
      if (path == "/cwd/p/2.nef") fake.RequestStop(kCode);
    };
    const Outcome outcome = RunMain(&fake, {"--jobs", "1", "/cwd/p/*.nef", "D700"});
    EXPECT_EQ("/cwd/p/1.nef D3->D700\n/cwd/p/2.nef Already D700\n", outcome.out);
    EXPECT_EQ(kCode, fake.ended_with);
    if (!facts.error_is_terminal) {
      EXPECT_EQ(std::vector<std::string>(), fake.terminal_log);
      continue;
    }
    EXPECT_EQ(std::vector<std::string>({"\rkestrino: 2 files done, 1 changed, 1.4 files/s", "\r",
                                        "kestrino: stopped after 2 files in 1.4 s\n"
                                        "  1 changed D3->D700\n"
                                        "  1 already D700\n"}),
              fake.terminal_log);
    EXPECT_EQ(fake.terminal_log.size(), fake.terminal_writes_when_ended);
  }
}

}  // namespace
}  // namespace kestrino
