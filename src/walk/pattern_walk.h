#ifndef KESTRINO_WALK_PATTERN_WALK_H_
#define KESTRINO_WALK_PATTERN_WALK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/directory_api.h"
#include "walk/listings_ahead.h"

namespace kestrino {

// Hears what a walk meets besides files. Both calls come on the walk's own
// thread, in the walk's order; the defaults do nothing.
class WalkObserver {
 public:
  WalkObserver() = default;
  WalkObserver(const WalkObserver&) = delete;
  WalkObserver& operator=(const WalkObserver&) = delete;
  virtual ~WalkObserver() = default;

  // The walk has entered the folder: its matching files come next, then its
  // folders, each walked whole. The folder is named as the paths name it,
  // without the separator after it ("." for the current directory).
  virtual void EnteringFolder(const std::string& /*folder*/) {}

  // The folder, named as above, could not be searched or listed (or not to
  // its end) for the reason given; the walk goes on without what it holds.
  virtual void FolderNotListed(const std::string& /*folder*/, const std::string& /*reason*/) {}

  // A folder could not be searched or listed for want of open files or
  // memory, which files in flight may hold: waits until every file in
  // flight is done. The walk then tries the folder once more.
  virtual void WaitForFilesInFlight() {}
};

// The files that a pattern with wildcards in its folder names names, one at
// a time. The pattern is split at the platform's separators into its fixed
// part (everything before the first component that holds '*' or '?'), its
// folder components and its last component, the file pattern. Each folder
// component matches one folder name by the wildcard rules (ASCII letters in
// either case), following symbolic links to folders; a component that is
// "**" alone matches any number of folders, none included, and follows no
// link. In each folder the walk reaches, the files that the platform's
// search finds for the file pattern come first, in the search's order, then
// the folders, in the listing's order, each walked whole before the next.
// Every path is the pattern as typed, with each folder component replaced
// by the name it matched and each "**" by the folders walked, each followed
// by the separator typed after the component. A folder is entered at most
// once per path that names it, so no path is given twice, however many
// "**" the pattern holds.
//
// Memory: the listing of one folder per level of the walk, and the folders
// that `ahead` holds, no more.
class PatternWalk {
 public:
  // REQUIRES: NeedsWalk(directory, pattern); directory, observer (which may
  // be null) and ahead outlive the walk. With ahead, the folders the walk
  // reaches next are read ahead of it, through ahead's directory, which is
  // this one: the paths and what the observer hears stay the same.
  PatternWalk(DirectoryApi* directory, const std::string& pattern, WalkObserver* observer,
              ListingsAhead* ahead = nullptr);
  ~PatternWalk();
  PatternWalk(const PatternWalk&) = delete;
  PatternWalk& operator=(const PatternWalk&) = delete;

  // True when the pattern's directory part holds a wildcard after its root,
  // so that its matches need a walk rather than one search.
  static bool NeedsWalk(DirectoryApi* directory, const std::string& pattern);

  // Stores the next matching file's path: only matches whose own name ends
  // in ".nef" (in any ASCII case), as the pattern's last component must.
  // False once the walk is over.
  bool Next(std::string* path);

  // False once a folder that the walk reached could not be searched or
  // listed; a folder typed in the pattern's fixed part that is not there
  // counts as holding nothing.
  bool all_listed() const { return all_listed_; }

 private:
  struct Component;
  struct Child;
  struct Level;

  // The live positions reached from those given by one folder name, with
  // every "**" that may match nothing skipped; *separator gets what follows
  // the name in paths. Empty when the name leads nowhere.
  std::vector<uint32_t> Advance(const std::vector<uint32_t>& from, const FolderEntry& entry,
                                const std::string** separator) const;
  // Adds, for each live position at a "**", the one after it.
  void SkipEmptyAnyDepth(std::vector<uint32_t>* positions) const;
  // The current folder as the observer hears it.
  std::string FolderShown() const;
  // Tells the observer, unless the folder is simply not there where that is
  // no failure, and leaves the folder.
  void Failed(const FolderError& error);
  void LeaveFolder();
  // The current folder's file search and listing of folders: what was read
  // ahead for it, or read now.
  std::unique_ptr<DirectorySearch> SearchFiles(Level* level, FolderError* error);
  std::unique_ptr<FolderListing> ListFolders(Level* level, FolderError* error);
  // A folder that could not be read for want of open files or memory,
  // which the run's own files in flight and folders read ahead may hold (or
  // held when it was read ahead): waits until they let go, then calls
  // read_again, which reads it once more, while they hold nothing.
  template <typename ReadAgain>
  void ReadAgainAlone(const ReadAgain& read_again);
  // The next folder of the level's listing that the walk enters: read ahead
  // already, or read now. False at the listing's end.
  bool NextChild(Level* level, Child* child);
  bool ReadChild(Level* level, Child* child);
  // Tells ahead_ of the folders the walk reaches next, the deepest level's
  // first, while it wants more.
  void ReadAhead();

  DirectoryApi* const directory_;
  WalkObserver* const observer_;
  ListingsAhead* const ahead_;
  size_t root_length_ = 0;
  std::vector<Component> components_;  // the folder components
  std::string file_pattern_;
  // The current folder's path as files' paths begin; entries below it are
  // appended and taken off again.
  std::string path_;
  std::vector<Level> levels_;               // from the fixed part to the current folder
  std::unique_ptr<DirectorySearch> files_;  // the current folder's, while it runs
  std::string name_;
  bool all_listed_ = true;
};

}  // namespace kestrino

#endif  // KESTRINO_WALK_PATTERN_WALK_H_
