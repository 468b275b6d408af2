// PatchApi on POSIX. The file is opened write-only (never created, never
// truncated) and locked exclusively, so neither a reading stream nor a second
// run can be inside it. Access and modification times are kept to the
// nanosecond; the change time cannot be set back on POSIX, and the birth time
// is not touched by a write.

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/patch_api.h"

namespace kestrino {
namespace {

class PosixPatchTarget final : public PatchTarget {
 public:
  explicit PosixPatchTarget(int fd) : fd_(fd) {}
  ~PosixPatchTarget() override {
    if (fd_ >= 0) close(fd_);
  }

  bool SaveTimes() override {
    struct stat info;
    if (fstat(fd_, &info) != 0) return false;
    times_[0] = info.st_atim;
    times_[1] = info.st_mtim;
    times_saved_ = true;
    return true;
  }

  bool SetPosition(uint32_t offset) override {
    // The offset travels as a signed 32-bit distance from the start.
    if (offset > INT32_MAX) return false;
    offset_ = static_cast<off_t>(offset);
    return true;
  }

  uint32_t Write(const uint8_t* bytes, uint32_t length) override {
    if (offset_ < 0) return 0;
    ssize_t n;
    do {
      n = pwrite(fd_, bytes, length, offset_);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? 0 : static_cast<uint32_t>(n);
  }

  bool RestoreTimes() override { return times_saved_ && futimens(fd_, times_) == 0; }

  bool Close() override {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

 private:
  int fd_;
  off_t offset_ = -1;
  bool times_saved_ = false;
  struct timespec times_[2] = {};
};

class PosixPatchApi final : public PatchApi {
 public:
  std::unique_ptr<PatchTarget> Open(const char* path) override {
    int fd;
    do {
      fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    std::unique_ptr<PatchTarget> target(new PosixPatchTarget(fd));
    struct stat info;
    // Only regular files are patched. A file without any write permission bit
    // is treated as read-only even for root, as the native read-only
    // attribute would be.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      return nullptr;
    }
    int locked;
    do {
      locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) return nullptr;
    return target;
  }
};

}  // namespace

PatchApi* PatchApi::Default() {
  static PosixPatchApi* api = new PosixPatchApi;
  return api;
}

}  // namespace kestrino
