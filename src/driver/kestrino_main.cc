#include "driver/kestrino_main.h"

#include <cstdio>
#include <cstring>

#include "driver/files_in_flight.h"
#include "driver/nef_name.h"
#include "driver/process_pattern.h"
#include "driver/run_status.h"
#include "swap/process_file.h"

namespace kestrino {
namespace {

constexpr char kUsage[] = "Kestrino filename [D3 | D700]\n";
constexpr char kOptions[] =
    "Options, before the file name:\n"
    "  -j N, --jobs N  work on up to N files at once (1 to 256). By default up to 16,\n"
    "                  once files are slow to reach (a network share); -j 1 takes\n"
    "                  them one at a time. The report is the same either way.\n"
    "Stopping a run (Ctrl-C) finishes every file in flight and reports it, in order.\n";
constexpr char kPatterns[] =
    "Patterns, in quotes: * and ? in file and folder names, ** for a folder and all below:\n"
    "  kestrino \"photos/*.nef\" D700\n"
    "  kestrino \"archive/2009-*/DSC_????.nef\"\n"
    "  kestrino \"archive/**/*.nef\" D3\n";
constexpr char kManualPointer[] = "See the manual page: man kestrino\n";

void PrintUsage() { std::printf("%s", kUsage); }

// The requests for help and version. None of them ends in ".nef", so no run
// that names a file ever meets them; every other argument keeps its meaning.
bool IsHelpRequest(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

// Files in flight by default: enough that a folder on a share, where each
// file waits for a dozen round trips, runs at the share's capacity rather
// than its latency; files run one at a time while they are done within a
// millisecond, as on a local disk, where threads would only cost.
constexpr JobCount kDefaultJobs = {16, 1000};
constexpr int kMaxJobs = 256;
constexpr char kJobsMessage[] = "kestrino: --jobs takes a whole number from 1 to 256\n";

// Open files left for what is not a file in flight (the standard streams,
// the folders a walk holds, what the C runtime opens): a dozen levels of
// folders, or half of a small limit.
constexpr int64_t kOpenFilesKept = 16;

// The most jobs that the process's limit on open files allows: each file in
// flight holds at most one file open at a time. 0: no limit is known.
int JobsTheLimitAllows(const Platform& platform) {
  const int64_t limit = platform.file->OpenFileLimit();
  if (limit < 0) return 0;
  const int64_t kept = limit / 2 < kOpenFilesKept ? limit / 2 : kOpenFilesKept;
  const int64_t allowed = limit - kept;
  if (allowed < 1) return 1;
  return allowed < kMaxJobs ? static_cast<int>(allowed) : kMaxJobs;
}

// Parses a job count: decimal digits only, 1 to kMaxJobs.
bool ParseJobs(const char* text, int* jobs) {
  if (text == nullptr || *text == '\0') return false;
  int value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + (*c - '0');
    if (value > kMaxJobs) return false;
  }
  if (value < 1) return false;
  *jobs = value;
  return true;
}

// Takes the options in front of the file name out of argv: "--jobs N",
// "--jobs=N", "-j N" and "-jN" (N in digits). Anything else ends the
// options, so that every file name the program took before keeps its
// meaning. Returns the index of the first argument after them, or 0 after
// an option whose number is missing or out of range.
int ParseOptions(int argc, char** argv, JobCount* jobs) {
  int i = 1;
  while (i < argc) {
    const char* arg = argv[i];
    const char* number;
    if (std::strcmp(arg, "--jobs") == 0 || std::strcmp(arg, "-j") == 0) {
      number = i + 1 < argc ? argv[i + 1] : nullptr;
      i += 2;
    } else if (std::strncmp(arg, "--jobs=", 7) == 0) {
      number = arg + 7;
      i += 1;
    } else if (std::strncmp(arg, "-j", 2) == 0 && arg[2] >= '0' && arg[2] <= '9' &&
               std::strspn(arg + 2, "0123456789") == std::strlen(arg + 2)) {
      number = arg + 2;
      i += 1;
    } else {
      break;
    }
    int count;
    if (!ParseJobs(number, &count)) return 0;
    // A count given is used from the first file on.
    *jobs = JobCount{count, 0};
  }
  return i;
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

}  // namespace

int KestrinoMain(int argc, char** argv) { return KestrinoMain(Platform::Default(), argc, argv); }

int KestrinoMain(const Platform& platform, int argc, char** argv) {
  if (argc == 2 && IsHelpRequest(argv[1])) {
    PrintUsage();
    std::printf("%s%s%s", kOptions, kPatterns, kManualPointer);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kestrino %s\n", KESTRINO_VERSION);
    return 0;
  }
  JobCount jobs = kDefaultJobs;
  const int first = ParseOptions(argc, argv, &jobs);
  if (first == 0) {
    std::fputs(kJobsMessage, stderr);
    PrintUsage();
    return -1;
  }
  // More jobs than the process may hold files open would only have them
  // wait for one another. A number the user gave is lowered with a word
  // on standard error; the default, silently.
  const int allowed = JobsTheLimitAllows(platform);
  if (allowed > 0 && jobs.jobs > allowed) {
    if (first > 1) {
      // The limit is below kMaxJobs + kOpenFilesKept here.
      std::fprintf(
          stderr,
          "kestrino: --jobs %d lowered to %d: this process may have only %d files open at once\n",
          jobs.jobs, allowed, static_cast<int>(platform.file->OpenFileLimit()));
    }
    jobs.jobs = allowed;
  }
  // From here on the arguments are those after the options, as if the
  // program had been called with them alone.
  argc -= first - 1;
  argv += first - 1;
  if (argc < 2 || argc > 3) {
    PrintUsage();
    return -1;
  }
  int status = 0;
  ModeFlags modeFlags = 0;
  if (argc == 2) {
    modeFlags = kD3ToD700 | kD700ToD3;
  } else if (EqualsIgnoringAsciiCase(argv[2], "D700")) {
    modeFlags = kD3ToD700;
  } else if (EqualsIgnoringAsciiCase(argv[2], "D3")) {
    modeFlags = kD700ToD3;
  } else {
    // The name is still examined: every file is reported, none changed.
    PrintUsage();
    status = -1;
  }

  const char* name = argv[1];
  if (!HasNefExtension(name)) return status - 1;

  // A request to stop (Ctrl-C, SIGTERM, SIGHUP, a closed output) is only
  // recorded while files are processed: the file in progress is finished
  // whole, its line printed, and no further one begun. Then the output is
  // flushed, so that it reports every change made, and the run ends as the
  // request would have ended it. Static: the platform's handler may write it
  // until Release().
  static StopRequest stop;
  stop = 0;
  platform.interrupts->Catch(&stop);
  bool all_listed = true;
  PrintingSink printer;
  if (std::strpbrk(name, "?*") != nullptr) {
    // A pattern may take minutes: the terminal shows how far it is, and
    // how it ended.
    RunStatus terminal_status(platform.terminal, &printer);
    WalkProgress walk_progress(&terminal_status);
    {
      FilesInFlight files(platform, modeFlags, jobs, stop, &terminal_status);
      all_listed = ProcessPattern(platform, name, &files, &walk_progress);
      // Every file started is finished and printed here, also after a stop.
    }
    // The summary follows the report where a terminal shows both, and
    // tells of a stop that a closed output requests at this flush.
    std::fflush(stdout);
    terminal_status.Finish(stop != 0);
  } else {
    FilesInFlight files(platform, modeFlags, jobs, stop, &printer);
    files.Add(name);
  }
  // Flushed while still catching: an output that was closed meanwhile
  // records its request here instead of ending the run half-way.
  std::fflush(stdout);
  platform.interrupts->Release();
  if (stop != 0) platform.interrupts->EndAsRequested(stop);
  // A walk that missed folders reports fewer files than the pattern names;
  // a usage failure says more and stays.
  if (!all_listed && status == 0) status = 1;
  return status;
}

}  // namespace kestrino
