#include "driver/process_pattern.h"

#include <memory>
#include <string>

#include "driver/nef_name.h"

namespace kestrino {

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

void ProcessPattern(const Platform& platform, const char* pattern, FilesInFlight* files) {
  // The path grows as needed: no length of pattern, directory or name is cut.
  std::string path = pattern;
  size_t prefix = platform.directory->DirectoryPartLength(path);
  if (prefix == 0) {
    // Without a current directory the bare names still name the matches.
    if (!platform.directory->CurrentDirectoryPrefix(&path)) path.clear();
    prefix = path.size();
  }
  std::unique_ptr<DirectorySearch> search = platform.directory->Search(pattern);
  if (search == nullptr) return;
  std::string name;
  while (search->Next(&name)) {
    // The Windows search also matches a file's 8.3 short name, whose ".NEF"
    // may stand for a longer extension ("DSC_0001.NEF_original" as
    // "DSC_00~1.NEF"): such a match names a file that the pattern does not.
    if (!HasNefExtension(name.c_str())) continue;
    path.resize(prefix);
    path += name;
    // Refused once a stop was requested: one load of a flag per file.
    if (!files->Add(path)) return;
  }
}

}  // namespace kestrino
