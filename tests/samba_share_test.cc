// The built program on a real SMB share: Samba's smbd, started by the test
// on the loopback interface with a configuration and folders of its own,
// served to a FUSE SMB client (smbnetfs, built on Samba's libsmbclient) that
// the test mounts; both are stopped and removed at the end. Each scenario
// runs the program through the mount and checks what the server's own
// folder holds: the report, the 3 bytes and nothing else, the length, the
// times (to the second: what this client shows of them), the journal and
// --undo, --dry-run, a tree, a stop, a lock.
//
// Skipped, saying why, where FUSE, Samba or smbnetfs is missing.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "support/run_program.h"
#include "support/stop_signals_posix.h"
#include "support/temp_dir.h"
#include "support/tiff_builder.h"

namespace kestrino {
namespace {

using test::ByteOrder;

// A guard, not a window: the server and the mount come up in well under a
// second; a machine under load may take long, and only a hang is a failure.
constexpr int kStartGuardSeconds = 120;

// Whether process `pid` is stopped (by a signal or its tracer) inside system
// call `call`, as /proc says.
bool StoppedInCall(pid_t pid, long call) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const size_t state = line.rfind(") ");
  if (state == std::string::npos || (line[state + 2] != 't' && line[state + 2] != 'T')) {
    return false;
  }
  std::ifstream calls("/proc/" + std::to_string(pid) + "/syscall");
  long current = -1;
  return static_cast<bool>(calls >> current) && current == call;
}

bool Executable(const char* path) { return access(path, X_OK) == 0; }

void WriteText(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

pid_t Start(const std::vector<std::string>& argv, const std::string& home, const std::string& log) {
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    // A group of its own: smbd ends its whole process group as it stops.
    setpgid(0, 0);
    setenv("HOME", home.c_str(), 1);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return child;
}

// Samba serving one folder, mounted through smbnetfs, for the whole suite.
class SambaShare {
 public:
  // Empty when it came up; otherwise why not.
  std::string Start() {
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "FUSE is missing (/dev/fuse)";
    if (!Executable("/usr/sbin/smbd")) return "Samba's smbd is missing (Debian's samba)";
    if (!Executable("/usr/bin/smbnetfs")) return "smbnetfs is missing (Debian's smbnetfs)";
    for (const char* folder :
         {"share", "state", "cache", "private", "lock", "run", "home/.smb", "mnt", "journals"}) {
      dir_.MakeDirectory(folder);
    }
    const std::string root = dir_.path();
    WriteText(dir_.Join("smb.conf"),
              "[global]\n"
              "  interfaces = lo\n"
              "  bind interfaces only = yes\n"
              "  smb ports = 445\n"
              "  disable netbios = yes\n"
              "  server role = standalone server\n"
              "  map to guest = Bad User\n"
              "  guest account = root\n"
              "  state directory = " +
                  root +
                  "/state\n"
                  "  cache directory = " +
                  root +
                  "/cache\n"
                  "  private dir = " +
                  root +
                  "/private\n"
                  "  lock directory = " +
                  root +
                  "/lock\n"
                  "  pid directory = " +
                  root +
                  "/run\n"
                  "  ncalrpc dir = " +
                  root +
                  "/run/ncalrpc\n"
                  "  log file = " +
                  root +
                  "/smbd.log\n"
                  "  load printers = no\n"
                  "  printcap name = /dev/null\n"
                  "  disable spoolss = yes\n"
                  "[photos]\n"
                  "  path = " +
                  root +
                  "/share\n"
                  "  read only = no\n"
                  "  guest ok = yes\n"
                  "  force user = root\n",
              0644);
    WriteText(dir_.Join("home/.smb/smbnetfs.conf"),
              "smb_query_browsers false\n"
              "auth \"guest\" \"\"\n"
              "host 127.0.0.1 visible=true\n",
              0600);
    WriteText(dir_.Join("home/.smb/smb.conf"), "[global]\n  client min protocol = SMB2\n", 0600);
    smbd_ = kestrino::Start({"/usr/sbin/smbd", "--foreground", "--no-process-group",
                             "--configfile=" + dir_.Join("smb.conf")},
                            dir_.Join("home"), dir_.Join("smbd.out"));
    // Up once the client's mount shows this server's share: a marker made
    // on its disk, so that another server on the port is never taken for it.
    WriteText(dir_.Join("share/kestrino-test-marker"), "", 0644);
    for (int waited = 0; waited < kStartGuardSeconds * 10; ++waited) {
      if (waitpid(smbd_, nullptr, WNOHANG) == smbd_) {
        smbd_ = 0;
        return "smbd ended at its start (is port 445 of the loopback taken?); see " +
               dir_.Join("smbd.out");
      }
      if (smbnetfs_ <= 0 && waited % 10 == 0 && waited > 0) {
        smbnetfs_ = kestrino::Start({"/usr/bin/smbnetfs", dir_.Join("mnt"), "-f"},
                                    dir_.Join("home"), dir_.Join("smbnetfs.out"));
      }
      if (smbnetfs_ > 0 && access((Photos() + "/kestrino-test-marker").c_str(), F_OK) == 0) {
        return "";
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return "the share did not come up within the guard; see " + dir_.Join("smbd.out");
  }

  void Stop() {
    if (smbnetfs_ > 0) {
      // Where the mount is gone already this fails, and the client is
      // ended below all the same.
      if (std::system(("fusermount3 -u " + dir_.Join("mnt") + " 2>/dev/null").c_str()) != 0) {
      }
      kill(smbnetfs_, SIGTERM);
      waitpid(smbnetfs_, nullptr, 0);
      smbnetfs_ = 0;
    }
    if (smbd_ > 0) {
      kill(smbd_, SIGTERM);
      waitpid(smbd_, nullptr, 0);
      smbd_ = 0;
    }
  }

  ~SambaShare() { Stop(); }

  // The share as the client shows it, and the server's own folder.
  std::string Photos() const { return dir_.Join("mnt/127.0.0.1/photos"); }
  std::string Served() const { return dir_.Join("share"); }
  std::string Journals() const { return dir_.Join("journals"); }

 private:
  test::TempDir dir_;
  pid_t smbd_ = 0;
  pid_t smbnetfs_ = 0;
};

class SambaShareTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    share_ = new SambaShare;
    why_not_ = share_->Start();
  }
  static void TearDownTestSuite() {
    delete share_;
    share_ = nullptr;
  }
  void SetUp() override {
    if (!why_not_.empty()) GTEST_SKIP() << "no SMB share to test on: " << why_not_;
    program_ = test::ProgramUnderTest();
    ASSERT_FALSE(program_.empty()) << "KESTRINO_PROGRAM is not set";
    // Each scenario in a folder of its own on the share.
    folder_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(0, mkdir((share_->Served() + "/" + folder_).c_str(), 0777));
  }

  // A photo written on the server's side, its times in the past.
  std::string Photo(const std::string& name, const char* model) {
    const std::string served = share_->Served() + "/" + folder_ + "/" + name;
    const size_t slash = served.rfind('/');
    EXPECT_EQ(0, std::system(("mkdir -p '" + served.substr(0, slash) + "'").c_str()));
    std::ofstream out(served, std::ios::binary);
    const std::vector<uint8_t> bytes = test::CameraLikeNef(ByteOrder::kBig, model);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    test::SetPastFileTimes(served);
    return served;
  }

  test::RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), {"XDG_STATE_HOME=" + share_->Journals(), program_});
    return test::RunProgram("/usr/bin/env", args, share_->Photos() + "/" + folder_);
  }

  // Bytes that differ between two contents of one length.
  static size_t Differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t count = a.size() == b.size() ? 0 : SIZE_MAX;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) count += a[i] != b[i];
    return count;
  }

  // Times to the second, as the server's folder holds them.
  static std::pair<time_t, time_t> Seconds(const std::string& served) {
    struct stat info;
    stat(served.c_str(), &info);
    return {info.st_atim.tv_sec, info.st_mtim.tv_sec};
  }

  static SambaShare* share_;
  static std::string why_not_;
  std::string program_;
  std::string folder_;
};

