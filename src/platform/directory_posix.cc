// DirectoryApi on POSIX. The platform has no wildcard search of its own, so
// this one matches names itself the way the native search does: '*' and '?'
// are the only wildcards, ASCII letters match in either case, and no locale
// takes part. Matches and folders come in ascending byte order so that runs
// repeat; each listing reads its folder whole, so no listing keeps a
// directory stream open while the caller works.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/directory_api.h"
#include "platform/wildcard_match.h"

namespace kestrino {
namespace {

class ListedSearch final : public DirectorySearch {
 public:
  ListedSearch(std::vector<std::string> names, std::string error)
      : names_(std::move(names)), error_(std::move(error)) {}
  bool Next(std::string* name) override {
    if (next_ >= names_.size()) return false;
    *name = names_[next_++];
    return true;
  }
  std::string error() const override { return next_ >= names_.size() ? error_ : std::string(); }

 private:
  std::vector<std::string> names_;
  std::string error_;  // why reading the folder stopped early
  size_t next_ = 0;
};

class ListedFolders final : public FolderListing {
 public:
  ListedFolders(std::vector<FolderEntry> entries, std::string error)
      : entries_(std::move(entries)), error_(std::move(error)) {}
  bool Next(FolderEntry* entry) override {
    if (next_ >= entries_.size()) return false;
    *entry = entries_[next_++];
    return true;
  }
  std::string error() const override { return next_ >= entries_.size() ? error_ : std::string(); }

 private:
  std::vector<FolderEntry> entries_;
  std::string error_;
  size_t next_ = 0;
};

// An open directory stream, closed when it goes.
class OpenFolder {
 public:
  // REQUIRES: folder is empty (the current directory) or names a folder.
  OpenFolder(const std::string& folder, FolderError* error)
      : stream_(opendir(folder.empty() ? "." : folder.c_str())) {
    if (stream_ == nullptr) {
      const int failure = errno;
      error->missing = failure == ENOENT || failure == ENOTDIR;
      error->reason = std::strerror(failure);
      error->short_of_resources = failure == EMFILE || failure == ENFILE || failure == ENOMEM;
    }
  }
  ~OpenFolder() {
    if (stream_ != nullptr) closedir(stream_);
  }
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  bool is_open() const { return stream_ != nullptr; }
  int descriptor() const { return dirfd(stream_); }

  // Stores the next entry other than "." and "..". False at the end, and
  // with *error set when reading failed first.
  bool Next(const struct dirent** entry, std::string* error) {
    for (;;) {
      // readdir tells its end from its failure only through errno.
      errno = 0;
      *entry = readdir(stream_);
      if (*entry == nullptr) {
        if (errno != 0) *error = std::strerror(errno);
        return false;
      }
      const char* name = (*entry)->d_name;
      if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) return true;
    }
  }

