// The terminal beside a run's report, over the fake platform's terminal and
// clock: when the progress line is drawn, what it says, that it is wiped, the
// summary's words and counts, and silence where standard error is no
// terminal.

#include "driver/run_status.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/fake_platform.h"

namespace kestrino {
namespace {

using test::FakePlatform;

// The run's clock starts here, so that every time the status works with is
// taken from the start.
constexpr int64_t kStartUs = 7000000;
constexpr TerminalFacts kNoTerminal = {false, false};
constexpr TerminalFacts kErrorOnTerminal = {true, false};
constexpr TerminalFacts kBothOnTerminal = {true, true};

// What the status hands on, as one text per report.
class RecordingSink final : public ReportSink {
 public:
  void FileDone(const char* path, const Report& report, FileOutcome outcome) override {
    received.push_back(std::string(path) + "|" + report.text() + "|" +
                       std::to_string(static_cast<int>(outcome)));
  }
  std::vector<std::string> received;
};

// The report text that ProcessFile gives each outcome.
const char* ReportText(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::kModelNotFound:
      return " Model not found.\n";
    case FileOutcome::kAlreadyD3:
      return " Already D3\n";
    case FileOutcome::kAlreadyD700:
      return " Already D700\n";
    case FileOutcome::kD3ToD700:
      return " D3->D700\n";
    case FileOutcome::kD700ToD3:
      return " D700->D3\n";
    case FileOutcome::kOtherModel:
    case FileOutcome::kNotWritten:
      break;
  }
  return " ";
}

class RunStatusTest : public ::testing::Test {
 protected:
  // A status over the fake terminal with these facts, started at kStartUs.
  void Start(TerminalFacts facts) {
    fake_.terminal_facts = facts;
    fake_.clock_us = kStartUs;
    status_.reset(new RunStatus(fake_.platform().terminal, fake_.platform().clock, &sink_));
  }

  // Hands on `count` files of the outcome, at the given time from the start.
  void Done(FileOutcome outcome, int64_t at_us, int count = 1) {
    fake_.clock_us = kStartUs + at_us;
    Report report;
    report.Print(ReportText(outcome));
    for (int i = 0; i < count; ++i) status_->FileDone("p.nef", report, outcome);
  }

