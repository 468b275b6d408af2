#include "driver/process_pattern.h"

#include <cstdio>
#include <memory>
#include <string>

#include "driver/nef_name.h"
#include "platform/name_output.h"

namespace kestrino {
namespace {

// Names each folder that could not be read on standard error, where it
// stays out of the report, and passes everything on.
class FailurePrinter final : public WalkObserver {
 public:
  FailurePrinter(WalkObserver* next, FilesInFlight* files) : next_(next), files_(files) {}

  void EnteringFolder(const std::string& folder) override {
    if (next_ != nullptr) next_->EnteringFolder(folder);
  }

  void FolderNotListed(const std::string& folder, const std::string& reason) override {
    // Told first, so that a progress line on the terminal makes way.
    if (next_ != nullptr) next_->FolderNotListed(folder, reason);
    // The reports printed so far come first where both streams reach one
    // terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "kestrino: cannot list folder '%s': %s\n", folder.c_str(), reason.c_str());
  }

  // The files in flight may hold what the folder needs.
  bool WaitForFilesInFlight() override { return files_->WaitUntilNoneInFlight(); }

 private:
  WalkObserver* const next_;
  FilesInFlight* const files_;
};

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
    FailurePrinter printer(observer, files);
    PatternWalk walk(platform.directory, pattern, &printer);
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
