#include "driver/kestrino_main.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "driver/json_report.h"
#include "driver/options.h"
#include "driver/run_history_list.h"
#include "driver/run_status.h"
#include "driver/start_help.h"
#include "driver/undo.h"
#include "flight/files_in_flight.h"
#include "flight/times_recheck.h"
#include "journal/journal_format.h"
#include "journal/journal_writer.h"
#include "platform/name_output.h"
#include "swap/nef_name.h"
#include "swap/process_file.h"
#include "walk/process_pattern.h"

namespace kestrino {
namespace {

constexpr char kUsage[] = "Kestrino filename [D3 | D700]\n";
constexpr char kUndoUsage[] = "       Kestrino --undo [journal]\n";
constexpr char kAfterOptions[] =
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
    "next bare --undo, which takes back what is left.\n";
constexpr char kPatterns[] =
    "Patterns, in quotes: * and ? in file and folder names, ** for a folder and all below:\n"
    "  kestrino \"photos/*.nef\" D700\n"
    "  kestrino \"archive/2009-*/DSC_????.nef\"\n"
    "  kestrino \"archive/**/*.nef\" D3\n";
constexpr char kManualPointer[] = "See the manual page: man kestrino\n";

void PrintUsage() { std::printf("%s", kUsage); }

// Files in flight by default: files run one at a time while they are done
// within a millisecond, as on a local disk, where threads would only cost;
// once they are slower (a share, where each file waits for ten round
// trips), side by side, from 16 at once to as many as the share's pace
// rewards, up to kMaxJobs (ConcurrencyLimit).
constexpr JobCount kDefaultJobs = {kMaxJobs, 1000, true, 16};
constexpr char kDryUndoMessage[] =
    "kestrino: --undo takes a run back and cannot be tried first: nothing was changed\n";

// Open files left for what is not a file in flight (the standard streams,
// the folders a walk holds, what the C runtime opens): a dozen levels of
// folders, or half of a small limit.
constexpr int64_t kOpenFilesKept = 16;

// The files the process's limit on open files allows the run to hold open
// at once beside its folders and streams; 0: no limit is known.
int OpenFilesTheLimitAllows(const Platform& platform) {
  const int64_t limit = platform.file->OpenFileLimit();
  if (limit < 0) return 0;
  const int64_t kept = limit / 2 < kOpenFilesKept ? limit / 2 : kOpenFilesKept;
  const int64_t allowed = limit - kept;
  if (allowed < 1) return 1;
  return allowed < INT32_MAX ? static_cast<int>(allowed) : INT32_MAX;
}

// The most jobs that the process's limit on open files allows: each file in
// flight holds at most one file open at a time. 0: no limit is known.
int JobsTheLimitAllows(const Platform& platform) {
  const int allowed = OpenFilesTheLimitAllows(platform);
  return allowed < kMaxJobs ? allowed : kMaxJobs;
}

// Hands each file to ProcessFile with the run's journal, and a dry run's
// ledger.
class RecordedRun final : public FileTask {
 public:
  RecordedRun(const Platform& platform, ModeFlags modeFlags, DryRunLedger* ledger,
              ChangeRecorder* recorder)
      : platform_(platform), mode_flags_(modeFlags), ledger_(ledger), recorder_(recorder) {}
  FileOutcome Run(const std::string& path, size_t, Report* report, SameFileGate* gate,
                  std::unique_ptr<PendingChange>* pending) override {
    return ProcessFile(platform_, path.c_str(), mode_flags_, report, gate, ledger_, recorder_,
                       pending);
  }

 private:
  const Platform platform_;
  const ModeFlags mode_flags_;
  DryRunLedger* const ledger_;
  ChangeRecorder* const recorder_;
};

// The journal's first line for a run with these arguments.
JournalHeader HeaderFor(const Platform& platform, int argc, char** argv) {
  JournalHeader header;
  header.version = KESTRINO_VERSION;
  header.started_us = platform.journal->NowUtcMicroseconds();
  if (platform.directory->CurrentDirectoryPrefix(&header.cwd) &&
      header.cwd.size() > platform.directory->RootLength(header.cwd)) {
    header.cwd.pop_back();
  }
  for (int i = 0; i < argc; ++i) header.command.push_back(argv[i]);
  return header;
}

// Tells the terminal's status which folder the walk is in, and clears its
// progress line for a message about a folder that could not be read.
class WalkProgress final : public WalkObserver {
 public:
  explicit WalkProgress(RunStatus* status) : status_(status) {}
  void EnteringFolder(const std::string& folder) override { status_->Walking(folder); }
  void FolderNotListed(const std::string&, const std::string&) override {
    status_->ClearProgressLine();
  }