SambaShare* SambaShareTest::share_ = nullptr;
std::string SambaShareTest::why_not_;

// A run over a tree, its undo, a dry run: the report, exactly 3 bytes and
// the length, and the modification time of every file not written, each as
// the server's own disk holds them (the server's own reads for the client
// move the access time as any reader's do). The times of written files are
// checked by WrittenFilesKeepTheirTimes.
TEST_F(SambaShareTest, RunUndoAndDryRunKeepBytesAndLength) {
  const std::vector<std::string> served = {Photo("a.nef", "NIKON D3"),
                                           Photo("2009/b.nef", "NIKON D3"),
                                           Photo("2009/c.nef", "NIKON D700")};
  std::vector<std::pair<time_t, time_t>> times;
  std::vector<std::vector<uint8_t>> before;
  for (const std::string& path : served) times.push_back(Seconds(path));
  for (const std::string& path : served) before.push_back(test::ReadFileBytes(path));
  // Times first, then bytes; the examined file's modification time only.
  auto expect_as_before = [&](const char* when, const std::vector<size_t>& changed) {
    for (size_t i = 0; i < served.size(); ++i) {
      const bool was_changed = std::find(changed.begin(), changed.end(), i) != changed.end();
      if (!was_changed) {
        EXPECT_EQ(times[i].second, Seconds(served[i]).second) << when;
      }
    }
    for (size_t i = 0; i < served.size(); ++i) {
      const std::vector<uint8_t> bytes = test::ReadFileBytes(served[i]);
      const bool was_changed = std::find(changed.begin(), changed.end(), i) != changed.end();
      EXPECT_EQ(was_changed ? 3u : 0u, Differing(before[i], bytes)) << when << " " << served[i];
    }
    // This test's reads moved the access times: taken anew.
    for (size_t i = 0; i < served.size(); ++i) times[i] = Seconds(served[i]);
  };
  const test::RunResult dry = Run({"--dry-run", "**/*.nef", "D700"});
  EXPECT_EQ(0, dry.exit_status) << dry.err;
  expect_as_before("dry run", {});
  // What the server's reads left, for the run to keep.
  for (size_t i = 0; i < served.size(); ++i) times[i] = Seconds(served[i]);
  const test::RunResult run = Run({"**/*.nef", "D700"});
  EXPECT_EQ(0, run.exit_status) << run.err;
  EXPECT_NE(std::string::npos, run.out.find("a.nef D3->D700\n")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("2009/b.nef D3->D700\n")) << run.out;
  EXPECT_NE(std::string::npos, run.out.find("2009/c.nef Already D700\n")) << run.out;
  expect_as_before("run", {0, 1});
  const test::RunResult undo = Run({"--undo"});
  EXPECT_EQ(0, undo.exit_status) << undo.err;
  for (size_t i = 0; i < served.size(); ++i) {
    EXPECT_EQ(before[i], test::ReadFileBytes(served[i])) << "undo " << served[i];
  }
  EXPECT_EQ(times[2].second, Seconds(served[2]).second);
}

