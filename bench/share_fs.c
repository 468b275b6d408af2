/* A folder served as a slow network share serves it, for the benchmark's
 * share part: what changing the model costs per file when every request the
 * kernel sends travels to a server and back.
 *
 *   share_fs [--latency-us N] --counts FILE SOURCE MOUNTPOINT
 *
 * Mounts SOURCE at MOUNTPOINT (needs root and /dev/fuse), prints "mounted"
 * on standard output once the mount is there, and serves requests until the
 * mount is unmounted (umount, fusermount3 -u) or the process gets SIGINT,
 * SIGTERM or SIGHUP. Then it writes FILE: one "kind count" line for every kind
 * of request below, counted since the mount.
 *
 * Why it is built as it is:
 *
 * - Every request first waits the latency (default 1000 us), then does the
 *   real operation on SOURCE: a share's round trip comes before its answer.
 *   The wait is a sleep, so it costs no CPU, as a network wait would not.
 *
 * - Requests are served on many threads (the multi-threaded loop, up to 128
 *   workers, 64 kept idle), so that requests sent side by side wait side by
 *   side, as they do on a real share; one thread would make every request
 *   wait behind every other, and would hide what parallel clients gain. The
 *   kernel's queue for background requests (read-ahead, release) is raised
 *   from 12 to 64 for the same reason: a share client keeps many requests in
 *   flight.
 *
 * - The kernel keeps what a high-level FUSE mount keeps by default: entries
 *   and attributes for 1 s, file pages only while the file stays open (no
 *   kernel_cache, auto_cache, direct_io or writeback cache), much as a share
 *   client revalidates its cache at every open. A fresh mount starts with
 *   nothing cached.
 *
 * - Locks are passed through: the flock operation takes flock() on the source
 *   file, and because the operation exists, the kernel sends flock(2) calls
 *   here instead of settling them locally. So a lock costs a request, as it
 *   does on a share, and still excludes other holders.
 *
 * - A close drops the lock taken through its descriptor before close()
 *   returns, as a share's close does (NFS unlocks, an SMB close ends the
 *   handle's locks). FUSE itself would drop it only with the release, which
 *   the kernel sends after close() has returned: a program that closes a
 *   file it locked and at once opens and locks it again could then find its
 *   own lock still held and give up the file, which no share would make it
 *   do. The unlock comes with the flush that every close() sends, so a
 *   program that closes one of two descriptors of the same open file loses
 *   the lock early; the programs measured here never do that.
 *
 * - Directory listings carry names and types only, so that each file's first
 *   use costs a lookup, for every program alike. A share's listing carries
 *   attributes too, and some clients keep them, but the library's handling
 *   of them differs between versions (3.14 drops them); names alone keep the
 *   counts the same on every version.
 *
 * - Extended attributes are not kept: the first query (the kernel asks for
 *   security.capability before a write) is counted and answered "not
 *   implemented", after which the kernel asks no more.
 *
 * Counting: each operation below counts its request before it waits. Lookups
 * reach the getattr operation too, so "getattr_by_path" holds the lookups and
 * the getattr requests that come without a file handle (the kernel sends
 * those of fstat so too), "getattr_on_open_file" the ones that come with
 * one; those of a folder, which a run makes once for its folder whatever it
 * does with the files, count as "getattr_of_folder". A request to set times is one round trip, but the library asks
 * getattr for the attributes of its reply right after utimens on the same
 * thread: that getattr neither waits nor counts as a look-up
 * ("getattr_in_setattr_reply"). A close is a flush and, once the last
 * reference goes, a release; both are counted as they come. Requests that
 * reach no operation here (init, forget, destroy, interrupts) are not
 * counted. */

#define FUSE_USE_VERSION 312
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