  FakePlatform fake_;
  RecordingSink sink_;
  std::unique_ptr<RunStatus> status_;
};

TEST_F(RunStatusTest, HandsEveryReportOnUnchangedWhateverTheTerminal) {
  for (const TerminalFacts& facts : {kNoTerminal, kErrorOnTerminal, kBothOnTerminal}) {
    sink_.received.clear();
    Start(facts);
    Done(FileOutcome::kD3ToD700, 0);
    Done(FileOutcome::kOtherModel, 2000000);
    Done(FileOutcome::kModelNotFound, 4000000);
    status_->Finish(false);
    EXPECT_EQ(std::vector<std::string>(
                  {"p.nef| D3->D700\n|3", "p.nef| |5", "p.nef| Model not found.\n|0"}),
              sink_.received);
  }
}

// Where standard error is no terminal nothing is written, however long the
// run, whatever it walks, stopped or not; and the terminal is asked nothing
// beyond that once.
TEST_F(RunStatusTest, NoTerminalNothingWritten) {
  for (bool stopped : {false, true}) {
    Start(kNoTerminal);
    for (int64_t at = 0; at < 10000000; at += 50000) {
      Done(FileOutcome::kD3ToD700, at);
      status_->Walking("photos");
    }
    status_->Finish(stopped);
    status_.reset();
    EXPECT_EQ(std::vector<std::string>(), fake_.terminal_log);
    EXPECT_EQ(0, fake_.terminal_column_queries);
  }
}

// The line comes once the run has lasted a second, then at most every tenth
// of a second, however many files are done in between.
TEST_F(RunStatusTest, ProgressLineWaitsASecondThenComesAtMostTenTimesASecond) {
  struct Step {
    int64_t at_us;
    bool draws;
  };
  const Step steps[] = {
      {0, false},       {500000, false}, {999999, false},  {1000000, true},  {1000000, false},
      {1099999, false}, {1100000, true}, {1150000, false}, {1250000, true},  {1349999, false},
      {1350000, true},  {9000000, true}, {9000001, false}, {9099999, false}, {9100000, true},
  };
  Start(kErrorOnTerminal);
  size_t lines = 0;
  for (const Step& step : steps) {
    Done(FileOutcome::kD3ToD700, step.at_us, 3);
    const size_t drawn = fake_.terminal_log.size() - lines;
    EXPECT_EQ(step.draws ? 1u : 0u, drawn) << step.at_us;
    lines = fake_.terminal_log.size();
  }
  // The width is asked once per line drawn, never per file.
  EXPECT_EQ(6, fake_.terminal_column_queries);
  EXPECT_EQ(1, fake_.terminal_fact_queries);
}

// A folder entered also redraws the line when it is due, so that a walk
// through folders without files still shows where it is.
TEST_F(RunStatusTest, WalkingIntoAFolderRedrawsWhenDue) {
  Start(kErrorOnTerminal);
  Done(FileOutcome::kD3ToD700, 0);
  fake_.clock_us = kStartUs + 500000;
  status_->Walking("photos/2022");
  EXPECT_EQ(std::vector<std::string>(), fake_.terminal_log);
  fake_.clock_us = kStartUs + 2000000;
  status_->Walking("photos/2023");
  fake_.clock_us = kStartUs + 2050000;
  status_->Walking("photos/2024");
  EXPECT_EQ(
      std::vector<std::string>({"\rkestrino: 1 file done, 1 changed, 0.5 files/s, in photos/2023"}),
      fake_.terminal_log);
  Done(FileOutcome::kAlreadyD700, 2100000);
  EXPECT_EQ("\rkestrino: 2 files done, 1 changed, 0.9 files/s, in photos/2024",
            fake_.terminal_log.back());
}

struct LineCase {
  const char* name;
  int files;
  int changed;  // the first ones; the others were already in the asked form
  int64_t at_us;
  int columns;
  std::string folder;
  std::string line;
};

class ProgressLineTest : public RunStatusTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ProgressLineTest, SaysFilesChangedRateAndFolderWithinTheWidth) {
  const LineCase& c = GetParam();
  Start(kErrorOnTerminal);
  fake_.terminal_columns = c.columns;
  if (!c.folder.empty()) status_->Walking(c.folder);
  Done(FileOutcome::kD3ToD700, 0, c.changed);
  Done(FileOutcome::kAlreadyD700, 0, c.files - c.changed - 1);
  Done(FileOutcome::kAlreadyD700, c.at_us);
  ASSERT_EQ(1u, fake_.terminal_log.size());
  EXPECT_EQ("\r" + c.line, fake_.terminal_log[0]);
}

// "kestrino: 12 files done, 10 changed, 6.0 files/s" is 48 columns; the line
// keeps the terminal's last column free.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgressLineTest,
    ::testing::Values(
        LineCase{"Counts", 12, 10, 2000000, 80, "",
                 "kestrino: 12 files done, 10 changed, 6.0 files/s"},
        LineCase{"OneFile", 1, 0, 1000000, 80, "", "kestrino: 1 file done, 0 changed, 1.0 files/s"},
        LineCase{"SlowShare", 3, 2, 7500000, 80, "",
                 "kestrino: 3 files done, 2 changed, 0.4 files/s"},
        LineCase{"WholeFilesPerSecondFromTen", 12000, 11000, 2000000, 80, "",
                 "kestrino: 12,000 files done, 11,000 changed, 6,000 files/s"},
        LineCase{"Folder", 12, 10, 2000000, 80, "photos/2023",
                 "kestrino: 12 files done, 10 changed, 6.0 files/s, in photos/2023"},
        LineCase{"FolderFillsTheWidth", 12, 10, 2000000, 65, "photos/2023",
                 "kestrino: 12 files done, 10 changed, 6.0 files/s, in photos/2023"},
        LineCase{"FolderCutFromTheFront", 12, 10, 2000000, 64, "photos/2023",
                 "kestrino: 12 files done, 10 changed, 6.0 files/s, in ...os/2023"},
        LineCase{"NoRoomForTheFolder", 12, 10, 2000000, 56, "photos/2023",
                 "kestrino: 12 files done, 10 changed, 6.0 files/s"},
        LineCase{"CountsCut", 12, 10, 2000000, 20, "photos", "kestrino: 12 files "},
        LineCase{"WidthUnknown", 12, 10, 2000000, 0, std::string(100, 'x'),
                 "kestrino: 12 files done, 10 changed, 6.0 files/s, in ..." + std::string(23, 'x')},
        LineCase{"FolderInAnyScript", 12, 10, 2000000, 80, "\xE5\x86\x99\xE7\x9C\x9F/\x1B[2J",
                 "kestrino: 12 files done, 10 changed, 6.0 files/s, in "
                 "\xE5\x86\x99\xE7\x9C\x9F/?[2J"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return info.param.name; });

