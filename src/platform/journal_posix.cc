// JournalApi on POSIX: the XDG state folder, files made with O_EXCL and
// written with O_APPEND, so that each batch of records is one write(2) at
// the end, put on the disk with fdatasync(2); new names with fsync(2) of
// their folder.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/journal_api.h"

namespace kestrino {
namespace {

class PosixJournalFile final : public JournalFile {
 public:
  explicit PosixJournalFile(int fd) : fd_(fd) {}
  ~PosixJournalFile() override { close(fd_); }

  bool Append(const std::string& bytes, std::string* why) override {
    ssize_t n;
    do {
      n = write(fd_, bytes.data(), bytes.size());
    } while (n < 0 && errno == EINTR);
    if (n >= 0 && static_cast<size_t>(n) == bytes.size()) return true;
    const int failure = n < 0 ? errno : ENOSPC;
    if (n > 0) {
      // A short write (a full disk) left part of a line: it is taken away,
      // so that a reader never meets half a record.
      const off_t end = lseek(fd_, 0, SEEK_CUR);
      if (end >= n && ftruncate(fd_, end - n) != 0) {
      }
    }
    *why = std::strerror(failure);
    return false;
  }

  bool Sync(std::string* why) override {
    int synced;
    do {
      synced = fdatasync(fd_);
    } while (synced != 0 && errno == EINTR);
    if (synced == 0) return true;
    *why = std::strerror(errno);
    return false;
  }

 private:
  const int fd_;
};

// The folder that holds path, as open(2) takes it.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// fsync(2) of the folder, so that the names in it are on the disk.
bool SyncFolder(const std::string& folder, std::string* why) {
  int fd;
  do {
    fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *why = std::strerror(errno);
    return false;
  }
  int synced;
  do {
    synced = fsync(fd);
  } while (synced != 0 && errno == EINTR);
  // A file system that cannot sync a folder (EINVAL, as some FUSE and
  // network file systems answer) keeps its names as it keeps them; there
  // is nothing more to ask of it.
  const int failure = synced != 0 && errno != EINVAL && errno != ENOTSUP ? errno : 0;
  close(fd);
  if (failure == 0) return true;
  *why = std::strerror(failure);
  return false;
}

class PosixJournalApi final : public JournalApi {
 public:
  bool StateFolder(std::string* folder, std::string* why) override {
    const char* state = std::getenv("XDG_STATE_HOME");
    // XDG's base directory rules ignore a relative value.
    if (state != nullptr && state[0] == '/') {
      *folder = std::string(state) + "/kestrino";
      return true;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
      *why = "neither XDG_STATE_HOME nor HOME names a folder";
      return false;
    }
    // A home that is not there is not this program's to make (a service
    // user's, a container's): the run goes on as without a state folder.
    struct stat status;
    if (stat(home, &status) != 0 || !S_ISDIR(status.st_mode)) {
      *why = "the home folder '" + std::string(home) + "' does not exist";
      return false;
    }
    *folder = std::string(home) + "/.local/state/kestrino";
    return true;
  }

  bool MakeFolder(const std::string& folder, std::string* why) override {
    // Each missing folder from the top down; one that exists already is
    // left as it is. A folder made is on the disk once the folder above it
    // was synced, before anything is made in it.
    for (size_t at = 1; at <= folder.size(); ++at) {
      if (at < folder.size() && folder[at] != '/') continue;
      const std::string part = folder.substr(0, at);
      if (mkdir(part.c_str(), 0700) == 0) {
        if (!SyncFolder(FolderOf(part), why)) return false;
        continue;
      }
      if (errno == EEXIST) continue;
      *why = std::strerror(errno);
      return false;
    }
    struct stat info;
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      *why = "not a folder";
      return false;
    }
    return true;
  }

  std::unique_ptr<JournalFile> Create(const std::string& path, bool* exists,
                                      std::string* why) override {
    *exists = false;
    int fd;
    do {
      fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      *exists = errno == EEXIST;
      *why = std::strerror(errno);
      return nullptr;
    }
    return std::unique_ptr<JournalFile>(new PosixJournalFile(fd));
  }

  bool SyncName(const std::string& path, std::string* why) override {
    return SyncFolder(FolderOf(path), why);
  }

  bool Read(const std::string& path, size_t limit, std::string* bytes, bool* whole,
            std::string* why) override {
    bytes->clear();
    *whole = true;
    int fd;
    do {
      fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      *why = std::strerror(errno);
      return false;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      *why = S_ISDIR(info.st_mode) ? "a folder" : "not a regular file";
      close(fd);
      return false;
    }
    char buffer[65536];
    for (;;) {
      const size_t room = limit - bytes->size();
      const size_t want = room < sizeof buffer ? room + 1 : sizeof buffer;
      const ssize_t n = read(fd, buffer, want);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *why = std::strerror(errno);
        close(fd);
        return false;
      }
      if (n == 0) break;
      if (static_cast<size_t>(n) > room) {
        bytes->append(buffer, room);
        *whole = false;
        break;
      }
      bytes->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
  }

  bool List(const std::string& folder, std::vector<std::string>* names) override {
    names->clear();
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return false;
    for (;;) {
      errno = 0;
      const struct dirent* entry = readdir(dir);
      if (entry == nullptr) break;
      if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
      names->push_back(entry->d_name);
    }
    const bool ended = errno == 0;
    closedir(dir);
    return ended;
  }

  bool Remove(const std::string& path) override { return unlink(path.c_str()) == 0; }

  int64_t NowUtcMicroseconds() override {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
  }

  char Separator() override { return '/'; }
};

}  // namespace

JournalApi* JournalApi::Default() {
  static PosixJournalApi api;
  return &api;
}

}  // namespace kestrino