enum Kind {
  kGetattrByPath,
  kGetattrOfFolder,
  kGetattrOnOpenFile,
  kGetattrInSetattrReply,
  kAccess,
  kOpen,
  kRead,
  kWrite,
  kFlush,
  kRelease,
  kFlockShared,
  kFlockExclusive,
  kFlockUnlock,
  kUtimens,
  kOpendir,
  kReaddir,
  kReleasedir,
  kStatfs,
  kGetxattr,
  kKinds
};

static const char* const kKindNames[kKinds] = {
    [kGetattrByPath] = "getattr_by_path",
    [kGetattrOfFolder] = "getattr_of_folder",
    [kGetattrOnOpenFile] = "getattr_on_open_file",
    [kGetattrInSetattrReply] = "getattr_in_setattr_reply",
    [kAccess] = "access",
    [kOpen] = "open",
    [kRead] = "read",
    [kWrite] = "write",
    [kFlush] = "flush",
    [kRelease] = "release",
    [kFlockShared] = "flock_shared",
    [kFlockExclusive] = "flock_exclusive",
    [kFlockUnlock] = "flock_unlock",
    [kUtimens] = "utimens",
    [kOpendir] = "opendir",
    [kReaddir] = "readdir",
    [kReleasedir] = "releasedir",
    [kStatfs] = "statfs",
    [kGetxattr] = "getxattr",
};

static atomic_ulong counts[kKinds];
static struct timespec latency = {0, 1000 * 1000};
static int source_fd = -1; /* the source folder, opened once */

/* Set by a successful utimens, so that the getattr the library asks for its
 * reply is known as part of the same request. */
static _Thread_local int setattr_reply_pending;

static void Count(enum Kind kind) {
  atomic_fetch_add_explicit(&counts[kind], 1, memory_order_relaxed);
}

/* A request arrives: count it, then wait out the round trip. */
static void Arrive(enum Kind kind) {
  Count(kind);
  struct timespec left = latency;
  while (nanosleep(&left, &left) == -1 && errno == EINTR) {
  }
}

static int Result(int status) { return status == 0 ? 0 : -errno; }

static ssize_t Transferred(ssize_t n) { return n >= 0 ? n : -errno; }

/* The library's paths start with "/"; the source folder's own is ".". */
static const char* Relative(const char* path) { return path[1] != '\0' ? path + 1 : "."; }

static int ShareGetattr(const char* path, struct stat* info, struct fuse_file_info* fi) {
  const int status = Result(fi != NULL ? fstat((int)fi->fh, info)
                                       : fstatat(source_fd, Relative(path), info, AT_SYMLINK_NOFOLLOW));
  if (setattr_reply_pending) {
    setattr_reply_pending = 0;
    Count(kGetattrInSetattrReply);
  } else if (fi != NULL) {
    Arrive(kGetattrOnOpenFile);
  } else {
    /* A folder's own look-up is a run's, not a file's: counted apart. */
    Arrive(status == 0 && S_ISDIR(info->st_mode) ? kGetattrOfFolder : kGetattrByPath);
  }
  return status;
}

static int ShareAccess(const char* path, int mask) {
  Arrive(kAccess);
  return Result(faccessat(source_fd, Relative(path), mask, 0));
}

