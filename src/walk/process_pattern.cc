#include "walk/process_pattern.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/name_output.h"
#include "swap/nef_name.h"

namespace kestrino {
namespace {

// A folder's line: "kestrino: cannot list folder 'FOLDER': REASON".
void PrintFolderNotListed(WalkObserver* next, const std::string& folder,
                          const std::string& reason) {
  // Told first, so that a progress line on the terminal makes way.
  if (next != nullptr) next->FolderNotListed(folder, reason);
  // The reports printed so far come first where both streams reach one
  // terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "kestrino: cannot list folder '%s': %s\n",
               NameOutput::ForErrors()->Shown(folder).c_str(), reason.c_str());
}

// Hands what the walk meets on through the files in flight, in match order
// among the reports, so that a folder's line on standard error and the
// folder the terminal names follow the files reported, not the walk, which
// runs ahead of them; names each folder that could not be read on standard
// error, where it stays out of the report.
class InOrder final : public WalkObserver {
 public:
  InOrder(FilesInFlight* files, WalkObserver* next) : files_(files), next_(next) {}

  void EnteringFolder(const std::string& folder) override {
    if (next_ == nullptr) return;
    WalkObserver* next = next_;
    files_->AddNote([next, folder] { next->EnteringFolder(folder); });
  }

  void FolderNotListed(const std::string& folder, const std::string& reason) override {
    WalkObserver* next = next_;
    files_->AddNote([next, folder, reason] { PrintFolderNotListed(next, folder, reason); });
  }

  // The files in flight may hold what the folder needs.
  void WaitForFilesInFlight() override { files_->WaitUntilNoneInFlight(); }

 private:
  FilesInFlight* const files_;
  WalkObserver* const next_;
};

// Folders read at once ahead of a walk, and how many are held: on a share,
// enough that a folder's listing is there before its turn comes, with files
// of about ten a folder in flight; few enough that memory stays flat.
constexpr int kListingThreads = 4;
constexpr size_t kListingsHeld = 16;

}  // namespace

void ProcessPattern(const char* pattern, ModeFlags modeFlags) {
  ProcessPattern(Platform::Default(), pattern, modeFlags);
}

void ProcessPattern(const Platform& platform, const char* pattern, ModeFlags modeFlags) {
  static StopRequest never{0};
  ProcessPattern(platform, pattern, modeFlags, never);
}

void ProcessPattern(const Platform& platform, const char* pattern, ModeFlags modeFlags,
                    const StopRequest& stop) {
  PrintingSink printer;
  FilesInFlight files(platform, modeFlags, JobCount{}, stop, &printer);
  ProcessPattern(platform, pattern, &files);
}

bool ProcessPattern(const Platform& platform, const char* pattern, FilesInFlight* files,
                    WalkObserver* observer) {
  if (PatternWalk::NeedsWalk(platform.directory, pattern)) {
    InOrder in_order(files, observer);
    // With one job, one thing at a time: no folder is read ahead either.
    const JobCount& jobs = files->jobs();
    std::unique_ptr<ListingsAhead> ahead;
    if (jobs.jobs > 1) {
      ListingsAheadPolicy policy;
      policy.threads = std::min(jobs.jobs, kListingThreads);
      policy.window = kListingsHeld;
      policy.alone_while_under_us = jobs.alone_while_under_us;
      ahead.reset(new ListingsAhead(platform.directory, platform.clock, policy, files->stop()));
    }
    PatternWalk walk(platform.directory, pattern, &in_order, ahead.get());
    std::string path;
    // Refused once a stop was requested: one load of a flag per file.
    while (walk.Next(&path)) {
      if (!files->Add(path)) break;
    }
    return walk.all_listed();
  }

  // The path grows as needed: no length of pattern, directory or name is cut.
  std::string path = pattern;
  size_t prefix = platform.directory->DirectoryPartLength(path);
  if (prefix == 0) {
    // Without a current directory the bare names still name the matches.
    if (!platform.directory->CurrentDirectoryPrefix(&path)) path.clear();
    prefix = path.size();
  }
  // One folder, the one the pattern names: nothing to tell an observer of
  // a walk through a tree.
  std::unique_ptr<DirectorySearch> search = platform.directory->Search(pattern);
  if (search == nullptr) return true;
  std::string name;
  while (search->Next(&name)) {
    // The Windows search also matches a file's 8.3 short name, whose ".NEF"
    // may stand for a longer extension ("DSC_0001.NEF_original" as
    // "DSC_00~1.NEF"): such a match names a file that the pattern does not.
    if (!HasNefExtension(name.c_str())) continue;
    path.resize(prefix);
    path += name;
    if (!files->Add(path)) break;
  }
  return true;
}

}  // namespace kestrino
