// RandomAccessFileApi on the C runtime's low-level descriptors of Windows.
// The share mode _SH_DENYWR lets others read the file while a stream has it
// open and shuts out every writer, the patch writer included. The path is
// UTF-8 and reaches the wide open as UTF-16.

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <stdio.h>
#include <sys/stat.h>
#include <windows.h>

#include <climits>

#include "platform/random_access_file_api.h"
#include "platform/wide_path_win32.h"

namespace kestrino {
namespace {

class Win32RandomAccessFileApi final : public RandomAccessFileApi {
 public:
  int32_t Open(const char* path, int32_t* handle) override {
    int fd = -1;
    // Without _O_CREAT the file must exist; _O_BINARY turns off the text
    // mode's newline translation.
    const errno_t error =
        _wsopen_s(&fd, WidePathForCall(path).c_str(), _O_RDONLY | _O_BINARY, _SH_DENYWR, 0);
    if (error != 0 || fd < 0) {
      *handle = -1;
      return error != 0 ? error : EIO;
    }
    *handle = fd;
    return 0;
  }

  int32_t ReadAt(int32_t handle, int64_t offset, void* buffer, uint32_t count) override {
    if (handle < 0) return -1;
    // _lseeki64, so that offsets past 2 GiB are reached rather than wrapped.
    if (_lseeki64(handle, offset, SEEK_SET) != offset) return -1;
    const unsigned int size = count > INT32_MAX ? INT32_MAX : count;
    return _read(handle, buffer, size);
  }

  bool Describe(int32_t handle, FileFacts* facts) override {
    if (handle < 0) return false;
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(handle));
    BY_HANDLE_FILE_INFORMATION info;
    if (file == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(file, &info)) return false;
    facts->size =
        static_cast<int64_t>(static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
    facts->volume = info.dwVolumeSerialNumber;
    facts->file = static_cast<uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    return true;
  }

  int32_t Close(int32_t handle) override { return _close(handle) == 0 ? 0 : -1; }

  // The C runtime turns a sharing violation into EACCES, as it does a
  // denied permission: either may be the writer's share mode.
  bool MayBeShutOutByAnotherOpen(int32_t error) override { return error == EACCES; }

  // The C runtime's limit on open streams: the reading descriptors come
  // from the same runtime.
  int64_t OpenFileLimit() override { return _getmaxstdio(); }
};

}  // namespace

RandomAccessFileApi* RandomAccessFileApi::Default() {
  static Win32RandomAccessFileApi* api = new Win32RandomAccessFileApi;
  return api;
}

}  // namespace kestrino
