#ifndef KESTRINO_PLATFORM_DIRECTORY_API_H_
#define KESTRINO_PLATFORM_DIRECTORY_API_H_

#include <cstddef>
#include <memory>
#include <string>

namespace kestrino {

// One running wildcard search over one directory.
class DirectorySearch {
 public:
  DirectorySearch() = default;
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;
  virtual ~DirectorySearch() = default;

  // Stores the next match's own name (no directory part). False at the end
  // of the list and on any failure.
  virtual bool Next(std::string* name) = 0;
};

// The platform's directory search and its path conventions.
class DirectoryApi {
 public:
  DirectoryApi() = default;
  DirectoryApi(const DirectoryApi&) = delete;
  DirectoryApi& operator=(const DirectoryApi&) = delete;
  virtual ~DirectoryApi() = default;

  // Length of the pattern's directory part, its last separator included;
  // 0 when the pattern names no directory.
  virtual size_t DirectoryPartLength(const std::string& pattern) = 0;

  // The current directory followed by exactly one separator. False when the
  // current directory cannot be obtained.
  virtual bool CurrentDirectoryPrefix(std::string* prefix) = 0;

  // Starts listing the entries that match the pattern's last component in
  // the directory its directory part names. Null when the search cannot be
  // started or nothing matches.
  virtual std::unique_ptr<DirectorySearch> Search(const std::string& pattern) = 0;

  // This platform's implementation; lives for the whole process.
  static DirectoryApi* Default();
};

}  // namespace kestrino

#endif  // KESTRINO_PLATFORM_DIRECTORY_API_H_
