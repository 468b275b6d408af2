// DirectoryApi on the Windows directory search. The search itself decides
// what matches and in which order; names are handed on as it yields them.
// Paths and names are UTF-8 here and UTF-16 at the wide calls, so that every
// name the file system holds is found and named as it is.

#include <windows.h>

#include <cwchar>
#include <vector>

#include "platform/directory_api.h"
#include "platform/wide_path_win32.h"

namespace kestrino {
namespace {

class Win32DirectorySearch final : public DirectorySearch {
 public:
  // REQUIRES: handle is a search that has already filled first.
  Win32DirectorySearch(HANDLE handle, const WIN32_FIND_DATAW& first)
      : handle_(handle), data_(first) {}
  ~Win32DirectorySearch() override { FindClose(handle_); }

  bool Next(std::string* name) override {
    if (!have_data_) {
      if (!FindNextFileW(handle_, &data_)) return false;
    }
    have_data_ = false;
    *name = Utf8FromWide(data_.cFileName, wcslen(data_.cFileName));
    return true;
  }

 private:
  HANDLE handle_;
  WIN32_FIND_DATAW data_;
  bool have_data_ = true;  // data_ holds a match not yet handed out
};

class Win32DirectoryApi final : public DirectoryApi {
 public:
  size_t DirectoryPartLength(const std::string& pattern) override {
    // "photos\*.nef", "photos/*.nef" and "C:*.nef" all name a directory; the
    // search looks there, so the paths must too.
    const size_t split = pattern.find_last_of("\\/:");
    return split == std::string::npos ? 0 : split + 1;
  }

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
};

}  // namespace

DirectoryApi* DirectoryApi::Default() {
  static Win32DirectoryApi* api = new Win32DirectoryApi;
  return api;
}

}  // namespace kestrino