 private:
  DIR* stream_;
};

// Whether the entry is a folder, or a link that leads to one. The entry's
// own type answers for nearly every entry; the file's status is asked for
// only where it does not (a link, or a file system that gives no types).
bool FolderKind(int folder_descriptor, const struct dirent& entry, bool* link) {
  unsigned char type = entry.d_type;
  struct stat status;
  if (type == DT_UNKNOWN) {
    if (fstatat(folder_descriptor, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (S_ISDIR(status.st_mode)) type = DT_DIR;
    if (S_ISLNK(status.st_mode)) type = DT_LNK;
  }
  *link = type == DT_LNK;
  if (type == DT_DIR) return true;
  if (type != DT_LNK) return false;
  // A link that leads nowhere, or to anything but a folder, is no folder.
  return fstatat(folder_descriptor, entry.d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
}

class PosixDirectoryApi final : public DirectoryApi {
 public:
  size_t DirectoryPartLength(const std::string& pattern) override {
    const size_t slash = pattern.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
  }

  size_t RootLength(const std::string& path) override {
    size_t length = 0;
    while (length < path.size() && path[length] == '/') ++length;
    return length;
  }

  bool IsSeparator(char c) override { return c == '/'; }

  bool CurrentDirectoryPrefix(std::string* prefix) override {
    std::vector<char> buffer(256);
    while (getcwd(buffer.data(), buffer.size()) == nullptr) {
      if (errno != ERANGE) return false;
      buffer.resize(buffer.size() * 2);
    }
    *prefix = buffer.data();
    if (prefix->empty() || prefix->back() != '/') prefix->push_back('/');
    return true;
  }

  std::unique_ptr<DirectorySearch> Search(const std::string& pattern) override {
    const size_t split = DirectoryPartLength(pattern);
    const std::string directory = pattern.substr(0, split);
    // A wildcard in a directory component names no directory that can be
    // listed; the native search fails on it too.
    if (directory.find_first_of("*?") != std::string::npos) return nullptr;
    FolderError error;
    return SearchFolder(directory, pattern.substr(split), &error);
  }

  std::unique_ptr<DirectorySearch> SearchFolder(const std::string& folder,
                                                const std::string& name_pattern,
                                                FolderError* error) override {
    OpenFolder listing(folder, error);
    if (!listing.is_open()) return nullptr;
    std::vector<std::string> names;
    std::string stopped;
    const struct dirent* entry;
    while (listing.Next(&entry, &stopped)) {
      if (WildcardMatch(name_pattern, entry->d_name)) names.push_back(entry->d_name);
    }
    // What was read before a failure is still handed out, ahead of it.
    if (names.empty() && stopped.empty()) return nullptr;
    std::sort(names.begin(), names.end());
    return std::unique_ptr<DirectorySearch>(new ListedSearch(std::move(names), stopped));
  }

  std::unique_ptr<FolderListing> ListFolders(const std::string& folder,
                                             FolderError* error) override {
    OpenFolder listing(folder, error);
    if (!listing.is_open()) return nullptr;
    std::vector<FolderEntry> folders;
    std::string stopped;
    const struct dirent* entry;
    while (listing.Next(&entry, &stopped)) {
      FolderEntry found;
      if (!FolderKind(listing.descriptor(), *entry, &found.link)) continue;
      found.name = entry->d_name;
      folders.push_back(std::move(found));
    }
    if (folders.empty() && stopped.empty()) return nullptr;
    std::sort(folders.begin(), folders.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return std::unique_ptr<FolderListing>(new ListedFolders(std::move(folders), stopped));
  }

  // One opening and one reading of the folder for both: on a share, each
  // opening, reading to the end and closing of a folder is a round trip.
  void ReadFolder(const std::string& folder, const std::string& name_pattern,
                  FolderRead* read) override {
    if (!read->searched && !read->listed) return;
    FolderError error;
    OpenFolder listing(folder, &error);
    if (!listing.is_open()) {
      if (read->searched) {
        read->files_error = error;
        read->listed = false;
      } else {
        read->folders_error = error;
      }
      return;
    }
    std::vector<std::string> names;
    std::vector<FolderEntry> folders;
    std::string stopped;
    const struct dirent* entry;
    while (listing.Next(&entry, &stopped)) {
      if (read->searched && WildcardMatch(name_pattern, entry->d_name)) {
        names.push_back(entry->d_name);
      }
      FolderEntry found;
      if (read->listed && FolderKind(listing.descriptor(), *entry, &found.link)) {
        found.name = entry->d_name;
        folders.push_back(std::move(found));
      }
    }
    if (read->searched && (!names.empty() || !stopped.empty())) {
      std::sort(names.begin(), names.end());
      read->files.reset(new ListedSearch(std::move(names), stopped));
    }
    if (read->listed && (!folders.empty() || !stopped.empty())) {
      std::sort(folders.begin(), folders.end(),
                [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
      read->folders.reset(new ListedFolders(std::move(folders), stopped));
    }
  }
};

}  // namespace

DirectoryApi* DirectoryApi::Default() {
  static PosixDirectoryApi* api = new PosixDirectoryApi;
  return api;
}

}  // namespace kestrino
