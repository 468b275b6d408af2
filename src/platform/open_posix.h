#ifndef KESTRINO_PLATFORM_OPEN_POSIX_H_
#define KESTRINO_PLATFORM_OPEN_POSIX_H_

namespace kestrino {

// open(2) of an existing file with the given flags, asking that reading it
// not move its access time (O_NOATIME) where the system allows it: only the
// file's owner (or root) may ask, so everybody else gets a plain open.
// Retries on EINTR. Returns the descriptor, or -1 with errno set.
// REQUIRES: flags hold neither O_CREAT nor O_TRUNC.
int OpenKeepingAccessTime(const char* path, int flags);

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
