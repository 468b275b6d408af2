// FileApi on the C runtime's low-level descriptors of Windows. The share mode
// _SH_DENYWR lets others read the file while a stream has it open and shuts
// out every writer, the patch writer included.

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>

#include <climits>

#include "platform/file_api.h"

namespace kestrino {
namespace {

class Win32FileApi final : public FileApi {
 public:
  int32_t OpenShared(const char* path, int32_t* descriptor) override {
    int fd = -1;
    // Without _O_CREAT the file must exist; _O_BINARY turns off the text
    // mode's newline translation.
    const errno_t error = _sopen_s(&fd, path, _O_RDONLY | _O_BINARY, _SH_DENYWR, 0);
    if (error != 0 || fd < 0) {
      *descriptor = -1;
      return error != 0 ? error : EIO;
    }
    *descriptor = fd;
    return 0;
  }

  int32_t Seek(int32_t descriptor, int32_t offset, int32_t origin) override {
    if (origin < 0 || origin > 2 || descriptor < 0) return -1;
    // _lseeki64 so that an end beyond 2 GiB shows as a failure rather than a
    // wrapped offset.
    const int64_t result = _lseeki64(descriptor, offset, origin);
    if (result < 0 || result > INT32_MAX) return -1;
    return static_cast<int32_t>(result);
  }

  int32_t Read(int32_t descriptor, void* buffer, uint32_t count) override {
    if (descriptor < 0) return -1;
    const unsigned int size = count > INT32_MAX ? INT32_MAX : count;
    return _read(descriptor, buffer, size);
  }

  int32_t Write(int32_t descriptor, const void* buffer, uint32_t count) override {
    if (descriptor < 0) return -1;
    const unsigned int size = count > INT32_MAX ? INT32_MAX : count;
    return _write(descriptor, buffer, size);
  }

  int32_t Close(int32_t descriptor) override { return _close(descriptor) == 0 ? 0 : -1; }
};

}  // namespace

FileApi* FileApi::Default() {
  static Win32FileApi* api = new Win32FileApi;
  return api;
}

}  // namespace kestrino
