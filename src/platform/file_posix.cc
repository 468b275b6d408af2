// RandomAccessFileApi on POSIX descriptors. Reading takes no lock: the patch
// writer compares the bytes that a change rests on again under its own
// exclusive lock, so a writer that came in between is caught there, and a
// shared lock would only cost a request per file on a share, and could keep
// the run's own writer out while its release is still on the way.

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/open_posix.h"
#include "platform/random_access_file_api.h"

namespace kestrino {
namespace {

class PosixRandomAccessFileApi final : public RandomAccessFileApi {
 public:
  int32_t Open(const char* path, int32_t* handle) override {
    *handle = -1;
    // O_NONBLOCK keeps a FIFO that a pattern happens to match from hanging
    // the run; it changes nothing for regular files. Looking at a file
    // should not move its access time.
    const int fd = OpenKeepingAccessTime(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno != 0 ? errno : EIO;
    *handle = fd;
    return 0;
  }

  int32_t ReadAt(int32_t handle, int64_t offset, void* buffer, uint32_t count) override {
    const size_t size = count > INT32_MAX ? INT32_MAX : count;
    ssize_t n;
    do {
      n = pread(handle, buffer, size, static_cast<off_t>(offset));
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int32_t>(n);
  }

  bool Describe(int32_t handle, FileFacts* facts) override {
    struct stat info;
    if (!CachedStatus(handle, &info)) return false;
    facts->size = static_cast<int64_t>(info.st_size);
    facts->volume = static_cast<uint64_t>(info.st_dev);
    facts->file = static_cast<uint64_t>(info.st_ino);
    return true;
  }

  // A reader takes no lock and no share mode keeps it out here.
  bool MayBeShutOutByAnotherOpen(int32_t) override { return false; }

  int64_t OpenFileLimit() override {
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
        limit.rlim_cur > static_cast<rlim_t>(INT64_MAX)) {
      return -1;
    }
    return static_cast<int64_t>(limit.rlim_cur);
  }

  int32_t Close(int32_t handle) override {
    // Retrying close after EINTR could close a descriptor reused meanwhile.
    return close(handle) == 0 ? 0 : -1;
  }
};

}  // namespace

RandomAccessFileApi* RandomAccessFileApi::Default() {
  static PosixRandomAccessFileApi* api = new PosixRandomAccessFileApi;
  return api;
}

}  // namespace kestrino
