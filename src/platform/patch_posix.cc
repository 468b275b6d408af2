// PatchApi on POSIX. The file is opened for reading and writing (never
// created, never truncated) and locked exclusively, so neither a reading
// stream nor a second run can be inside it (where the file system offers
// locks at all). Access and modification times are kept to the nanosecond;
// the change time cannot be set back on POSIX, and the birth time is not
// touched by a write.

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <new>
#include <sstream>
#include <string>

#include "platform/open_posix.h"
#include "platform/patch_api.h"

namespace kestrino {
namespace {

// Whether the file system of the device is a network share's or a FUSE
// client's (whose server may set a file's times as it closes), as the
// mount table says; read once per process. Where it cannot be read, every
// file counts as shared: its times are then looked at again at the run's
// end, which costs a status query and changes nothing where they held.
bool OnShare(dev_t device) {
  static const std::map<dev_t, bool>* const shares = [] {
    auto* map = new std::map<dev_t, bool>;
    std::ifstream table("/proc/self/mountinfo");
    std::string line;
    while (std::getline(table, line)) {
      // ID PARENT MAJOR:MINOR ROOT POINT OPTIONS [FIELDS...] - TYPE SOURCE ...
      std::istringstream fields(line);
      std::string id, parent, numbers, field;
      fields >> id >> parent >> numbers;
      while (fields >> field && field != "-") {
      }
      std::string type;
      fields >> type;
      unsigned major_number = 0, minor_number = 0;
      if (std::sscanf(numbers.c_str(), "%u:%u", &major_number, &minor_number) != 2) continue;
      static const char* const kShared[] = {"cifs", "smb3",      "smbfs", "nfs", "nfs4",   "9p",
                                            "ceph", "glusterfs", "davfs", "afs", "lustre", "fuse"};
      bool shared = type.compare(0, 5, "fuse.") == 0;
      for (const char* name : kShared) shared = shared || type == name;
      (*map)[makedev(major_number, minor_number)] = shared;
    }
    return map;
  }();
  const auto found = shares->find(device);
  return found == shares->end() || found->second;
}

bool SameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Access and modification time as nanoseconds, the rest unused.
FileTimes TimesOf(const struct timespec (&times)[2]) {
  FileTimes kept;
  for (int i = 0; i < 2; ++i) {
    kept.values[i] = static_cast<int64_t>(times[i].tv_sec) * 1000000000 + times[i].tv_nsec;
  }
  return kept;
}

// Within a second of the time put back (the coarsest client's resolution).
bool Near(const struct statx_timestamp& found, int64_t put_back_ns) {
  const int64_t ns = static_cast<int64_t>(found.tv_sec) * 1000000000 + found.tv_nsec;
  return (ns > put_back_ns ? ns - put_back_ns : put_back_ns - ns) < 1000000000;
}

// The file's access and modification times as its file system's server
// holds them now: past the client's attribute cache, which may still show
// the times put back after the server's close set others.
bool ServerTimes(const char* path, struct statx* info) {
  return statx(AT_FDCWD, path, AT_STATX_FORCE_SYNC, STATX_ATIME | STATX_MTIME, info) == 0 &&
         (info->stx_mask & (STATX_ATIME | STATX_MTIME)) == (STATX_ATIME | STATX_MTIME);
}

std::string UtcText(int64_t seconds) {
  const time_t time = static_cast<time_t>(seconds);
  struct tm parts;
  char text[32];
  if (gmtime_r(&time, &parts) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts) == 0) {
    return "?";
  }
  return text;
}

class PosixPatchTarget final : public PatchTarget {
 public:
  // info: the file's status, taken once it was locked.
  PosixPatchTarget(int fd, const struct stat& info)
      : fd_(fd),
        status_times_{info.st_atim, info.st_mtim},
        may_set_times_(MaySetTimesOf(info)),
        on_share_(OnShare(info.st_dev)) {
    identity_.volume = static_cast<uint64_t>(info.st_dev);
    identity_.file = static_cast<uint64_t>(info.st_ino);
  }
  ~PosixPatchTarget() override {
    if (fd_ >= 0) close(fd_);
  }

