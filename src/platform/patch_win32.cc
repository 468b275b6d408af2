// PatchApi on the Windows file API. The handle carries the read and write
// rights (reading the bytes that a change rests on, and the write); it
// shares the file with readers only, so it is refused while a reading
// stream (opened with _SH_DENYWR) or another writer has the file. One query
// on the handle tells the attributes and the times: a change costs the
// open, that query, the check's read, the write, the times and the close.
// The path is UTF-8 and reaches the wide calls as UTF-16.

#include <windows.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "platform/patch_api.h"
#include "platform/wide_path_win32.h"

namespace kestrino {
namespace {

// Within a second of the time put back (FILETIME counts 100 ns).
bool Near(const FILETIME& a, const FILETIME& b) {
  const int64_t a_units =
      static_cast<int64_t>((static_cast<uint64_t>(a.dwHighDateTime) << 32) | a.dwLowDateTime);
  const int64_t b_units =
      static_cast<int64_t>((static_cast<uint64_t>(b.dwHighDateTime) << 32) | b.dwLowDateTime);
  return (a_units > b_units ? a_units - b_units : b_units - a_units) < 10000000;
}

// The times a write and a close move; the creation time is put back with
// them but moved by neither (and read back as the system's status change
// time where the file system keeps no creation time).
bool Held(const WIN32_FILE_ATTRIBUTE_DATA& data, const FILETIME (&times)[3]) {
  return Near(data.ftLastAccessTime, times[1]) && Near(data.ftLastWriteTime, times[2]);
}

std::string UtcText(const FILETIME& time) {
  SYSTEMTIME parts;
  char text[32];
  if (!FileTimeToSystemTime(&time, &parts)) return "?";
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u UTC", parts.wYear, parts.wMonth,
                parts.wDay, parts.wHour, parts.wMinute, parts.wSecond);
  return text;
}

// Whether the file at path holds times (creation, last access, last
// write); where not, they are set again through a handle that writes
// nothing but them, and looked at once more.
PatchTarget::TimesAfterClose KeepTimesByName(const char* path, const FILETIME (&times)[3],
                                             std::string* kept) {
  using TimesAfterClose = PatchTarget::TimesAfterClose;
  const std::wstring wide = WidePathForCall(path);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) && Held(data, times)) {
    return TimesAfterClose::kKept;
  }
  // A share whose server set the times as the handle closed.
  const HANDLE handle = CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    const bool set = SetFileTime(handle, &times[0], &times[1], &times[2]) != 0;
    const bool closed = CloseHandle(handle) != 0;
    if (set && closed && GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) &&
        Held(data, times)) {
      return TimesAfterClose::kSetAgain;
    }
  }
  *kept = GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)
              ? "modified " + UtcText(data.ftLastWriteTime) + ", accessed " +
                    UtcText(data.ftLastAccessTime)
              : "times that cannot be read";
  return TimesAfterClose::kNotKept;
}

class Win32PatchTarget final : public PatchTarget {
 public:
  // info: the handle's information, taken right after the open.
  Win32PatchTarget(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info)
      : handle_(handle),
        status_times_{info.ftCreationTime, info.ftLastAccessTime, info.ftLastWriteTime} {
    identity_.volume = info.dwVolumeSerialNumber;
    identity_.file = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
  }
  ~Win32PatchTarget() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }

  bool SaveTimes() override {
    // Taken with the handle's information, which the open's own query gave
    // before anything was read or written: asking again would cost a
    // request on a share for the same answer.
    for (int i = 0; i < 3; ++i) times_[i] = status_times_[i];
    times_saved_ = true;
    return true;
  }

  uint32_t ReadAt(uint32_t offset, uint8_t* buffer, uint32_t length) override {
    // On a handle opened for synchronous access, the offset in OVERLAPPED
    // makes this a positioned read; it leaves the file pointer behind the
    // bytes read, so the write's position is set again afterwards.
    position_set_ = false;
    uint32_t done = 0;
    while (done < length) {
      const uint64_t at = static_cast<uint64_t>(offset) + done;
      OVERLAPPED where = {};
      where.Offset = static_cast<DWORD>(at);
      where.OffsetHigh = static_cast<DWORD>(at >> 32);
      DWORD n = 0;
      if (!ReadFile(handle_, buffer + done, length - done, &n, &where) || n == 0) break;
      done += n;
    }
    return done;
  }

  bool SetPosition(uint32_t offset) override {
    // The offset travels as a signed 32-bit distance with no high part.
    if (offset > INT32_MAX) return false;
    const DWORD result = SetFilePointer(handle_, static_cast<LONG>(offset), nullptr, FILE_BEGIN);
    if (result == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
    position_set_ = result == offset;
    return position_set_;
  }

  uint32_t Write(const uint8_t* bytes, uint32_t length) override {
    if (!position_set_) return 0;
    DWORD written = 0;
    if (!WriteFile(handle_, bytes, length, &written, nullptr)) return 0;
    return written;
  }

  bool RestoreTimes() override {
    return times_saved_ && SetFileTime(handle_, &times_[0], &times_[1], &times_[2]) != 0;
  }

  bool Close() override {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != 0;
  }

  FileTimes SavedTimes() const override {
    FileTimes saved;
    for (int i = 0; i < 3; ++i) {
      saved.values[i] = static_cast<int64_t>(
          (static_cast<uint64_t>(times_[i].dwHighDateTime) << 32) | times_[i].dwLowDateTime);
    }
    return saved;
  }

  FileIdentity Identity() const override { return identity_; }

  // The redirector's close is done by the time CloseHandle() returns, so the
  // times can be told now.
  TimesAfterClose KeepTimesAfterClose(const char* path, std::string* kept) override {
    return KeepTimesByName(path, times_, kept);
  }

 private:
  HANDLE handle_;
  const FILETIME status_times_[3];  // creation, last access, last write
  FileIdentity identity_;
  bool position_set_ = false;
  bool times_saved_ = false;
  FILETIME times_[3] = {};
};

