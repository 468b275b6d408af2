#include "walk/pattern_walk.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "platform/wildcard_match.h"
#include "swap/nef_name.h"

namespace kestrino {

struct PatternWalk::Component {
  // "**" alone matches any number of folders; anything else one name.
  bool any_depth = false;
  std::string pattern;
  std::string separator;  // as typed after the component
};

// One folder on the way from the fixed part to the current folder. The walk
// is a matcher over the folder components that runs down the tree: a
// position is the index of the component that the next folder name has to
// match, components_.size() the file pattern's turn. A folder holds every
// position its path can have reached, so that a folder that several ways of
// matching reach (as "a/**/x/**/*.nef" reaches "a/x/x") is entered once.
// A folder of a listing that leads on.
struct PatternWalk::Child {
  FolderEntry entry;
  std::vector<uint32_t> positions;
  const std::string* separator = nullptr;
  uint32_t index = 0;     // its place in the listing
  bool expected = false;  // ahead_ was told of it
};

struct PatternWalk::Level {
  size_t length = 0;                // of path_ while this is the current folder
  std::vector<uint32_t> positions;  // ascending, never empty
  bool typed = false;               // the pattern's fixed part
  bool through_link = false;        // its name was a link to a folder
  bool entered = false;
  std::vector<uint32_t> order;             // its place in the walk
  std::unique_ptr<FolderRead> read;        // what was read ahead for it
  std::unique_ptr<FolderListing> folders;  // once its files were handed out
  bool listing_ended = false;              // folders->Next returned false
  uint32_t entries_read = 0;
  std::deque<Child> read_on;  // taken from folders ahead of the walk, in order
};

PatternWalk::PatternWalk(DirectoryApi* directory, const std::string& pattern,
                         WalkObserver* observer, ListingsAhead* ahead)
    : directory_(directory), observer_(observer), ahead_(ahead) {
  const size_t end = directory_->DirectoryPartLength(pattern);
  root_length_ = std::min(directory_->RootLength(pattern), end);
  file_pattern_ = pattern.substr(end);
  size_t fixed_end = root_length_;
  size_t at = root_length_;
  while (at < end) {
    size_t name_end = at;
    while (name_end < end && !directory_->IsSeparator(pattern[name_end])) ++name_end;
    size_t next = name_end;
    while (next < end && directory_->IsSeparator(pattern[next])) ++next;
    Component component;
    component.pattern = pattern.substr(at, name_end - at);
    component.separator = pattern.substr(name_end, next - name_end);
    component.any_depth = component.pattern == "**";
    at = next;
    if (components_.empty() && component.pattern.find_first_of("*?") == std::string::npos) {
      fixed_end = next;
      continue;
    }
    // "**/**" matches the folders that one "**" matches: one position
    // fewer for every folder to carry.
    if (component.any_depth && !components_.empty() && components_.back().any_depth) continue;
    components_.push_back(std::move(component));
  }
  path_ = pattern.substr(0, fixed_end);
  Level start;
  start.length = path_.size();
  start.positions.push_back(0);
  SkipEmptyAnyDepth(&start.positions);
  start.typed = true;
  levels_.push_back(std::move(start));
}

PatternWalk::~PatternWalk() = default;

bool PatternWalk::NeedsWalk(DirectoryApi* directory, const std::string& pattern) {
  const size_t end = directory->DirectoryPartLength(pattern);
  const size_t root = std::min(directory->RootLength(pattern), end);
  const size_t wildcard = pattern.find_first_of("*?", root);
  return wildcard != std::string::npos && wildcard < end;
}

bool PatternWalk::Next(std::string* path) {
  for (;;) {
    if (files_ != nullptr) {
      while (files_->Next(&name_)) {
        // As for a pattern without folder wildcards: a match through an 8.3
        // short name alone is no match.
        if (!HasNefExtension(name_.c_str())) continue;
        *path = path_ + name_;
        return true;
      }
      FolderError error;
      error.reason = files_->error();
      files_.reset();
      if (!error.reason.empty()) {
        Failed(error);
        continue;
      }
    }
    if (levels_.empty()) return false;
    Level& level = levels_.back();
    if (!level.entered) {
      level.entered = true;
      if (ahead_ != nullptr) {
        level.read = ahead_->Take(path_);
        ReadAhead();
      }
      if (observer_ != nullptr) observer_->EnteringFolder(FolderShown());
      if (level.positions.back() == components_.size()) {
        FolderError error;
        files_ = SearchFiles(&level, &error);
        if (error.short_of_resources) {
          ReadAgainAlone([&] {
            error = FolderError();
            files_ = directory_->SearchFolder(path_, file_pattern_, &error);
          });
        }
        if (!error.reason.empty()) {
          Failed(error);
          continue;
        }
        if (files_ != nullptr) continue;
      }
    }
    if (level.folders == nullptr) {
      if (level.positions.front() == components_.size()) {
        LeaveFolder();
        continue;
      }
      FolderError error;
      level.folders = ListFolders(&level, &error);
      if (level.folders == nullptr && error.short_of_resources) {
        ReadAgainAlone([&] {
          error = FolderError();
          level.folders = directory_->ListFolders(path_, &error);
        });
      }
      if (level.folders == nullptr) {
        if (error.reason.empty()) {
          LeaveFolder();
        } else {
          Failed(error);
        }
        continue;
      }
      ReadAhead();
    }
    Child child;
    if (!NextChild(&level, &child)) {
      FolderError error;
      error.reason = level.folders->error();
      if (error.reason.empty()) {
        LeaveFolder();
      } else {
        Failed(error);
      }
      continue;
    }
    path_ += child.entry.name;
    path_ += *child.separator;
    Level below;
    below.length = path_.size();
    below.positions = std::move(child.positions);
    below.through_link = child.entry.link;
    below.order = level.order;
    below.order.push_back(child.index);
    levels_.push_back(std::move(below));
  }
}

template <typename ReadAgain>
void PatternWalk::ReadAgainAlone(const ReadAgain& read_again) {
  if (observer_ != nullptr) observer_->WaitForFilesInFlight();
  if (ahead_ != nullptr) ahead_->Pause();
  read_again();
  if (ahead_ != nullptr) ahead_->Resume();
}

std::unique_ptr<DirectorySearch> PatternWalk::SearchFiles(Level* level, FolderError* error) {
  if (level->read != nullptr && level->read->searched) {
    *error = level->read->files_error;
    return std::move(level->read->files);
  }
  if (ahead_ != nullptr) return ahead_->SearchFolder(path_, file_pattern_, error);
  return directory_->SearchFolder(path_, file_pattern_, error);
}

std::unique_ptr<FolderListing> PatternWalk::ListFolders(Level* level, FolderError* error) {
  std::unique_ptr<FolderRead> read = std::move(level->read);
  if (read != nullptr && read->listed) {
    *error = read->folders_error;
    return std::move(read->folders);
  }
  if (ahead_ != nullptr) return ahead_->ListFolders(path_, error);
  return directory_->ListFolders(path_, error);
}

bool PatternWalk::NextChild(Level* level, Child* child) {
  if (level->read_on.empty()) return ReadChild(level, child);
  *child = std::move(level->read_on.front());
  level->read_on.pop_front();
  return true;
}

bool PatternWalk::ReadChild(Level* level, Child* child) {
  // A listing that ended is not asked again: the Windows search would
  // forget why it ended.
  while (!level->listing_ended) {
    if (!level->folders->Next(&child->entry)) {
      level->listing_ended = true;
      return false;
    }
    child->index = level->entries_read++;
    child->separator = nullptr;
    child->positions = Advance(level->positions, child->entry, &child->separator);
    if (!child->positions.empty()) return true;
  }
  return false;
}

void PatternWalk::ReadAhead() {
  if (ahead_ == nullptr) return;
  // Depth first, as the walk goes: the deepest level's folders come before
  // those after its own folder in its parent's listing.
  for (size_t i = levels_.size(); i-- > 0;) {
    Level& level = levels_[i];
    if (level.folders == nullptr) continue;
    size_t next = 0;
    for (;;) {
      if (!ahead_->WantsMore()) return;
      if (next == level.read_on.size()) {
        Child child;
        if (!ReadChild(&level, &child)) break;
        level.read_on.push_back(std::move(child));
      }
      Child& child = level.read_on[next++];
      if (child.expected) continue;
      child.expected = true;
      std::vector<uint32_t> order = level.order;
      order.push_back(child.index);
      ahead_->Expect(std::move(order),
                     path_.substr(0, level.length) + child.entry.name + *child.separator,
                     child.positions.back() == components_.size(), file_pattern_,
                     child.positions.front() < components_.size());
    }
  }
}

std::vector<uint32_t> PatternWalk::Advance(const std::vector<uint32_t>& from,
                                           const FolderEntry& entry,
                                           const std::string** separator) const {
  std::vector<uint32_t> positions;
  for (const uint32_t position : from) {
    if (position == components_.size()) continue;
    const Component& component = components_[position];
    if (component.any_depth) {
      // A link may lead back up the tree; "**" would follow it forever.
      if (entry.link) continue;
      positions.push_back(position);
    } else {
      if (!WildcardMatch(component.pattern, entry.name)) continue;
      positions.push_back(position + 1);
    }
    // The leftmost component that takes the name decides; the separators
    // differ only where the pattern mixes them.
    if (*separator == nullptr) *separator = &component.separator;
  }
  SkipEmptyAnyDepth(&positions);
  return positions;
}

void PatternWalk::SkipEmptyAnyDepth(std::vector<uint32_t>* positions) const {
  for (size_t i = 0; i < positions->size(); ++i) {
    const uint32_t position = (*positions)[i];
    if (position < components_.size() && components_[position].any_depth) {
      positions->push_back(position + 1);
    }
  }
  std::sort(positions->begin(), positions->end());
  positions->erase(std::unique(positions->begin(), positions->end()), positions->end());
}

std::string PatternWalk::FolderShown() const {
  size_t length = path_.size();
  while (length > root_length_ && directory_->IsSeparator(path_[length - 1])) --length;
  return length == 0 ? std::string(".") : path_.substr(0, length);
}

void PatternWalk::Failed(const FolderError& error) {
  const Level& level = levels_.back();
  // A folder typed in the fixed part that is not there holds nothing, as in
  // a pattern without folder wildcards; nor does a link that leads nowhere.
  // A folder that a listing showed and that is gone now was taken away
  // while the walk went on: its files were missed.
  if (!(error.missing && (level.typed || level.through_link))) {
    all_listed_ = false;
    if (observer_ != nullptr) observer_->FolderNotListed(FolderShown(), error.reason);
  }
  LeaveFolder();
}

void PatternWalk::LeaveFolder() {
  files_.reset();
  levels_.pop_back();
  if (!levels_.empty()) path_.resize(levels_.back().length);
}

}  // namespace kestrino