static int ShareOpen(const char* path, struct fuse_file_info* fi) {
  Arrive(kOpen);
  const int fd = openat(source_fd, Relative(path), fi->flags | O_CLOEXEC);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int ShareRead(const char* path, char* buffer, size_t size, off_t offset,
                     struct fuse_file_info* fi) {
  (void)path;
  Arrive(kRead);
  return (int)Transferred(pread((int)fi->fh, buffer, size, offset));
}

static int ShareWrite(const char* path, const char* buffer, size_t size, off_t offset,
                      struct fuse_file_info* fi) {
  (void)path;
  Arrive(kWrite);
  return (int)Transferred(pwrite((int)fi->fh, buffer, size, offset));
}

/* Writes go straight to the source file, so there is nothing to flush; the
 * close this flush comes from ends the descriptor's lock (see above). */
static int ShareFlush(const char* path, struct fuse_file_info* fi) {
  (void)path;
  Arrive(kFlush);
  flock((int)fi->fh, LOCK_UN);
  return 0;
}

/* Closing the source file also drops any flock still held through it. */
static int ShareRelease(const char* path, struct fuse_file_info* fi) {
  (void)path;
  Arrive(kRelease);
  close((int)fi->fh);
  return 0;
}

static int ShareFlock(const char* path, struct fuse_file_info* fi, int op) {
  (void)path;
  const int what = op & ~LOCK_NB;
  Arrive(what == LOCK_SH ? kFlockShared : what == LOCK_EX ? kFlockExclusive : kFlockUnlock);
  return Result(flock((int)fi->fh, op));
}

static int ShareUtimens(const char* path, const struct timespec times[2],
                        struct fuse_file_info* fi) {
  Arrive(kUtimens);
  const int status = fi != NULL ? futimens((int)fi->fh, times)
                                : utimensat(source_fd, Relative(path), times, AT_SYMLINK_NOFOLLOW);
  if (status != 0) return -errno;
  setattr_reply_pending = 1;
  return 0;
}

static int ShareOpendir(const char* path, struct fuse_file_info* fi) {
  Arrive(kOpendir);
  const int fd = openat(source_fd, Relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -errno;
  DIR* listing = fdopendir(fd);
  if (listing == NULL) {
    const int error = errno;
    close(fd);
    return -error;
  }
  fi->fh = (uint64_t)(uintptr_t)listing;
  return 0;
}

/* Hands the library every entry at once (offset 0); the library keeps the
 * list for the kernel's further reads of the same listing. */
static int ShareReaddir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t offset,
                        struct fuse_file_info* fi, enum fuse_readdir_flags flags) {
  (void)path;
  (void)offset;
  (void)flags;
  Arrive(kReaddir);
  DIR* listing = (DIR*)(uintptr_t)fi->fh;
  rewinddir(listing);
  const struct dirent* entry;
  while ((entry = readdir(listing)) != NULL) {
    struct stat info;
    memset(&info, 0, sizeof info);
    info.st_ino = entry->d_ino;
    info.st_mode = (mode_t)DTTOIF(entry->d_type);
    if (fill(buffer, entry->d_name, &info, 0, 0) != 0) break;
  }
  return 0;
}

static int ShareReleasedir(const char* path, struct fuse_file_info* fi) {
  (void)path;
  Arrive(kReleasedir);
  closedir((DIR*)(uintptr_t)fi->fh);
  return 0;
}

static int ShareStatfs(const char* path, struct statvfs* info) {
  (void)path;
  Arrive(kStatfs);
  return Result(fstatvfs(source_fd, info));
}

static int ShareGetxattr(const char* path, const char* name, char* value, size_t size) {
  (void)path;
  (void)name;
  (void)value;
  (void)size;
  Arrive(kGetxattr);
  return -ENOSYS;
}

static void* ShareInit(struct fuse_conn_info* connection, struct fuse_config* config) {
  (void)config; /* the defaults: 1 s entry and attribute timeouts, no data caching */
  connection->max_background = 64;
  connection->congestion_threshold = 48;
  /* Look-ups and listings in one folder side by side, as NFS and SMB
   * clients send them: without it the kernel sends a folder's look-ups one
   * at a time. The library passes the wish on to the kernel from 3.17 on
   * (libfuse commit c9905341); before, it is lost. */
  if (connection->capable & FUSE_CAP_PARALLEL_DIROPS) connection->want |= FUSE_CAP_PARALLEL_DIROPS;
  return NULL;
}

static const struct fuse_operations kOperations = {
    .getattr = ShareGetattr,
    .open = ShareOpen,
    .read = ShareRead,
    .write = ShareWrite,
    .statfs = ShareStatfs,
    .flush = ShareFlush,
    .release = ShareRelease,
    .getxattr = ShareGetxattr,
    .opendir = ShareOpendir,
    .readdir = ShareReaddir,
    .releasedir = ShareReleasedir,
    .init = ShareInit,
    .access = ShareAccess,
    .utimens = ShareUtimens,
    .flock = ShareFlock,
};

/* Writes the counts to a temporary name and renames it, so that a reader
 * finds the whole file or none. */
static int WriteCounts(const char* path) {
  char temporary[4096];
  if (snprintf(temporary, sizeof temporary, "%s.tmp", path) >= (int)sizeof temporary) return -1;
  FILE* out = fopen(temporary, "w");
  if (out == NULL) return -1;
  for (int kind = 0; kind < kKinds; ++kind) {
    fprintf(out, "%s %lu\n", kKindNames[kind], atomic_load(&counts[kind]));
  }
  if (fclose(out) != 0) return -1;
  return rename(temporary, path);
}

static int Usage(void) {
  fprintf(stderr, "usage: share_fs [--latency-us N] --counts FILE SOURCE MOUNTPOINT\n");
  return 2;
}

struct Options {
  long latency_us;
  const char* counts;
  const char* source;
  const char* mountpoint;
};

static int ParseOptions(int argc, char** argv, struct Options* options) {
  options->latency_us = 1000;
  int i = 1;
  for (; i + 1 < argc && strncmp(argv[i], "--", 2) == 0; i += 2) {
    if (strcmp(argv[i], "--latency-us") == 0) {
      char* end;
      options->latency_us = strtol(argv[i + 1], &end, 10);
      if (*end != '\0' || options->latency_us < 0 || options->latency_us > 10 * 1000 * 1000) {
        return -1;
      }
    } else if (strcmp(argv[i], "--counts") == 0) {
      options->counts = argv[i + 1];
    } else {
      return -1;
    }
  }
  if (options->counts == NULL || argc - i != 2) return -1;
  options->source = argv[i];
  options->mountpoint = argv[i + 1];
  return 0;
}

/* Serves the mount until it goes; returns the loop's status. */
static int Serve(struct fuse* fuse) {
  struct fuse_loop_config* config = fuse_loop_cfg_create();
  if (config == NULL) return -1;
  fuse_loop_cfg_set_max_threads(config, 128);
  fuse_loop_cfg_set_idle_threads(config, 64);
  const int status = fuse_loop_mt(fuse, config);
  fuse_loop_cfg_destroy(config);
  return status;
}

int main(int argc, char** argv) {
  struct Options options = {0};
  if (ParseOptions(argc, argv, &options) != 0) return Usage();
  latency.tv_sec = options.latency_us / 1000000;
  latency.tv_nsec = options.latency_us % 1000000 * 1000;
  source_fd = open(options.source, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (source_fd < 0) {
    fprintf(stderr, "share_fs: cannot open %s: %s\n", options.source, strerror(errno));
    return 1;
  }
  char* library_argv[] = {argv[0], "-o", "fsname=share_fs,subtype=share_fs", NULL};
  struct fuse_args args = FUSE_ARGS_INIT(3, library_argv);
  struct fuse* fuse = fuse_new(&args, &kOperations, sizeof kOperations, NULL);
  if (fuse == NULL) return 1;
  if (fuse_mount(fuse, options.mountpoint) != 0) {
    fuse_destroy(fuse);
    return 1;
  }
  struct fuse_session* session = fuse_get_session(fuse);
  int status = fuse_set_signal_handlers(session);
  if (status == 0) {
    printf("mounted\n");
    fflush(stdout);
    status = Serve(fuse);
    fuse_remove_signal_handlers(session);
  }
  fuse_unmount(fuse);
  fuse_destroy(fuse);
  if (WriteCounts(options.counts) != 0) {
    fprintf(stderr, "share_fs: cannot write %s: %s\n", options.counts, strerror(errno));
    return 1;
  }
  return status == 0 ? 0 : 1;
}