// Why a call on the file failed, from its last error, in the run's words.
WriteRefusal RefusalOfError(DWORD error) {
  switch (error) {
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return WriteRefusal::kHeldElsewhere;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return WriteRefusal::kReadOnly;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return WriteRefusal::kChangedSinceRead;  // gone since it was read
    case ERROR_TOO_MANY_OPEN_FILES:
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
      return WriteRefusal::kShortOfResources;
    default:
      return WriteRefusal::kOther;
  }
}

// Why a file with these attributes is not patched; kNone when it may be.
WriteRefusal RefusalOfAttributes(DWORD attributes) {
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return WriteRefusal::kOther;
  }
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return WriteRefusal::kReadOnly;
  return WriteRefusal::kNone;
}

class Win32PatchApi final : public PatchApi {
 public:
  PatchTarget::TimesAfterClose ConfirmTimes(const char* path, const FileTimes& times,
                                            std::string* kept) override {
    FILETIME put_back[3];
    for (int i = 0; i < 3; ++i) {
      put_back[i].dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(times.values[i]));
      put_back[i].dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(times.values[i]) >> 32);
    }
    return KeepTimesByName(path, put_back, kept);
  }

  std::unique_ptr<PatchTarget> Open(const char* path, WriteRefusal* refusal) override {
    WriteRefusal ignored;
    if (refusal == nullptr) refusal = &ignored;
    // The system refuses the write right to a read-only file itself; not
    // every file system does (Wine run by root, for one), so the handle's
    // one query decides: its attributes refuse a read-only file, a folder,
    // a device or a pipe (which have no such information), and its times
    // are those put back. Nothing is written on such a handle, and closing
    // it changes nothing.
    const std::wstring wide = WidePathForCall(path);
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      *refusal = RefusalOfError(error);
      // Access denied says too little: a folder, a read-only file or no
      // right to write. The attributes tell which, at the cost of a query
      // on this refusal only.
      if (error == ERROR_ACCESS_DENIED) {
        const DWORD attributes = GetFileAttributesW(wide.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES &&
            RefusalOfAttributes(attributes) != WriteRefusal::kNone) {
          *refusal = RefusalOfAttributes(attributes);
        }
      }
      return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
      CloseHandle(handle);
      *refusal = WriteRefusal::kOther;
      return nullptr;
    }
    if (RefusalOfAttributes(info.dwFileAttributes) != WriteRefusal::kNone) {
      CloseHandle(handle);
      *refusal = RefusalOfAttributes(info.dwFileAttributes);
      return nullptr;
    }
    std::unique_ptr<PatchTarget> target(new (std::nothrow) Win32PatchTarget(handle, info));
    if (target == nullptr) {
      CloseHandle(handle);
      *refusal = WriteRefusal::kShortOfResources;
    }
    return target;
  }

  WriteRefusal WouldRefuse(const char* path) override {
    // Every user who may write a file may set its times here: only the
    // attributes decide.
    const DWORD attributes = GetFileAttributesW(WidePathForCall(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return RefusalOfError(GetLastError());
    return RefusalOfAttributes(attributes);
  }
};

}  // namespace

PatchApi* PatchApi::Default() {
  static Win32PatchApi* api = new Win32PatchApi;
  return api;
}

}  // namespace kestrino