  bool SaveTimes() override {
    // Given times can be set only by the file's owner or by a privileged
    // process. A file that this user may write but does not own would keep
    // the write's times: that is decided here, from the status already
    // taken, rather than found out after the bytes went in.
    if (!may_set_times_) return false;
    // Taken under the exclusive lock, before anything was read or written:
    // nobody who honours the lock has touched the file since.
    times_[0] = status_times_[0];
    times_[1] = status_times_[1];
    times_saved_ = true;
    return true;
  }

  uint32_t ReadAt(uint32_t offset, uint8_t* buffer, uint32_t length) override {
    uint32_t done = 0;
    while (done < length) {
      const ssize_t n = pread(fd_, buffer + done, length - done, static_cast<off_t>(offset) + done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<uint32_t>(n);
    }
    return done;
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
    if (n > 0) wrote_ = true;
    return n < 0 ? 0 : static_cast<uint32_t>(n);
  }

  bool RestoreTimes() override {
    if (!times_saved_) return false;
    // Setting the times moves the change time. A file that was only read,
    // and whose times are still the saved ones (O_NOATIME, or a read that
    // the access-time policy let pass), keeps its change time as well.
    struct stat info;
    if (!wrote_ && fstat(fd_, &info) == 0 && SameTime(info.st_atim, times_[0]) &&
        SameTime(info.st_mtim, times_[1])) {
      return true;
    }
    return futimens(fd_, times_) == 0;
  }

  bool Close() override {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0;
  }

  FileTimes SavedTimes() const override { return TimesOf(times_); }

  FileIdentity Identity() const override { return identity_; }

  TimesAfterClose KeepTimesAfterClose(const char*, std::string*) override {
    // A local file system keeps the times set on the handle. A share's
    // server may set its own as the handle closes, which may come after
    // close(2) returned (a FUSE client's release, a client that keeps
    // handles open a while), and what the client caches then still shows
    // the times put back: they are looked at later, from the server.
    return on_share_ ? TimesAfterClose::kLookLater : TimesAfterClose::kKept;
  }

  // Root stands for the privilege (CAP_FOWNER) that lets anyone else set a
  // file's times; a share that maps root to another user is caught when
  // putting the times back fails.
  static bool MaySetTimesOf(const struct stat& info) {
    static const uid_t user = geteuid();
    return user == 0 || user == info.st_uid;
  }

 private:
  int fd_;
  const struct timespec status_times_[2];
  const bool may_set_times_;
  const bool on_share_;
  FileIdentity identity_;
  off_t offset_ = -1;
  bool times_saved_ = false;
  bool wrote_ = false;
  struct timespec times_[2] = {};
};

// On a share that passes locks to its server, closing a file sends the
// release of its lock on its way without waiting for it, so the run's own
// lock on a file it has just written (a second name of it) may still be
// there: a held lock is asked for again a few times, for about 30 ms in all,
// before the file is left alone. Another program's lock is honoured all the
// same; it only costs that wait.
bool LockExclusively(int fd) {
  struct timespec pause = {0, 1000 * 1000};
  for (int attempt = 0;; ++attempt) {
    if (LockUnlessHeldElsewhere(fd, LOCK_EX)) return true;
    if (attempt == 5) return false;
    nanosleep(&pause, nullptr);
    pause.tv_nsec *= 2;
  }
}

// Why open(2) for writing failed, in the run's words.
WriteRefusal RefusalOfOpen(int error) {
  switch (error) {
    case EACCES:  // no write permission for this user
    case EPERM:   // an immutable or append-only file
    case EROFS:
      return WriteRefusal::kReadOnly;
    case ETXTBSY:  // a running program's image
      return WriteRefusal::kHeldElsewhere;
    case EMFILE:
    case ENFILE:
    case ENOMEM:
      return WriteRefusal::kShortOfResources;
    case ENOENT:
    case ENOTDIR:
      return WriteRefusal::kChangedSinceRead;  // gone since it was read
    default:
      return WriteRefusal::kOther;
  }
}

bool HasWritePermissionBits(const struct stat& info) {
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
}

class PosixPatchApi final : public PatchApi {
 public:
  std::unique_ptr<PatchTarget> Open(const char* path, WriteRefusal* refusal) override {
    WriteRefusal ignored;
    if (refusal == nullptr) refusal = &ignored;
    // O_NONBLOCK keeps a FIFO from hanging the open; it is refused below.
    // Reading the bytes to compare should not move the access time.
    const int fd = OpenKeepingAccessTime(path, O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
      *refusal = RefusalOfOpen(errno);
      return nullptr;
    }
    // Only a lock that someone holds keeps the file from being patched. On a
    // file system without a lock service there is none to honour; the check
    // of the model's bytes before the write still guards the change.
    if (!LockExclusively(fd)) {
      close(fd);
      *refusal = WriteRefusal::kHeldElsewhere;
      return nullptr;
    }
    struct stat info;
    // Only regular files are patched. A file without any write permission bit
    // is treated as read-only even for root, as the native read-only
    // attribute would be. The status is taken under the lock, so that the
    // times it holds are those that will be put back; where the system
    // caches attributes, those this open brought (see CachedStatus).
    const bool known = CachedStatus(fd, &info);
    if (!known || !S_ISREG(info.st_mode) || !HasWritePermissionBits(info)) {
      *refusal = known && S_ISREG(info.st_mode) ? WriteRefusal::kReadOnly : WriteRefusal::kOther;
      close(fd);
      return nullptr;
    }
    std::unique_ptr<PatchTarget> target(new (std::nothrow) PosixPatchTarget(fd, info));
    if (target == nullptr) {
      close(fd);
      *refusal = WriteRefusal::kShortOfResources;
    }
    return target;
  }

