#include "driver/undo.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "driver/run_status.h"
#include "swap/take_back_file.h"

namespace kestrino {
namespace {

// Takes back the index-th recorded change.
class TakeBackTask final : public FileTask {
 public:
  TakeBackTask(const Platform& platform, const std::vector<ChangeRecord>& changes,
               ChangeRecorder* recorder)
      : platform_(platform), changes_(changes), recorder_(recorder), results_(changes.size()) {}

  FileOutcome Run(const std::string&, size_t index, Report* report, SameFileGate* gate,
                  std::unique_ptr<PendingChange>* pending) override {
    FileOutcome outcome;
    TakeBackFile(platform_, changes_[index], report, &outcome, &results_[index], gate, recorder_,
                 pending);
    return outcome;
  }

  // REQUIRES: the index-th file was handed on.
  TakeBack result(size_t index) const { return results_[index]; }

 private:
  const Platform platform_;
  const std::vector<ChangeRecord>& changes_;
  ChangeRecorder* const recorder_;
  // One per change, each written by the thread that takes it back and read
  // once its report was handed on.
  std::vector<TakeBack> results_;
};

// Prints each report in the usual form; a change not taken back, which has
// no report, gets its line on standard error instead.
class TakeBackPrinter final : public ReportSink {
 public:
  // Reports go to json_lines where it is given, else as the usual report.
  // REQUIRES: json_lines outlives this.
  TakeBackPrinter(const TakeBackTask* task, ReportSink* json_lines)
      : task_(task), json_(json_lines != nullptr), lines_(json_ ? json_lines : &text_) {}
  void set_status(RunStatus* status) { status_ = status; }

  void FileDone(const char* path, const Report& report, FileOutcome outcome) override {
    const TakeBack result = task_->result(handed_on_++);
    if (result == TakeBack::kTakenBack || result == TakeBack::kAlreadyBack) {
      lines_->FileDone(path, report, outcome);
      return;
    }
    ++not_back_;
    status_->ClearProgressLine();
    // A program reading JSON lines hears of it too, as a change not written.
    if (json_) {
      Report not_back;
      not_back.facts().refusal = result == TakeBack::kNotWritten ? report.facts().refusal
                                                                 : WriteRefusal::kChangedSinceRead;
      if (not_back.facts().refusal == WriteRefusal::kNone) {
        not_back.facts().refusal = WriteRefusal::kOther;
      }
      lines_->FileDone(path, not_back, FileOutcome::kNotWritten);
    }
    // The report on standard output goes first, where both reach one place.
    std::fflush(stdout);
    std::fprintf(stderr, "kestrino: not taken back: '%s': %s\n", path, TakeBackWhy(result));
  }

  int not_back() const { return not_back_; }

 private:
  const TakeBackTask* const task_;
  PrintingSink text_;
  const bool json_;
  ReportSink* const lines_;
  RunStatus* status_ = nullptr;
  size_t handed_on_ = 0;
  int not_back_ = 0;
};

}  // namespace

int JournalOutcome(const JournalWriter& journal, int status) {
  std::string why;
  if (journal.Failed(&why)) {
    std::fprintf(stderr,
                 "kestrino: the journal '%s' could not be written: %s; no file was changed "
                 "after that\n",
                 journal.path().c_str(), why.c_str());
    return kJournalFailedStatus;
  }
  if (journal.Unavailable(&why)) {
    std::fprintf(stderr, "kestrino: this run cannot be undone: %s\n", why.c_str());
  }
  return status;
}

int TakeBackRun(const Platform& platform, const char* journal_path, const JournalChoice& own,
                JournalHeader header, JobCount jobs, const StopRequest& stop,
                ReportSink* json_lines) {
  std::string path;
  std::string why;
  if (journal_path != nullptr) {
    path = journal_path;
  } else {
    std::string folder;
    if (!platform.journal->StateFolder(&folder, &why) ||
        !NewestRunToTakeBack(platform.journal, folder, &path, &why)) {
      std::fprintf(stderr, "kestrino: nothing to take back: %s\n", why.c_str());
      return kNoJournalStatus;
    }
  }
  std::string text;
  bool whole;
  if (!platform.journal->Read(path, kMaxJournalBytes, &text, &whole, &why)) {
    std::fprintf(stderr, "kestrino: cannot read the journal '%s': %s\n", path.c_str(), why.c_str());
    return kNoJournalStatus;
  }
  // Every line is checked before the first file is touched.
  Journal journal;
  size_t line = 0;
  if (!whole) {
    why = "larger than a journal can be";
  } else if (ParseJournal(text, &journal, &line, &why)) {
    line = 0;
  }
  if (!whole || line != 0) {
    std::fprintf(stderr, "kestrino: cannot take back '%s': line %zu: %s; no file was touched\n",
                 path.c_str(), line == 0 ? static_cast<size_t>(1) : line, why.c_str());
    return kNoJournalStatus;
  }
  text.clear();
  text.shrink_to_fit();
  if (journal.torn.bytes > 0) {
    // A line whose sync never finished: no change waited on it.
    std::fprintf(stderr,
                 "kestrino: the journal '%s' ends in %zu bytes cut off at line %zu, which never "
                 "reached the disk: no change they held was written; left alone\n",
                 path.c_str(), journal.torn.bytes, journal.torn.line);
  }
  // Newest first: where a run changed one file twice (under two names), each
  // change finds the file as the one after it left it.
  std::reverse(journal.changes.begin(), journal.changes.end());

  header.undo = true;
  std::string prefix;
  header.undoes = platform.directory->RootLength(path) == 0 &&
                          platform.directory->CurrentDirectoryPrefix(&prefix)
                      ? prefix + path
                      : path;
  std::unique_ptr<JournalWriter> writer;
  if (own.kind != JournalChoice::Kind::kNone) {
    writer.reset(new JournalWriter(platform.journal, platform.directory, header));
    if (own.kind == JournalChoice::Kind::kNamed && !writer->CreateNamed(own.path, &why)) {
      std::fprintf(stderr, "kestrino: cannot create the journal '%s': %s; nothing was changed\n",
                   own.path.c_str(), why.c_str());
      return kJournalFailedStatus;
    }
    if (jobs.jobs > 1) writer->SyncInBackground();
  }

  TakeBackTask task(platform, journal.changes, writer.get());
  TakeBackPrinter printer(&task, json_lines);
  RunStatus terminal_status(platform.terminal, platform.clock, &printer);
  printer.set_status(&terminal_status);
  {
    FilesInFlight files(platform, jobs, stop, &terminal_status, &task);
    for (const ChangeRecord& change : journal.changes) {
      if (!files.Add(change.path)) break;
    }
  }
  std::fflush(stdout);
  int status = printer.not_back() > 0 ? kNotAllBackStatus : 0;
  if (writer != nullptr) {
    writer->Finish();
    terminal_status.ClearProgressLine();
    status = JournalOutcome(*writer, status);
  }
  terminal_status.Finish(stop != 0);
  return status;
}

}  // namespace kestrino
