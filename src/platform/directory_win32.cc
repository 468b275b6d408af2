// DirectoryApi on the Windows directory search. The search itself decides
// what matches a file pattern and in which order; names are handed on as it
// yields them. Folder listings ask for every entry and hand on the folders
// among them with their long names only, so that whoever matches folder
// names never sees an 8.3 short name. Paths and names are UTF-8 here and
// UTF-16 at the wide calls, so that every name the file system holds is
// found and named as it is.

#include <windows.h>

#include <cwchar>
#include <vector>

#include "platform/directory_api.h"
#include "platform/wide_path_win32.h"

namespace kestrino {
namespace {

bool IsSeparatorChar(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The end of the component that starts at `from`, with the separators after
// it.
size_t PastComponent(const std::string& path, size_t from) {
  while (from < path.size() && !IsSeparatorChar(path[from])) ++from;
  while (from < path.size() && IsSeparatorChar(path[from])) ++from;
  return from;
}

// The system's words for an error code, without the line end and the full
// stop that its messages end in, so that they read like the other
// platforms' words.
std::string ErrorText(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason;
  if (length > 0 && text != nullptr) reason = Utf8FromWide(text, length);
  if (text != nullptr) LocalFree(text);
  while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n' ||
                             reason.back() == ' ' || reason.back() == '.')) {
    reason.pop_back();
  }
  if (reason.empty()) reason = "error " + std::to_string(code);
  return reason;
}

// Fills the error for a search that could not start; leaves it empty when
// nothing failed: the folder is there and holds no match.
void FailedToStart(DWORD code, FolderError* error) {
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_NO_MORE_FILES) return;
  // No folder of that name can be there: nothing is, a file is, or the name
  // is one no folder can have.
  error->missing =
      code == ERROR_PATH_NOT_FOUND || code == ERROR_DIRECTORY || code == ERROR_INVALID_NAME;
  error->reason = ErrorText(code);
  error->short_of_resources = code == ERROR_TOO_MANY_OPEN_FILES ||
                              code == ERROR_NOT_ENOUGH_MEMORY || code == ERROR_OUTOFMEMORY ||
                              code == ERROR_NO_SYSTEM_RESOURCES;
}

// Why FindNextFileW returned false: empty at the end of the list.
std::string FailureAfterNext() {
  const DWORD code = GetLastError();
  return code == ERROR_NO_MORE_FILES ? std::string() : ErrorText(code);
}

class Win32DirectorySearch final : public DirectorySearch {
 public:
  // REQUIRES: handle is a search that has already filled first.
  Win32DirectorySearch(HANDLE handle, const WIN32_FIND_DATAW& first)
      : handle_(handle), data_(first) {}
  ~Win32DirectorySearch() override { FindClose(handle_); }

  bool Next(std::string* name) override {
    if (!have_data_) {
      if (!FindNextFileW(handle_, &data_)) {
        error_ = FailureAfterNext();
        return false;
      }
    }
    have_data_ = false;
    *name = Utf8FromWide(data_.cFileName, wcslen(data_.cFileName));
    return true;
  }

  std::string error() const override { return error_; }

 private:
  HANDLE handle_;
  WIN32_FIND_DATAW data_;
  bool have_data_ = true;  // data_ holds a match not yet handed out
  std::string error_;
};

class Win32FolderListing final : public FolderListing {
 public:
  // REQUIRES: handle is a search that has already filled first.
  Win32FolderListing(HANDLE handle, const WIN32_FIND_DATAW& first)
      : handle_(handle), data_(first) {}
  ~Win32FolderListing() override { FindClose(handle_); }