  WriteRefusal WouldRefuse(const char* path) override {
    // The same tests as Open() and SaveTimes() in their order, on the
    // status alone; the permission as the effective user has it.
    struct stat info;
    if (stat(path, &info) != 0) return RefusalOfOpen(errno);
    if (!S_ISREG(info.st_mode)) return WriteRefusal::kOther;
    if (!HasWritePermissionBits(info)) return WriteRefusal::kReadOnly;
    if (faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) return RefusalOfOpen(errno);
    return PosixPatchTarget::MaySetTimesOf(info) ? WriteRefusal::kNone : WriteRefusal::kNotOwner;
  }

  PatchTarget::TimesAfterClose ConfirmTimes(const char* path, const FileTimes& times,
                                            std::string* kept) override {
    using TimesAfterClose = PatchTarget::TimesAfterClose;
    struct statx info;
    const auto held = [&] {
      return Near(info.stx_atime, times.values[0]) && Near(info.stx_mtime, times.values[1]);
    };
    if (ServerTimes(path, &info) && held()) return TimesAfterClose::kKept;
    struct timespec put_back[2];
    for (int i = 0; i < 2; ++i) {
      put_back[i].tv_sec = static_cast<time_t>(times.values[i] / 1000000000);
      put_back[i].tv_nsec = static_cast<long>(times.values[i] % 1000000000);
    }
    // A close that reaches the server even later is set over again, a few
    // times, after pauses of 1 to 32 ms.
    struct timespec pause = {0, 1000 * 1000};
    for (int attempt = 0; attempt < 6; ++attempt) {
      if (attempt > 0) {
        nanosleep(&pause, nullptr);
        pause.tv_nsec *= 2;
      }
      if (utimensat(AT_FDCWD, path, put_back, 0) == 0 && ServerTimes(path, &info) && held()) {
        return TimesAfterClose::kSetAgain;
      }
    }
    *kept = ServerTimes(path, &info) ? "modified " + UtcText(info.stx_mtime.tv_sec) +
                                           ", accessed " + UtcText(info.stx_atime.tv_sec)
                                     : "times that cannot be read";
    return TimesAfterClose::kNotKept;
  }
};

}  // namespace

PatchApi* PatchApi::Default() {
  static PosixPatchApi* api = new PosixPatchApi;
  return api;
}

}  // namespace kestrino
