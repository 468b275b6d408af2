// JournalApi on Windows: %LOCALAPPDATA%\Kestrino, files made with
// CREATE_NEW and written at their end, so that each batch of records is one
// WriteFile, put on the disk with FlushFileBuffers. Paths go to the wide
// calls, beyond 260 characters too.

#include <windows.h>

#include <vector>

#include "platform/journal_api.h"
#include "platform/wide_path_win32.h"

namespace kestrino {
namespace {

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

class Win32JournalFile final : public JournalFile {
 public:
  explicit Win32JournalFile(HANDLE handle) : handle_(handle) {}
  ~Win32JournalFile() override { CloseHandle(handle_); }

  bool Append(const std::string& bytes, std::string* why) override {
    DWORD written = 0;
    const BOOL ok =
        WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    if (ok && written == bytes.size()) return true;
    const DWORD failure = ok ? ERROR_DISK_FULL : GetLastError();
    if (written > 0) {
      // A short write (a full disk) left part of a line: it is taken away,
      // so that a reader never meets half a record.
      LARGE_INTEGER size;
      if (GetFileSizeEx(handle_, &size)) {
        FILE_END_OF_FILE_INFO end;
        end.EndOfFile.QuadPart = size.QuadPart - written;
        SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end, sizeof end);
      }
    }
    *why = ErrorText(failure);
    return false;
  }

  bool Sync(std::string* why) override {
    if (FlushFileBuffers(handle_)) return true;
    *why = ErrorText(GetLastError());
    return false;
  }

 private:
  const HANDLE handle_;
};

class Win32JournalApi final : public JournalApi {
 public:
  bool StateFolder(std::string* folder, std::string* why) override {
    const DWORD size = GetEnvironmentVariableW(L"LOCALAPPDATA", nullptr, 0);
    if (size == 0) {
      *why = "LOCALAPPDATA is not set";
      return false;
    }
    std::vector<wchar_t> buffer(size);
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", buffer.data(), size);
    if (length == 0 || length >= size) {
      *why = "LOCALAPPDATA cannot be read";
      return false;
    }
    std::string base = Utf8FromWide(buffer.data(), length);
    while (!base.empty() && (base.back() == '\\' || base.back() == '/')) base.pop_back();
    // A profile that is not there is not this program's to make.
    const DWORD attributes = GetFileAttributesW(WidePathForCall(base).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      *why = "the folder '" + base + "' (LOCALAPPDATA) does not exist";
      return false;
    }
    *folder = base + "\\Kestrino";
    return true;
  }

  bool MakeFolder(const std::string& folder, std::string* why) override {
    // Each missing folder from the top down; the drive or share in front
    // is never made.
    for (size_t at = 1; at <= folder.size(); ++at) {
      if (at < folder.size() && folder[at] != '\\' && folder[at] != '/') continue;
      const std::string part = folder.substr(0, at);
      if (part.empty() || part.back() == ':' || part.back() == '\\') continue;
      if (CreateDirectoryW(WidePathForCall(part).c_str(), nullptr)) continue;
      const DWORD failure = GetLastError();
      if (failure == ERROR_ALREADY_EXISTS || failure == ERROR_ACCESS_DENIED) continue;
      *why = ErrorText(failure);
      return false;
    }
    const DWORD attributes = GetFileAttributesW(WidePathForCall(folder).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      *why = attributes == INVALID_FILE_ATTRIBUTES ? ErrorText(GetLastError()) : "not a folder";
      return false;
    }
    return true;
  }

  std::unique_ptr<JournalFile> Create(const std::string& path, bool* exists,
                                      std::string* why) override {
    *exists = false;
    // Written only at its end: the handle's position, which starts at the
    // end of the new, empty file and follows every write, since no other
    // handle may write it. The write right (not FILE_APPEND_DATA alone) is
    // what flushing the file and cutting off a short write need.
    const HANDLE handle = CreateFileW(WidePathForCall(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD failure = GetLastError();
      *exists = failure == ERROR_FILE_EXISTS || failure == ERROR_ALREADY_EXISTS;
      *why = ErrorText(failure);
      return nullptr;
    }
    return std::unique_ptr<JournalFile>(new Win32JournalFile(handle));
  }

  // NTFS logs a new name with the file's metadata, and FlushFileBuffers of
  // the file writes that log out: the name needs nothing of its own.
  bool SyncName(const std::string&, std::string*) override { return true; }

  bool Read(const std::string& path, size_t limit, std::string* bytes, bool* whole,
            std::string* why) override {
    bytes->clear();
    *whole = true;
    const HANDLE handle =
        CreateFileW(WidePathForCall(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      *why = ErrorText(GetLastError());
      return false;
    }
    std::vector<char> buffer(65536);
    for (;;) {
      const size_t room = limit - bytes->size();
      const DWORD want = static_cast<DWORD>(room < buffer.size() ? room + 1 : buffer.size());
      DWORD n = 0;
      if (!ReadFile(handle, buffer.data(), want, &n, nullptr)) {
        *why = ErrorText(GetLastError());
        CloseHandle(handle);
        return false;
      }
      if (n == 0) break;
      if (n > room) {
        bytes->append(buffer.data(), room);
        *whole = false;
        break;
      }
      bytes->append(buffer.data(), n);
    }
    CloseHandle(handle);
    return true;
  }

  bool List(const std::string& folder, std::vector<std::string>* names) override {
    names->clear();
    WIN32_FIND_DATAW data;
    const HANDLE search = FindFirstFileExW(WidePathForCall(folder + "\\*").c_str(), FindExInfoBasic,
                                           &data, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
    do {
      if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
      names->push_back(Utf8FromWide(data.cFileName, wcslen(data.cFileName)));
    } while (FindNextFileW(search, &data));
    const bool ended = GetLastError() == ERROR_NO_MORE_FILES;
    FindClose(search);
    return ended;
  }

  bool Remove(const std::string& path) override {
    return DeleteFileW(WidePathForCall(path).c_str()) != 0;
  }

  int64_t NowUtcMicroseconds() override {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // 100 ns ticks from 1601 to microseconds from 1970.
    return static_cast<int64_t>(ticks / 10) - 11644473600000000LL;
  }

  char Separator() override { return '\\'; }
};

}  // namespace

JournalApi* JournalApi::Default() {
  static Win32JournalApi api;
  return &api;
}

}  // namespace kestrino