  bool Next(FolderEntry* entry) override {
    for (;;) {
      if (!have_data_) {
        if (!FindNextFileW(handle_, &data_)) {
          error_ = FailureAfterNext();
          return false;
        }
      }
      have_data_ = false;
      if ((data_.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
      if (wcscmp(data_.cFileName, L".") == 0 || wcscmp(data_.cFileName, L"..") == 0) continue;
      entry->name = Utf8FromWide(data_.cFileName, wcslen(data_.cFileName));
      // Symbolic links, junctions and mount points stand for another name
      // (their tags say so); other reparse points, such as a cloud
      // service's folders, are the folder itself. A tag of 0 is one the
      // system did not give: taken as a link, which is never walked into
      // unasked.
      const DWORD tag = data_.dwReserved0;
      entry->link = (data_.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                    (tag == 0 || IsReparseTagNameSurrogate(tag));
      return true;
    }
  }

  std::string error() const override { return error_; }

 private:
  HANDLE handle_;
  WIN32_FIND_DATAW data_;
  bool have_data_ = true;
  std::string error_;
};

class Win32DirectoryApi final : public DirectoryApi {
 public:
  size_t DirectoryPartLength(const std::string& pattern) override {
    // "photos\*.nef", "photos/*.nef" and "C:*.nef" all name a directory; the
    // search looks there, so the paths must too.
    const size_t split = pattern.find_last_of("\\/:");
    return split == std::string::npos ? 0 : split + 1;
  }

  size_t RootLength(const std::string& path) override {
    // "C:" and "C:\": a drive's current directory, or its root.
    if (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':') {
      return path.size() > 2 && IsSeparatorChar(path[2]) ? 3 : 2;
    }
    if (path.size() >= 4 && path[0] == '\\' && path[1] == '?' && path[2] == '?' &&
        path[3] == '\\') {
      return 4 + DeviceRootLength(path.substr(4));
    }
    if (path.size() < 2 || !IsSeparatorChar(path[0])) return 0;
    if (!IsSeparatorChar(path[1])) return 1;  // the current drive's root
    // "\\?\" and "\\.\" forms: a drive, "UNC\server\share\", or a volume.
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && IsSeparatorChar(path[3])) {
      return 4 + DeviceRootLength(path.substr(4));
    }
    // "\\server\share\".
    return PastComponent(path, PastComponent(path, 2));
  }

  bool IsSeparator(char c) override { return IsSeparatorChar(c); }

  bool CurrentDirectoryPrefix(std::string* prefix) override {
    // The needed size, terminator included, is asked for first; the
    // directory may change between the calls, so ask again until it fits.
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    for (int attempt = 0; attempt < 8 && size != 0; ++attempt) {
      std::vector<wchar_t> buffer(size);
      const DWORD length = GetCurrentDirectoryW(size, buffer.data());
      if (length == 0) return false;
      if (length < size) {
        *prefix = Utf8FromWide(buffer.data(), length);
        if (prefix->empty() || prefix->back() != '\\') prefix->push_back('\\');
        return true;
      }
      size = length;
    }
    return false;
  }

  std::unique_ptr<DirectorySearch> Search(const std::string& pattern) override {
    WIN32_FIND_DATAW data;
    const HANDLE handle = FindFirstFileW(WidePathForCall(pattern).c_str(), &data);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    return std::unique_ptr<DirectorySearch>(new Win32DirectorySearch(handle, data));
  }

  std::unique_ptr<DirectorySearch> SearchFolder(const std::string& folder,
                                                const std::string& name_pattern,
                                                FolderError* error) override {
    WIN32_FIND_DATAW data;
    const HANDLE handle = FindFirstFileW(WidePathForCall(folder + name_pattern).c_str(), &data);
    if (handle == INVALID_HANDLE_VALUE) {
      FailedToStart(GetLastError(), error);
      return nullptr;
    }
    return std::unique_ptr<DirectorySearch>(new Win32DirectorySearch(handle, data));
  }

  std::unique_ptr<FolderListing> ListFolders(const std::string& folder,
                                             FolderError* error) override {
    WIN32_FIND_DATAW data;
    const std::wstring path = WidePathForCall(folder + "*");
    // Long names only (no 8.3 name is looked up), and the entries fetched in
    // large batches: fewer round trips on a share. Systems before Windows 7
    // refuse both; they get the plain search.
    HANDLE handle = FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                     nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER) {
      handle = FindFirstFileW(path.c_str(), &data);
    }
    if (handle == INVALID_HANDLE_VALUE) {
      FailedToStart(GetLastError(), error);
      return nullptr;
    }
    return std::unique_ptr<FolderListing>(new Win32FolderListing(handle, data));
  }

 private:
  // The part after a "\\?\" or "\\.\" prefix that names no folder: a drive
  // ("C:\"), "UNC\server\share\", or a volume ("Volume{...}\").
  static size_t DeviceRootLength(const std::string& rest) {
    if (rest.size() >= 2 && IsAsciiLetter(rest[0]) && rest[1] == ':') {
      return rest.size() > 2 && IsSeparatorChar(rest[2]) ? 3 : 2;
    }
    if (rest.size() >= 4 && (rest[0] == 'U' || rest[0] == 'u') &&
        (rest[1] == 'N' || rest[1] == 'n') && (rest[2] == 'C' || rest[2] == 'c') &&
        IsSeparatorChar(rest[3])) {
      return PastComponent(rest, PastComponent(rest, 4));
    }
    return PastComponent(rest, 0);
  }
};

}  // namespace

DirectoryApi* DirectoryApi::Default() {
  static Win32DirectoryApi* api = new Win32DirectoryApi;
  return api;
}

}  // namespace kestrino