TEST_F(RunStatusTest, ProgressLineIsWipedBeforeTheSummary) {
  Start(kErrorOnTerminal);
  Done(FileOutcome::kD3ToD700, 1500000);
  status_->Finish(false);
  EXPECT_EQ(std::vector<std::string>({"\rkestrino: 1 file done, 1 changed, 0.6 files/s", "\r",
                                      "kestrino: 1 file examined in 1.5 s\n"
                                      "  1 changed D3->D700\n"}),
            fake_.terminal_log);
  status_.reset();
  EXPECT_EQ(3u, fake_.terminal_log.size());
}

TEST_F(RunStatusTest, ProgressLineIsWipedWhenTheStatusGoesWithoutSummary) {
  Start(kErrorOnTerminal);
  Done(FileOutcome::kD3ToD700, 1500000);
  status_.reset();
  EXPECT_EQ(std::vector<std::string>({"\rkestrino: 1 file done, 1 changed, 0.6 files/s", "\r"}),
            fake_.terminal_log);
}

// A report on the same terminal shows the progress itself: no line there,
// however long the run, only the summary.
TEST_F(RunStatusTest, OutputOnTheSameTerminalGetsNoProgressLine) {
  Start(kBothOnTerminal);
  for (int64_t at = 0; at < 5000000; at += 50000) Done(FileOutcome::kD3ToD700, at);
  status_->Walking("photos");
  status_->Finish(false);
  EXPECT_EQ(std::vector<std::string>({"kestrino: 100 files examined in 4.9 s\n"
                                      "  100 changed D3->D700\n"}),
            fake_.terminal_log);
}

// A report whose last line stays open (another camera's model, a change not
// written) is ended before the summary on the terminal it shares; the
// report itself stays as it is.
TEST_F(RunStatusTest, SummaryOnTheSameTerminalBeginsOnALineOfItsOwn) {
  struct Case {
    TerminalFacts facts;
    FileOutcome last;
    bool line_end_first;
  };
  const Case cases[] = {
      {kBothOnTerminal, FileOutcome::kOtherModel, true},
      {kBothOnTerminal, FileOutcome::kNotWritten, true},
      {kBothOnTerminal, FileOutcome::kAlreadyD3, false},
      {kErrorOnTerminal, FileOutcome::kOtherModel, false},
  };
  for (const Case& c : cases) {
    fake_.terminal_log.clear();
    Start(c.facts);
    Done(FileOutcome::kOtherModel, 0);
    Done(c.last, 0);
    status_->Finish(false);
    ASSERT_EQ(1u, fake_.terminal_log.size());
    EXPECT_EQ(c.line_end_first, fake_.terminal_log[0][0] == '\n') << static_cast<int>(c.last);
  }
}

struct SummaryCase {
  const char* name;
  std::vector<std::pair<FileOutcome, int>> files;
  int64_t took_us;
  bool stopped;
  std::string summary;
};

class SummaryTest : public RunStatusTest, public ::testing::WithParamInterface<SummaryCase> {};

TEST_P(SummaryTest, CountsEachOutcomeAndTheTimeTaken) {
  const SummaryCase& c = GetParam();
  Start(kErrorOnTerminal);
  for (const auto& files : c.files) Done(files.first, 0, files.second);
  fake_.clock_us = kStartUs + c.took_us;
  status_->Finish(c.stopped);
  EXPECT_EQ(std::vector<std::string>({c.summary}), fake_.terminal_log);
  for (const auto& files : c.files) {
    int expected = 0;
    for (const auto& same : c.files) {
      if (same.first == files.first) expected += same.second;
    }
    EXPECT_EQ(expected, status_->Count(files.first));
  }
}