// Every written file keeps its modification time to the second, after the
// run and after its undo, as the server's disk holds it. smbnetfs closes a
// file on the server after close(2) has returned, and Samba then sets the
// time of a handle that wrote, over the one put back; the program looks at
// the files again once those closes have arrived. Many files, so that
// closes that come late are among them. (Access times: the server's own
// reads for the client move them, as any reader's do.)
TEST_F(SambaShareTest, WrittenFilesKeepTheirTimes) {
  std::vector<std::string> served;
  for (int i = 0; i < 40; ++i) {
    served.push_back(Photo("p" + std::to_string(i) + ".nef", "NIKON D3"));
  }
  const time_t past = Seconds(served[0]).second;
  for (const char* command : {"run", "undo"}) {
    const test::RunResult result = command == std::string("run") ? Run({"-j", "8", "*.nef", "D700"})
                                                                 : Run({"-j", "8", "--undo"});
    EXPECT_EQ(0, result.exit_status) << command << ": " << result.err;
    EXPECT_EQ(std::string::npos, result.err.find("did not keep")) << command << ": " << result.err;
    int moved = 0;
    for (const std::string& path : served) moved += Seconds(path).second != past;
    EXPECT_EQ(0, moved) << command << ": files whose modification time moved";
  }
  EXPECT_EQ(test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"), test::ReadFileBytes(served[7]));
}

// A file only examined is never opened for writing: the server's disk sees
// a close after writing (inotify's IN_CLOSE_WRITE, which folder watchers and
// sync clients act on) for the changed file alone.
TEST_F(SambaShareTest, ExaminedFileIsNeverOpenedForWriting) {
  Photo("changed.nef", "NIKON D3");
  Photo("examined.nef", "NIKON D700");
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_LE(0, watch);
  ASSERT_LE(0, inotify_add_watch(watch, (share_->Served() + "/" + folder_).c_str(),
                                 IN_CLOSE_WRITE | IN_CLOSE_NOWRITE));
  const test::RunResult run = Run({"*.nef", "D700"});
  EXPECT_TRUE(run.exit_status == 0 || run.exit_status == 5) << run.err;
  std::vector<std::string> written, read_only;
  auto seen = [](const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  // The client closes on the server after the program's close returned:
  // the closes are waited for, with a guard.
  alignas(struct inotify_event) char buffer[8192];
  for (int waited = 0; waited < kStartGuardSeconds * 100 &&
                       !(seen(written, "changed.nef") && seen(read_only, "examined.nef"));
       ++waited) {
    const ssize_t n = read(watch, buffer, sizeof buffer);
    if (n <= 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(at);
      const std::string name = event->len > 0 ? event->name : "";
      ((event->mask & IN_CLOSE_WRITE) != 0 ? written : read_only).push_back(name);
      at += sizeof(struct inotify_event) + event->len;
    }
  }
  close(watch);
  EXPECT_NE(written.end(), std::find(written.begin(), written.end(), "changed.nef"));
  EXPECT_EQ(written.end(), std::find(written.begin(), written.end(), "examined.nef"));
  EXPECT_NE(read_only.end(), std::find(read_only.begin(), read_only.end(), "examined.nef"));
}

// A stop (Ctrl-C) in the middle of a run over many files: every file
// reported is changed, the rest not; the bare --undo then gives every byte
// back.
TEST_F(SambaShareTest, StoppedRunIsTakenBackWhole) {
  std::vector<std::string> served;
  for (int i = 0; i < 200; ++i)
    served.push_back(Photo("s" + std::to_string(i) + ".nef", "NIKON D3"));
  std::vector<std::vector<uint8_t>> before;
  for (const std::string& path : served) before.push_back(test::ReadFileBytes(path));
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    test::DefaultStopSignals();
    setenv("XDG_STATE_HOME", share_->Journals().c_str(), 1);
    if (chdir((share_->Photos() + "/" + folder_).c_str()) != 0) _exit(127);
    execl(program_.c_str(), program_.c_str(), "*.nef", "D700", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Stopped once some file is written, whenever that is.
  for (int waited = 0; waited < kStartGuardSeconds * 100; ++waited) {
    bool any = false;
    for (size_t i = 0; i < served.size() && !any; ++i) {
      any = test::ReadFileBytes(served[i]) != before[i];
    }
    if (any) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  const test::RunResult undo = Run({"--undo"});
  EXPECT_TRUE(undo.exit_status == 0 || undo.exit_status == 5) << undo.err;
  for (size_t i = 0; i < served.size(); ++i) EXPECT_EQ(before[i], test::ReadFileBytes(served[i]));
}

// A file changed on the server after the program read it, before it wrote:
// strace stops the program as it takes the file's lock (its read done, the
// model's bytes not yet read again under the lock), the server's disk gets
// another model meanwhile, and the program, let go, finds other bytes under
// the lock and leaves the file as the other writer left it.
TEST_F(SambaShareTest, FileChangedAfterItWasReadIsNotWritten) {
  if (!Executable("/usr/bin/strace")) GTEST_SKIP() << "strace is missing (Debian's strace)";
  if (test::RunProgram("/usr/bin/strace", {"-f", "-o", "/dev/null", "/bin/true"}, "/")
          .exit_status != 0) {
    GTEST_SKIP() << "strace cannot trace here (no ptrace)";
  }
  // LeakSanitizer cannot work under ptrace: a sanitized program is traced
  // without it. (This process read its own options as it started.)
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string asan_before = asan != nullptr ? asan : "";
  setenv("ASAN_OPTIONS", (asan_before + ":detect_leaks=0").c_str(), 1);
  uint32_t model_at = 0;
  const std::vector<uint8_t> photo = test::CameraLikeNef(ByteOrder::kBig, "NIKON D3", 0, &model_at);
  const std::string served = Photo("a.nef", "NIKON D3");
  const test::TempDir output;
  const pid_t tracer = fork();
  if (tracer == 0) {
    const int out = open(output.Join("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(output.Join("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (chdir((share_->Photos() + "/" + folder_).c_str()) != 0) _exit(127);
    execl("/usr/bin/strace", "strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=flock", "-e",
          "inject=flock:signal=SIGSTOP:when=1", program_.c_str(), "--no-journal", "a.nef", "D700",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // The program is strace's child, stopped at its lock once it is stopped
  // with flock as its call: strace also stops it at every other call on the
  // way, which looks the same in its state. Seen at the lock's own stop
  // before strace's SIGSTOP, a SIGCONT would be spent early; it is sent
  // again until strace ends, all within the guard.
  bool stopped = false;
  pid_t ended = 0;
  int status = 0;
  for (int waited = 0; waited < kStartGuardSeconds * 100 && ended == 0; ++waited) {
    std::ifstream children("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) +
                           "/children");
    pid_t program = 0;
    if (children >> program) {
      if (!stopped && StoppedInCall(program, SYS_flock)) {
        std::vector<uint8_t> changed = photo;
        changed[model_at + 7] = '4';  // another program's "NIKON D4"
        std::ofstream(served, std::ios::binary | std::ios::in | std::ios::out)
            .write(reinterpret_cast<const char*>(changed.data()),
                   static_cast<std::streamsize>(changed.size()));
        stopped = true;
      }
      if (stopped) kill(program, SIGCONT);
    }
    ended = waitpid(tracer, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (ended == 0) {
    kill(tracer, SIGKILL);
    waitpid(tracer, &status, 0);
  }
  if (asan != nullptr) {
    setenv("ASAN_OPTIONS", asan_before.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
  ASSERT_TRUE(stopped) << "the program never took the file's lock";
  std::vector<uint8_t> expected = photo;
  expected[model_at + 7] = '4';
  EXPECT_EQ(expected, test::ReadFileBytes(served));
  const std::vector<uint8_t> out = test::ReadFileBytes(output.Join("out"));
  const std::vector<uint8_t> err = test::ReadFileBytes(output.Join("err"));
  EXPECT_EQ("a.nef ", std::string(out.begin(), out.end()));
  EXPECT_EQ("", std::string(err.begin(), err.end()));
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(0, WEXITSTATUS(status));
}

// A file another program on this client holds locked is left unchanged and
// named: smbnetfs keeps flock(2) locks on the client (FUSE does not pass them
// to the server), so they hold between programs on one machine only.
TEST_F(SambaShareTest, FileLockedByAnotherProgramIsLeftAlone) {
  const std::string served = Photo("locked.nef", "NIKON D3");
  const std::vector<uint8_t> before = test::ReadFileBytes(served);
  const int fd = open((share_->Photos() + "/" + folder_ + "/locked.nef").c_str(), O_RDONLY);
  ASSERT_LE(0, fd);
  ASSERT_EQ(0, flock(fd, LOCK_EX | LOCK_NB));
  const test::RunResult run = Run({"locked.nef", "D700"});
  close(fd);
  EXPECT_EQ(0, run.exit_status) << run.err;
  EXPECT_EQ("locked.nef ", run.out);
  EXPECT_EQ(before, test::ReadFileBytes(served));
}

}  // namespace
}  // namespace kestrino
