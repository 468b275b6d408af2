#include "platform/open_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace kestrino {
namespace {

int OpenRetrying(const char* path, int flags) {
  int fd;
  do {
    fd = open(path, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

int OpenKeepingAccessTime(const char* path, int flags) {
#ifdef O_NOATIME
  const int fd = OpenRetrying(path, flags | O_NOATIME);
  if (fd >= 0 || errno != EPERM) return fd;
#endif
  return OpenRetrying(path, flags);
}

bool CachedStatus(int fd, struct stat* info) {
#if defined(STATX_BASIC_STATS) && defined(AT_STATX_DONT_SYNC)
  struct statx status;
  if (statx(fd, "", AT_EMPTY_PATH | AT_STATX_DONT_SYNC, STATX_BASIC_STATS, &status) == 0) {
    *info = {};
    info->st_dev = makedev(status.stx_dev_major, status.stx_dev_minor);
    info->st_ino = static_cast<ino_t>(status.stx_ino);
    info->st_mode = status.stx_mode;
    info->st_uid = status.stx_uid;
    info->st_gid = status.stx_gid;
    info->st_size = static_cast<off_t>(status.stx_size);
    info->st_atim = {static_cast<time_t>(status.stx_atime.tv_sec),
                     static_cast<long>(status.stx_atime.tv_nsec)};
    info->st_mtim = {static_cast<time_t>(status.stx_mtime.tv_sec),
                     static_cast<long>(status.stx_mtime.tv_nsec)};
    return true;
  }
  // A kernel or a sandbox without statx: the plain call.
  if (errno != ENOSYS && errno != EPERM) return false;
#endif
  return fstat(fd, info) == 0;
}

bool LockIsHeldElsewhere(int error) {
#if EAGAIN != EWOULDBLOCK
  if (error == EAGAIN) return true;
#endif
  return error == EWOULDBLOCK;
}

bool LockUnlessHeldElsewhere(int fd, int operation) {
  int locked;
  do {
    locked = flock(fd, operation | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  return locked == 0 || !LockIsHeldElsewhere(errno);
}

}  // namespace kestrino
