#include "driver/run_status.h"

#include <algorithm>

#include "driver/terminal_text.h"

namespace kestrino {
namespace {

// A run that is over within a second needs no progress line; one that goes
// on gets it redrawn often enough to look alive, seldom enough that drawing
// costs nothing next to the files.
constexpr int64_t kFirstDrawAfterUs = 1000000;
constexpr int64_t kRedrawEveryUs = 100000;
// Assumed when the terminal does not say how wide it is.
constexpr int kDefaultColumns = 80;

struct OutcomeWords {
  FileOutcome outcome;
  const char* words;
};

// The summary's lines, in this order.
constexpr OutcomeWords kOutcomeWords[] = {
    {FileOutcome::kD3ToD700, "changed D3->D700"},
    {FileOutcome::kD700ToD3, "changed D700->D3"},
    {FileOutcome::kAlreadyD3, "already D3"},
    {FileOutcome::kAlreadyD700, "already D700"},
    {FileOutcome::kOtherModel, "another camera's model"},
    {FileOutcome::kModelNotFound, "model not found"},
    {FileOutcome::kNotWritten, "change due, not written"},
};
static_assert(sizeof kOutcomeWords / sizeof kOutcomeWords[0] == kFileOutcomes,
              "every outcome has its line");

std::string FileCount(int64_t files) {
  return GroupedDigits(files) + (files == 1 ? " file" : " files");
}

// A count of tenths as "12.3".
std::string Tenths(int64_t tenths) {
  return GroupedDigits(tenths / 10) + "." + static_cast<char>('0' + tenths % 10);
}

std::string TwoDigits(int64_t number) {
  return std::string(1, static_cast<char>('0' + number / 10 % 10)) +
         static_cast<char>('0' + number % 10);
}

// "12.3 s" under a minute, "4 min 05 s" under an hour, "2 h 07 min" beyond.
std::string Duration(int64_t us) {
  if (us < 0) us = 0;
  const int64_t seconds = us / 1000000;
  if (seconds < 60) return Tenths(us / 100000) + " s";
  if (seconds < 3600)
    return std::to_string(seconds / 60) + " min " + TwoDigits(seconds % 60) + " s";
  return GroupedDigits(seconds / 3600) + " h " + TwoDigits(seconds / 60 % 60) + " min";
}

// "98 files/s", with a tenth below ten ("0.4 files/s", as on a slow share).
std::string Rate(int64_t files, int64_t us) {
  const int64_t tenths = us > 0 ? files * 10000000 / us : 0;
  if (tenths < 100) return Tenths(tenths) + " files/s";
  return GroupedDigits(tenths / 10) + " files/s";
}

}  // namespace

RunStatus::RunStatus(TerminalApi* terminal, ClockApi* clock, ReportSink* report, RunKind kind)
    : terminal_(terminal),
      clock_(clock),
      report_(report),
      kind_(kind),
      facts_(terminal->Facts()),
      shows_progress_(facts_.error_is_terminal && !facts_.output_is_same_terminal),
      start_us_(facts_.error_is_terminal ? clock->NowMicroseconds() : 0),
      next_draw_us_(start_us_ + kFirstDrawAfterUs) {}

RunStatus::~RunStatus() { WipeProgress(); }

void RunStatus::FileDone(const char* path, const Report& report, FileOutcome outcome) {
  // A line on standard error may follow the report's.
  if (!report.facts().times_not_kept.empty()) ClearProgressLine();
  report_->FileDone(path, report, outcome);
  ++files_;
  ++counts_[static_cast<int>(outcome)];
  const std::string& text = report.text();
  report_line_open_ = !kind_.lines_always_end && !text.empty() && text.back() != '\n';
  Tick();
}

void RunStatus::Walking(const std::string& folder) {
  if (!shows_progress_) return;
  folder_ = folder;
  Tick();
}

void RunStatus::Finish(bool stopped) {
  if (!facts_.error_is_terminal) return;
  const int64_t now = clock_->NowMicroseconds();
  WipeProgress();
  std::string summary = Summary(stopped, now);
  // The report's last line, on the same terminal, is ended first.
  if (facts_.output_is_same_terminal && report_line_open_) summary.insert(0, "\n");
  terminal_->WriteLines(summary);
}

int64_t RunStatus::Count(FileOutcome outcome) const { return counts_[static_cast<int>(outcome)]; }

void RunStatus::Tick() {
  if (!shows_progress_) return;
  const int64_t now = clock_->NowMicroseconds();
  if (now < next_draw_us_) return;
  next_draw_us_ = now + kRedrawEveryUs;
  DrawProgress(now);
}

void RunStatus::DrawProgress(int64_t now_us) {
  int columns = terminal_->Columns();
  if (columns <= 0) columns = kDefaultColumns;
  // The last column stays free: a character there wraps the line on some
  // terminals, and a wrapped line is no longer rewritten in place.
  const size_t room = static_cast<size_t>(columns - 1);
  const int64_t changed = Count(FileOutcome::kD3ToD700) + Count(FileOutcome::kD700ToD3);
  std::string line = "kestrino: " + FileCount(files_) + " done, " + GroupedDigits(changed) +
                     " changed, " + Rate(files_, now_us - start_us_);
  const std::string before_folder = ", in ";
  if (line.size() > room) {
    line.resize(room);
  } else if (!folder_.empty() && line.size() + before_folder.size() < room) {
    const std::string name =
        NameFittingColumns(folder_, static_cast<int>(room - line.size() - before_folder.size()));
    if (!name.empty()) line += before_folder + name;
  }
  terminal_->ReplaceLine(line);
  line_shown_ = true;
}

std::string RunStatus::Summary(bool stopped, int64_t now_us) const {
  std::string text = "kestrino: ";
  text += stopped ? "stopped after " + FileCount(files_) : FileCount(files_) + " examined";
  text += " in " + Duration(now_us - start_us_) + "\n";
  size_t widest = 0;
  for (const int64_t count : counts_) widest = std::max(widest, GroupedDigits(count).size());
  for (const OutcomeWords& line : kOutcomeWords) {
    const int64_t count = Count(line.outcome);
    if (count == 0) continue;
    const std::string digits = GroupedDigits(count);
    text += std::string(2 + widest - digits.size(), ' ') + digits + " " + line.words + "\n";
  }
  // The counts are those of the changes the run would have made.
  if (kind_.dry_run) text += "kestrino: a dry run: nothing was written\n";
  return text;
}

void RunStatus::WipeProgress() {
  if (!line_shown_) return;
  terminal_->ReplaceLine("");
  line_shown_ = false;
}

}  // namespace kestrino
