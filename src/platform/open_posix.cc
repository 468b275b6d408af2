#include "platform/open_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>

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
