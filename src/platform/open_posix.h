#ifndef KESTRINO_PLATFORM_OPEN_POSIX_H_
#define KESTRINO_PLATFORM_OPEN_POSIX_H_

struct stat;

namespace kestrino {

// open(2) of an existing file with the given flags, asking that reading it
// not move its access time (O_NOATIME) where the system allows it: only the
// file's owner (or root) may ask, so everybody else gets a plain open.
// Retries on EINTR. Returns the descriptor, or -1 with errno set.
// REQUIRES: flags hold neither O_CREAT nor O_TRUNC.
int OpenKeepingAccessTime(const char* path, int flags);

// The status of an open file as fstat(2) gives it, but taken from the
// attributes the system already holds where it caches them (a network
// share, FUSE): opening the file brought them, and reading it marks only its
// access time stale, which a plain fstat would then ask the server for, one
// round trip per file. On a local file system it is exactly fstat.
// Returns false with errno set when the status cannot be had.
bool CachedStatus(int fd, struct stat* info);

// Whether flock(2) failing with this errno means that another holder has a
// lock that shuts this one out (EWOULDBLOCK, EAGAIN). Every other failure
// (ENOLCK, EOPNOTSUPP, ENOSYS, EINVAL and the like: a file system without a
// lock service) leaves no lock to honour, and the file may be used without.
bool LockIsHeldElsewhere(int error);

// flock(2) of operation (LOCK_SH or LOCK_EX) without waiting, retried on
// EINTR. False only when another holder shuts this lock out; true when the
// lock was taken or when the file system has no lock to take.
bool LockUnlessHeldElsewhere(int fd, int operation);

}  // namespace kestrino

#endif  // KESTRINO_PLATFORM_OPEN_POSIX_H_
