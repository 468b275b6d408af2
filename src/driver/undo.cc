#include "driver/undo.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "driver/run_history_list.h"
#include "driver/run_status.h"
#include "flight/times_recheck.h"
#include "journal/run_history.h"
#include "platform/name_output.h"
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
    // Only a write that did not happen may go otherwise on a later try.
    if (result != TakeBack::kNotWritten) ++decided_;
    if (result == TakeBack::kTakenBack || result == TakeBack::kAlreadyBack) {
      lines_->FileDone(path, report, outcome);
      return;
    }
    ++not_back_;
    status_->ClearProgressLine();
    // A program reading JSON lines hears of it too: a file gone as one that
    // cannot be opened, any other as a change not written.
    if (json_) {
      Report not_back;
      if (result == TakeBack::kGone) {
        not_back.facts().no_model = Report::NoModel::kCannotOpen;
        lines_->FileDone(path, not_back, FileOutcome::kModelNotFound);
      } else {
        not_back.facts().models_unknown = result != TakeBack::kNotWritten;
        if (result == TakeBack::kNotWritten) {
          not_back.facts().model_before = report.facts().model_before;
          not_back.facts().model_after = report.facts().model_before;
        }
        not_back.facts().refusal = result == TakeBack::kNotWritten
                                       ? report.facts().refusal
                                       : WriteRefusal::kChangedSinceRead;
        if (not_back.facts().refusal == WriteRefusal::kNone) {
          not_back.facts().refusal = WriteRefusal::kOther;
        }
        lines_->FileDone(path, not_back, FileOutcome::kNotWritten);
      }
    }
    // The report on standard output goes first, where both reach one place.
    std::fflush(stdout);
    std::fprintf(stderr, "kestrino: not taken back: '%s': %s\n",
                 NameOutput::ForErrors()->Shown(path).c_str(), TakeBackWhy(result));
  }

  // The reports' sink, which tells of times not kept.
  ReportSink* lines() const { return lines_; }
  int not_back() const { return not_back_; }
  // The files changed back that did not keep their times.
  int times_not_kept() const { return lines_->times_not_kept(); }
  // The changes whose outcome a later try cannot change.
  size_t decided() const { return decided_; }

 private:
  const TakeBackTask* const task_;
  PrintingSink text_;
  const bool json_;
  ReportSink* const lines_;
  RunStatus* status_ = nullptr;
  size_t handed_on_ = 0;
  int not_back_ = 0;
  size_t decided_ = 0;
};

// The state folder learns that the undo went through every change, in a
// journal of the undo's own that records no change where the undo's changes
// went elsewhere or nowhere.
bool RecordClosingInStateFolder(const Platform& platform, const JournalHeader& header,
                                uint64_t left, std::string* why) {
  JournalWriter closing(platform.journal, platform.directory, header);
  const bool closed = closing.Close(left, why);
  closing.Finish();
  return closed;
}

}  // namespace

void SayJournalNotCreated(const std::string& path, const std::string& why) {
  std::fprintf(stderr, "kestrino: cannot create the journal '%s': %s; nothing was changed\n",
               NameOutput::ForErrors()->Shown(path).c_str(), why.c_str());
}