// Outcomes come in the order of the summary's lines here only where a case
// says so: the lines keep their own order whatever the files' order.
INSTANTIATE_TEST_SUITE_P(
    Table, SummaryTest,
    ::testing::Values(
        SummaryCase{"Mixed",
                    {{FileOutcome::kAlreadyD700, 80},
                     {FileOutcome::kD3ToD700, 1000},
                     {FileOutcome::kOtherModel, 10},
                     {FileOutcome::kD700ToD3, 4},
                     {FileOutcome::kModelNotFound, 8},
                     {FileOutcome::kD3ToD700, 100},
                     {FileOutcome::kNotWritten, 2}},
                    12345678,
                    false,
                    "kestrino: 1,204 files examined in 12.3 s\n"
                    "  1,100 changed D3->D700\n"
                    "      4 changed D700->D3\n"
                    "     80 already D700\n"
                    "     10 another camera's model\n"
                    "      8 model not found\n"
                    "      2 change due, not written\n"},
        SummaryCase{"EveryOutcomeOnce",
                    {{FileOutcome::kNotWritten, 1},
                     {FileOutcome::kModelNotFound, 1},
                     {FileOutcome::kOtherModel, 1},
                     {FileOutcome::kAlreadyD700, 1},
                     {FileOutcome::kAlreadyD3, 1},
                     {FileOutcome::kD700ToD3, 1},
                     {FileOutcome::kD3ToD700, 1}},
                    99999,
                    false,
                    "kestrino: 7 files examined in 0.0 s\n"
                    "  1 changed D3->D700\n"
                    "  1 changed D700->D3\n"
                    "  1 already D3\n"
                    "  1 already D700\n"
                    "  1 another camera's model\n"
                    "  1 model not found\n"
                    "  1 change due, not written\n"},
        SummaryCase{"NothingMatched", {}, 3000, false, "kestrino: 0 files examined in 0.0 s\n"},
        SummaryCase{"OneFile",
                    {{FileOutcome::kAlreadyD3, 1}},
                    1000000,
                    false,
                    "kestrino: 1 file examined in 1.0 s\n"
                    "  1 already D3\n"},
        SummaryCase{"LastTenthOfAMinute",
                    {{FileOutcome::kAlreadyD3, 2}},
                    59999999,
                    false,
                    "kestrino: 2 files examined in 59.9 s\n"
                    "  2 already D3\n"},
        SummaryCase{"Minutes",
                    {{FileOutcome::kD700ToD3, 2}},
                    60000000,
                    false,
                    "kestrino: 2 files examined in 1 min 00 s\n"
                    "  2 changed D700->D3\n"},
        SummaryCase{"LastSecondOfAnHour",
                    {{FileOutcome::kD700ToD3, 2}},
                    3599999999,
                    false,
                    "kestrino: 2 files examined in 59 min 59 s\n"
                    "  2 changed D700->D3\n"},
        SummaryCase{"Hours",
                    {{FileOutcome::kD3ToD700, 12000}},
                    7625000000,
                    false,
                    "kestrino: 12,000 files examined in 2 h 07 min\n"
                    "  12,000 changed D3->D700\n"},
        SummaryCase{"Stopped",
                    {{FileOutcome::kD3ToD700, 500}, {FileOutcome::kAlreadyD700, 23}},
                    245000000,
                    true,
                    "kestrino: stopped after 523 files in 4 min 05 s\n"
                    "  500 changed D3->D700\n"
                    "   23 already D700\n"},
        SummaryCase{"StoppedAfterOneFile",
                    {{FileOutcome::kD3ToD700, 1}},
                    400000,
                    true,
                    "kestrino: stopped after 1 file in 0.4 s\n"
                    "  1 changed D3->D700\n"},
        SummaryCase{
            "StoppedBeforeAnyFile", {}, 0, true, "kestrino: stopped after 0 files in 0.0 s\n"}),
    [](const ::testing::TestParamInfo<SummaryCase>& info) { return info.param.name; });

}  // namespace
}  // namespace kestrino
