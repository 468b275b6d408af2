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

  // Once Next returned false: empty at the end of the list, otherwise why
  // the search ended early.
  virtual std::string error() const { return std::string(); }
};

// Why a folder could not be searched or listed.
struct FolderError {
  // The path names no folder: nothing is there, or something that is not a
  // folder.
  bool missing = false;
  // The system's own words for the failure, such as "Permission denied";
  // empty when nothing failed.
  std::string reason;
  // The process or the system ran out of open files or memory: the folder
  // may be read once fewer files are open.
  bool short_of_resources = false;
};

// A folder found inside a listed folder.
struct FolderEntry {
  std::string name;  // its own name, as the file system holds it
  // It is a symbolic link, a junction or another reparse point that leads
  // to a folder, not a folder in its own right.
  bool link = false;
};

// One running listing of the folders inside one folder.
class FolderListing {
 public:
  FolderListing() = default;
  FolderListing(const FolderListing&) = delete;
  FolderListing& operator=(const FolderListing&) = delete;
  virtual ~FolderListing() = default;

  // Stores the next folder. False at the end of the listing and when it
  // ended early.
  virtual bool Next(FolderEntry* entry) = 0;

  // Once Next returned false: empty at the end of the listing, otherwise
  // why it ended early.
  virtual std::string error() const = 0;
};

// What one folder gave: its file search and its listing of folders, each as
// SearchFolder and ListFolders return them (null, or a search or listing to
// read, with the error).
struct FolderRead {
  bool searched = false;  // asked for, and then read
  std::unique_ptr<DirectorySearch> files;
  FolderError files_error;
  bool listed = false;  // asked for, and read unless the search failed
  std::unique_ptr<FolderListing> folders;
  FolderError folders_error;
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

  // Length of the path's root: what says where the path starts and names no
  // folder that could be matched. On POSIX its leading '/'s; on Windows a
  // drive ("C:", "C:\"), a share ("\\server\share\"), a lone leading
  // separator, or a "\\?\" or "\\.\" form with what it prefixes. 0 for a
  // relative path.
  virtual size_t RootLength(const std::string& path) = 0;

  // True for each character that separates the components of a path.
  virtual bool IsSeparator(char c) = 0;

  // The current directory followed by exactly one separator. False when the
  // current directory cannot be obtained.
  virtual bool CurrentDirectoryPrefix(std::string* prefix) = 0;

  // Starts listing the entries that match the pattern's last component in
  // the directory its directory part names. Null when the search cannot be
  // started or nothing matches.
  virtual std::unique_ptr<DirectorySearch> Search(const std::string& pattern) = 0;

  // What Search gives for folder + name_pattern, with the folder given apart,
  // so that its own name may hold any character, and with the reason when
  // it cannot be searched. REQUIRES: folder is empty (the current
  // directory) or ends in a separator or a root. Null with an empty
  // error->reason when nothing matches; null with the reason set when the
  // folder cannot be searched.
  virtual std::unique_ptr<DirectorySearch> SearchFolder(const std::string& folder,
                                                        const std::string& name_pattern,
                                                        FolderError* error) = 0;

  // Lists the folders inside the folder, links that lead to a folder among
  // them, never "." or "..": in ascending byte order of their names on
  // POSIX, in the system's own order on Windows. REQUIRES: folder as for
  // SearchFolder. A folder without folders gives null with an empty
  // error->reason or a listing that yields nothing (Windows cannot tell
  // before it reads on); null with the reason set when the folder cannot
  // be listed.
  virtual std::unique_ptr<FolderListing> ListFolders(const std::string& folder,
                                                     FolderError* error) = 0;

  // What SearchFolder(folder, name_pattern) gives when read->searched is
  // set, and then what ListFolders(folder) gives when read->listed is set,
  // unless the search could not be read (then read->listed is cleared: a
  // walk does not go into a folder whose files it could not search), with
  // as few requests as the platform allows: on POSIX one reading of the
  // folder serves both. The results are those of the two calls made one
  // after the other. Also in the middle of a walk, where a folder's search
  // ends early: its listing is then read to no use.
  virtual void ReadFolder(const std::string& folder, const std::string& name_pattern,
                          FolderRead* read);

  // This platform's implementation; lives for the whole process.
  static DirectoryApi* Default();
};

}  // namespace kestrino

#endif  // KESTRINO_PLATFORM_DIRECTORY_API_H_
