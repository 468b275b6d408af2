// FileApi on POSIX descriptors. A shared advisory lock (flock) stands for the
// deny-write share mode that the native platform has: the patch writer takes
// an exclusive lock, so it is refused while any reading stream has the file.

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <climits>

#include "platform/file_api.h"

namespace kestrino {
namespace {

int OpenReadOnly(const char* path) {
  // O_NONBLOCK keeps a FIFO that a pattern happens to match from hanging the
  // run; it changes nothing for regular files.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
#ifdef O_NOATIME
  // Looking at a file should not move its access time. Only the owner (or
  // root) may ask for that; everybody else gets a plain open.
  int fd;
  do {
    fd = open(path, flags | O_NOATIME);
  } while (fd < 0 && errno == EINTR);
  if (fd >= 0 || errno != EPERM) return fd;
#endif
  int plain;
  do {
    plain = open(path, flags);
  } while (plain < 0 && errno == EINTR);
  return plain;
}

class PosixFileApi final : public FileApi {
 public:
  int32_t OpenShared(const char* path, int32_t* descriptor) override {
    *descriptor = -1;
    const int fd = OpenReadOnly(path);
    if (fd < 0) return errno != 0 ? errno : EIO;
    int locked;
    do {
      locked = flock(fd, LOCK_SH | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0 && errno == EWOULDBLOCK) {
      // Somebody is writing it: treat it like a file that cannot be opened.
      close(fd);
      return EWOULDBLOCK;
    }
    *descriptor = fd;
    return 0;
  }

  int32_t Seek(int32_t descriptor, int32_t offset, int32_t origin) override {
    int whence;
    switch (origin) {
      case 0:
        whence = SEEK_SET;
        break;
      case 1:
        whence = SEEK_CUR;
        break;
      case 2:
        whence = SEEK_END;
        break;
      default:
        return -1;
    }
    const off_t result = lseek(descriptor, offset, whence);
    if (result < 0 || result > INT32_MAX) return -1;
    return static_cast<int32_t>(result);
  }

  int32_t Read(int32_t descriptor, void* buffer, uint32_t count) override {
    const size_t size = count > INT32_MAX ? INT32_MAX : count;
    ssize_t n;
    do {
      n = read(descriptor, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int32_t>(n);
  }

  int32_t Write(int32_t descriptor, const void* buffer, uint32_t count) override {
    const size_t size = count > INT32_MAX ? INT32_MAX : count;
    ssize_t n;
    do {
      n = write(descriptor, buffer, size);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int32_t>(n);
  }

  int32_t Close(int32_t descriptor) override {
    // Retrying close after EINTR could close a descriptor reused meanwhile.
    return close(descriptor) == 0 ? 0 : -1;
  }
};

}  // namespace

FileApi* FileApi::Default() {
  static PosixFileApi* api = new PosixFileApi;
  return api;
}

}  // namespace kestrino
