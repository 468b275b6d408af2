/*
 * Runs a program as a child process, gathers both its output streams until they close, then reaps
 * it for its status; the other functions set or read file state through POSIX calls. Both pipes
 * are drained before the wait, since a child blocked on a full pipe would never exit.
 */
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/run_program.h"
#include "support/stop_signals_posix.h"

namespace kestrino {
namespace test {

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                     const std::string& working_directory) {
  RunResult result;
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) std::abort();
  const pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(err_pipe[0]);
    DefaultStopSignals();
    // 127 stands for a failed chdir as well as a failed exec; _exit skips the exit handlers and
    // stream buffers copied from the parent.
    if (!working_directory.empty() && chdir(working_directory.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held a write end, read would never report the end of the stream and the loop
  // below would not finish.
  close(out_pipe[1]);
  close(err_pipe[1]);
  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  while (open_pipes > 0) {
    if (poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up alone also sets revents, so the read below gets to see the end. A closed pipe's
      // -1 makes poll pass over its slot.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  // A death by signal lands above the exit codes 0 to 255: signal 9 gives 1009.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  return result;
}

void SetStateFolderForRuns(const std::string& folder) {
  setenv("XDG_STATE_HOME", folder.c_str(), 1);
}

// A process hands on only the low 8 bits: -1 shows as 255, 256 as 0.
int ExitStatusOf(int entry_result) { return entry_result & 0xFF; }

std::string NativeLines(const std::string& text) { return text; }

std::string NativePath(const std::string& path) { return path; }

bool SearchOrderIsSorted() { return true; }

// Linux honours O_NOATIME for the owner and root, which the tests run as.
bool ReadingKeepsAccessTime() { return true; }

FileTimes GetFileTimes(const std::string& path) {
  struct stat info;
  FileTimes times;
  // A failed stat gives all zeros.
  if (stat(path.c_str(), &info) != 0) return times;
  times.access = info.st_atim.tv_sec * 1000000000LL + info.st_atim.tv_nsec;
  times.modification = info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
  return times;
}

void SetPastFileTimes(const std::string& path) {
  const struct timespec times[2] = {{1000000000, 123456789}, {1100000000, 987654321}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void MakeReadOnly(const std::string& path) { chmod(path.c_str(), 0444); }

ReaderHold::ReaderHold(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
  // Does not wait: if the lock is refused, the file is closed and held() is false.
  if (fd_ >= 0 && flock(fd_, LOCK_SH | LOCK_NB) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

ReaderHold::~ReaderHold() {
  if (fd_ >= 0) close(fd_);
}

}  // namespace test
}  // namespace kestrino
