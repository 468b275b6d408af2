#ifndef KESTRINO_PLATFORM_OPEN_POSIX_H_
#define KESTRINO_PLATFORM_OPEN_POSIX_H_

namespace kestrino {

// open(2) of an existing file with the given flags, asking that reading it
// not move its access time (O_NOATIME) where the system allows it: only the
// file's owner (or root) may ask, so everybody else gets a plain open.
// Retries on EINTR. Returns the descriptor, or -1 with errno set.
// REQUIRES: flags hold neither O_CREAT nor O_TRUNC.
int OpenKeepingAccessTime(const char* path, int flags);

}  // namespace kestrino

#endif  // KESTRINO_PLATFORM_OPEN_POSIX_H_
