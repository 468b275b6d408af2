// DirectoryApi on POSIX. The platform has no wildcard search of its own, so
// this one matches names itself the way the native search does: '*' and '?'
// are the only wildcards, ASCII letters match in either case, and no locale
// takes part. Matches come in ascending byte order so that runs repeat.

#include <dirent.h>
#include <errno.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/directory_api.h"
#include "platform/wildcard_match.h"

namespace kestrino {
namespace {

class ListedSearch final : public DirectorySearch {
 public:
  explicit ListedSearch(std::vector<std::string> names) : names_(std::move(names)) {}
  bool Next(std::string* name) override {
    if (next_ >= names_.size()) return false;
    *name = names_[next_++];
    return true;
  }

 private:
  std::vector<std::string> names_;
  size_t next_ = 0;
};

class PosixDirectoryApi final : public DirectoryApi {
 public:
  size_t DirectoryPartLength(const std::string& pattern) override {
    const size_t slash = pattern.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
  }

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
    const std::string directory = split == 0 ? "." : pattern.substr(0, split);
    const std::string last = pattern.substr(split);
    // A wildcard in a directory component names no directory that can be
    // listed; the native search fails on it too.
    if (directory.find_first_of("*?") != std::string::npos) return nullptr;
    DIR* listing = opendir(directory.c_str());
    if (listing == nullptr) return nullptr;
    std::vector<std::string> names;
    while (const struct dirent* entry = readdir(listing)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (WildcardMatch(last, name)) names.push_back(name);
    }
    closedir(listing);
    if (names.empty()) return nullptr;
    std::sort(names.begin(), names.end());
    return std::unique_ptr<DirectorySearch>(new ListedSearch(std::move(names)));
  }
};

}  // namespace

DirectoryApi* DirectoryApi::Default() {
  static PosixDirectoryApi* api = new PosixDirectoryApi;
  return api;
}

}  // namespace kestrino