 private:
  RunStatus* const status_;
};

int Run(const Platform& platform, int argc, char** argv);

}  // namespace

int KestrinoMain(int argc, char** argv) { return KestrinoMain(Platform::Default(), argc, argv); }

int KestrinoMain(const Platform& platform, int argc, char** argv) {
  const int status = Run(platform, argc, argv);
  // A console that closes with the program would take the report with it.
  if (WaitsBeforeClosing(platform.terminal->Console())) {
    std::fflush(stdout);
    platform.terminal->WaitForEnter(kCloseWaitPrompt);
  }
  return status;
}

namespace {

// Reads the options in front of the name into *options and, where they
// allow it, the jobs the open-file limit allows. False where an option's
// argument was refused: the message and the usage are printed then.
bool ReadOptions(const Platform& platform, int argc, char** argv, Options* options, int* first) {
  options->jobs = kDefaultJobs;
  const char* message = nullptr;
  *first = ParseOptions(argc, argv, options, &message);
  if (*first == 0) {
    std::fputs(message, stderr);
    PrintUsage();
    return false;
  }
  // More jobs than the process may hold files open would only have them
  // wait for one another. A number the user gave is lowered with a word
  // on standard error; the default, silently.
  const int allowed = JobsTheLimitAllows(platform);
  options->jobs.open_files = OpenFilesTheLimitAllows(platform);
  if (allowed > 0 && options->jobs.jobs > allowed) {
    if (options->jobs_given && !options->help && !options->version && !options->history) {
      // The limit is below kMaxJobs + kOpenFilesKept here.
      std::fprintf(
          stderr,
          "kestrino: --jobs %d lowered to %d: this process may have only %d files open at once\n",
          options->jobs.jobs, allowed, static_cast<int>(platform.file->OpenFileLimit()));
    }
    options->jobs.jobs = allowed;
  }
  return true;
}

// --help, --version and --history, which change nothing.
int AnswerQuestion(const Platform& platform, const Options& options) {
  if (options.help) {
    PrintUsage();
    std::printf("%s%s%s%s", OptionsHelp().c_str(), kAfterOptions, kPatterns, kManualPointer);
    return 0;
  }
  if (options.version) {
    std::printf("kestrino %s\n", KESTRINO_VERSION);
    return 0;
  }
  return ListRunHistory(platform);
}

// --undo [JOURNAL]: args are those after it.
int TakeBack(const Platform& platform, const Options& options, int argc, char** argv,
             const JournalHeader& header) {
  if (argc > 1) {
    PrintUsage();
    std::printf("%s", kUndoUsage);
    return -1;
  }
  // An undo writes what its journal says: a dry run of one is not offered,
  // and asking for it changes nothing.
  if (options.dry_run) {
    std::fputs(kDryUndoMessage, stderr);
    return -1;
  }
  JsonSink json;
  static StopRequest undo_stop;
  undo_stop = 0;
  platform.interrupts->Catch(&undo_stop);
  const int status = TakeBackRun(platform, argc > 0 ? argv[0] : nullptr, options.journal, header,
                                 options.jobs, undo_stop, options.json ? &json : nullptr);
  std::fflush(stdout);
  platform.interrupts->Release();
  if (undo_stop != 0) platform.interrupts->EndAsRequested(undo_stop);
  return status;
}

// The name and the mode word, argv[1] and argv[2], as a run without
// options takes them. False where the run ends here, with *status.
bool ReadNameAndMode(const Platform& platform, const Options& options, int argc, char** argv,
                     ModeFlags* modeFlags, int* status) {
  // With --json, standard output holds the JSON lines alone: the usage line
  // goes to standard error with the messages.
  auto usage = [&] {
    if (options.json) {
      std::fputs(kUsage, stderr);
    } else {
      PrintUsage();
    }
    // The usage line stands before the hint where both reach one terminal.
    std::fflush(stdout);
    std::string hint = ExpandedPatternHint(platform.directory, argc, argv);
    if (!hint.empty()) {
      // One line, its names shown as the terminal may show them.
      hint.pop_back();
      std::fputs((NameOutput::ForErrors()->Shown(hint) + "\n").c_str(), stderr);
    }
  };
  *status = 0;
  *modeFlags = 0;
  if (argc < 2 || argc > 3) {
    usage();
    *status = -1;
    return false;
  }
  if (argc == 2) {
    *modeFlags = kD3ToD700 | kD700ToD3;
  } else if (EqualsIgnoringAsciiCase(argv[2], "D700")) {
    *modeFlags = kD3ToD700;
  } else if (EqualsIgnoringAsciiCase(argv[2], "D3")) {
    *modeFlags = kD700ToD3;
  } else {
    // The name is still examined: every file is reported, none changed.
    usage();
    *status = -1;
  }
  if (options.dry_run) *modeFlags |= kDryRun;
  if (HasNefExtension(argv[1])) return true;
  *status -= 1;
  return false;
}

// Each change is recorded before it is written. A journal the user named
// must be there before any file changes; the default one is made at the
// first change. A run that can change nothing (a dry run, no direction)
// records nothing. False where the named journal cannot be made.
bool OpenJournal(const Platform& platform, const Options& options, ModeFlags modeFlags,
                 const JournalHeader& header, std::unique_ptr<JournalWriter>* journal) {
  if ((modeFlags & (kD3ToD700 | kD700ToD3)) == 0 || options.dry_run ||
      options.journal.kind == JournalChoice::Kind::kNone) {
    return true;
  }
  journal->reset(new JournalWriter(platform.journal, platform.directory, header));
  std::string why;
  if (options.journal.kind == JournalChoice::Kind::kNamed &&
      !(*journal)->CreateNamed(options.journal.path, &why)) {
    SayJournalNotCreated(options.journal.path, why);
    return false;
  }
  // Files taken one at a time read on while their changes wait for the
  // sync; with one job, each change waits for its own.
  if (options.jobs.jobs > 1) (*journal)->SyncInBackground();
  return true;
}

// Runs the files of the name, a pattern's or one, through files in flight
// to sink, and ends the journal. Returns the status that results from
// status; *all_listed is false where a walk missed folders.
int RunFiles(const Platform& platform, const Options& options, const char* name, FileTask* task,
             ReportSink* sink, JournalWriter* journal, const StopRequest& stop, int status,
             bool* all_listed) {
  *all_listed = true;
  const bool pattern = std::strpbrk(name, "?*") != nullptr;
  if (!pattern && !options.dry_run) {
    {
      FilesInFlight files(platform, options.jobs, stop, sink, task);
      files.Add(name);
    }
    sink->FinishTimesRecheck();
    if (journal == nullptr) return status;
    std::fflush(stdout);
    journal->Finish();
    return JournalOutcome(*journal, status);
  }
  // A pattern may take minutes: the terminal shows how far it is, and how
  // it ended; a dry run's summary says that nothing was written.
  RunKind kind;
  kind.dry_run = options.dry_run;
  kind.lines_always_end = options.json;
  RunStatus terminal_status(platform.terminal, platform.clock, sink, kind);
  WalkProgress walk_progress(&terminal_status);
  {
    FilesInFlight files(platform, options.jobs, stop, &terminal_status, task);
    if (pattern) {
      *all_listed = ProcessPattern(platform, name, &files, &walk_progress);
    } else {
      files.Add(name);
    }
    // Every file started is finished and printed here, also after a stop.
  }
  terminal_status.ClearProgressLine();
  sink->FinishTimesRecheck();
  // The summary follows the report where a terminal shows both, and tells
  // of a stop that a closed output requests at this flush.
  std::fflush(stdout);
  if (journal != nullptr) {
    journal->Finish();
    terminal_status.ClearProgressLine();
    status = JournalOutcome(*journal, status);
  }
  terminal_status.Finish(stop != 0);
  return status;
}

// A run without --undo: argv[1] is the name, as if the program had been
// called with the arguments after the options alone.
int ChangeFiles(const Platform& platform, const Options& options, int argc, char** argv,
                const JournalHeader& header) {
  ModeFlags modeFlags;
  int status;
  if (!ReadNameAndMode(platform, options, argc, argv, &modeFlags, &status)) return status;
  std::unique_ptr<JournalWriter> journal;
  if (!OpenJournal(platform, options, modeFlags, header, &journal)) return kJournalFailedStatus;
  // A later name of a file in a dry run reads as the real run would have
  // left it.
  DryRunLedger ledger;
  RecordedRun recorded(platform, modeFlags, options.dry_run ? &ledger : nullptr, journal.get());
  PrintingSink printer;
  JsonSink json;
  ReportSink* const sink = options.json ? static_cast<ReportSink*>(&json) : &printer;
  TimesRecheck recheck(platform.patch, platform.clock,
                       [sink](const std::string& path, const std::string& kept) {
                         sink->SayTimesNotKept(path, kept);
                       });
  sink->set_times_recheck(&recheck);
  // A request to stop (Ctrl-C, SIGTERM, SIGHUP, a closed output) is only
  // recorded while files are processed: the file in progress is finished
  // whole, its line printed, and no further one begun. Then the output is
  // flushed, so that it reports every change made, and the run ends as the
  // request would have ended it. Static: the platform's handler may write it
  // until Release().
  static StopRequest stop;
  stop = 0;
  platform.interrupts->Catch(&stop);
  bool all_listed;
  status = RunFiles(platform, options, argv[1], &recorded, sink, journal.get(), stop, status,
                    &all_listed);
  // Flushed while still catching: an output that was closed meanwhile
  // records its request here instead of ending the run half-way.
  std::fflush(stdout);
  platform.interrupts->Release();
  if (stop != 0) platform.interrupts->EndAsRequested(stop);
  // A walk that missed folders reports fewer files than the pattern names;
  // a usage failure says more and stays. So does each, over files that did
  // not keep their times.
  if (!all_listed && status == 0) status = 1;
  if (sink->times_not_kept() > 0 && status == 0) status = kTimesNotKeptStatus;
  return status;
}

// The command's story: read the options; answer a question; take a run
// back; or run the files.
int Run(const Platform& platform, int argc, char** argv) {
  Options options;
  int first;
  if (!ReadOptions(platform, argc, argv, &options, &first)) return -1;
  if (options.help || options.version || options.history) {
    return AnswerQuestion(platform, options);
  }
  const JournalHeader header = HeaderFor(platform, argc, argv);
  if (options.undo) return TakeBack(platform, options, argc - first, argv + first, header);
  return ChangeFiles(platform, options, argc - (first - 1), argv + (first - 1), header);
}

}  // namespace
}  // namespace kestrino