int JournalOutcome(const JournalWriter& journal, int status) {
  std::string why;
  if (journal.Failed(&why)) {
    std::fprintf(stderr,
                 "kestrino: the journal '%s' could not be written: %s; no file was changed "
                 "after that\n",
                 NameOutput::ForErrors()->Shown(journal.path()).c_str(), why.c_str());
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
  bool finishing = false;
  if (journal_path != nullptr) {
    path = journal_path;
  } else {
    std::string folder;
    RunHistory history(platform.journal, platform.directory);
    size_t newest = 0;
    if (!platform.journal->StateFolder(&folder, &why) || !history.Load(folder, &why) ||
        !history.NewestOpenRun(&newest, &why)) {
      std::fprintf(stderr, "kestrino: nothing to take back: %s\n", why.c_str());
      return kNoJournalStatus;
    }
    path = history.entries()[newest].path;
    finishing = history.StateOf(newest) == RunState::kUnfinished;
  }
  std::string text;
  bool whole;
  if (!platform.journal->Read(path, kMaxJournalBytes, &text, &whole, &why)) {
    std::fprintf(stderr, "kestrino: cannot read the journal '%s': %s\n",
                 NameOutput::ForErrors()->Shown(path).c_str(), why.c_str());
    return kNoJournalStatus;
  }
  // Every line is checked before the first file is touched.
  Journal journal;
  size_t line = 0;
  if (!whole) {
    why = "larger than a journal can be";
  } else if (ParseJournal(text, platform.directory, &journal, &line, &why)) {
    line = 0;
  }
  if (!whole || line != 0) {
    std::fprintf(stderr, "kestrino: cannot take back '%s': line %zu: %s; no file was touched\n",
                 NameOutput::ForErrors()->Shown(path).c_str(),
                 line == 0 ? static_cast<size_t>(1) : line, why.c_str());
    return kNoJournalStatus;
  }
  text.clear();
  text.shrink_to_fit();
  if (journal_path == nullptr) {
    // A bare undo says which run it takes, before it touches any file.
    const std::string command = CommandText(journal.header.command);
    std::fprintf(stderr, "kestrino: %s the run of %s in %s: %s (%s change%s)\n",
                 finishing ? "finishing the undo of" : "taking back",
                 WhenText(journal.header.started).c_str(),
                 NameOutput::ForErrors()->Shown(journal.header.cwd).c_str(),
                 NameOutput::ForErrors()->Shown(command).c_str(),
                 Grouped(journal.changes.size()).c_str(), journal.changes.size() == 1 ? "" : "s");
  }
  if (journal.torn.bytes > 0) {
    // A line whose sync never finished: no change waited on it.
    std::fprintf(stderr,
                 "kestrino: the journal '%s' ends in %zu bytes cut off at line %zu, which never "
                 "reached the disk: no change they held was written; left alone\n",
                 NameOutput::ForErrors()->Shown(path).c_str(), journal.torn.bytes,
                 journal.torn.line);
  }
  // Newest first: where a run changed one file twice (under two names), each
  // change finds the file as the one after it left it.
  std::reverse(journal.changes.begin(), journal.changes.end());

  header.undo = true;
  std::string prefix;
  if (!platform.directory->CurrentDirectoryPrefix(&prefix)) prefix.clear();
  header.undoes = AbsoluteName(platform.directory, prefix, path);
  // The run is named by its identity, which no spelling of its path changes.
  header.undoes_run = journal.header.format == kJournalFormat ? journal.header.run
                                                              : BaseName(platform.directory, path);
  std::unique_ptr<JournalWriter> writer;
  if (own.kind != JournalChoice::Kind::kNone) {
    writer.reset(new JournalWriter(platform.journal, platform.directory, header));
    if (own.kind == JournalChoice::Kind::kNamed && !writer->CreateNamed(own.path, &why)) {
      SayJournalNotCreated(own.path, why);
      return kJournalFailedStatus;
    }
    if (jobs.jobs > 1) writer->SyncInBackground();
  }

  TakeBackTask task(platform, journal.changes, writer.get());
  TakeBackPrinter printer(&task, json_lines);
  RunStatus terminal_status(platform.terminal, platform.clock, &printer);
  printer.set_status(&terminal_status);
  ReportSink* const lines = printer.lines();
  TimesRecheck recheck(platform.patch, platform.clock,
                       [lines](const std::string& path, const std::string& kept) {
                         lines->SayTimesNotKept(path, kept);
                       });
  lines->set_times_recheck(&recheck);
  {
    FilesInFlight files(platform, jobs, stop, &terminal_status, &task);
    for (const ChangeRecord& change : journal.changes) {
      if (!files.Add(change.path)) break;
    }
  }
  terminal_status.ClearProgressLine();
  lines->FinishTimesRecheck();
  std::fflush(stdout);
  int status = printer.not_back() > 0         ? kNotAllBackStatus
               : printer.times_not_kept() > 0 ? kTimesNotKeptStatus
                                              : 0;
  // Gone through every change: the closing line says how many are left for
  // a later try. A stopped undo, or one whose journal failed, closes
  // nothing, and the next bare --undo comes back to the run.
  const bool failed = writer != nullptr && writer->Failed(&why);
  if (stop == 0 && !failed) {
    const uint64_t left = journal.changes.size() - printer.decided();
    bool recorded = true;
    if (writer != nullptr) recorded = writer->Close(left, &why);
    if (recorded && own.kind != JournalChoice::Kind::kDefault) {
      recorded = RecordClosingInStateFolder(platform, header, left, &why);
    }
    if (!recorded) {
      terminal_status.ClearProgressLine();
      std::fflush(stdout);
      std::fprintf(stderr,
                   "kestrino: could not record that this undo went through every change: %s; a "
                   "bare --undo will go through them again\n",
                   why.c_str());
    }
  }
  if (writer != nullptr) {
    writer->Finish();
    terminal_status.ClearProgressLine();
    status = JournalOutcome(*writer, status);
  }
  terminal_status.Finish(stop != 0);
  return status;
}

}  // namespace kestrino
