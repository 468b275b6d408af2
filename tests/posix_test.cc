// POSIX only: the lock decision that the reader and the writer share, and the
// built program on files that only POSIX systems make: files beyond 2 GiB,
// files another process holds under an exclusive lock, and FIFOs.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_api.h"
#include "platform/open_posix.h"
#include "platform/patch_api.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tiff_builder.h"

namespace kestrino {
namespace {

using test::ByteOrder;
using test::ReadFileBytes;
using test::RunResult;
using test::TempDir;

struct LockErrorCase {
  int error;
  bool held_elsewhere;
};

// Only a lock that somebody holds shuts a file out. A file system that has no
// lock service refuses flock itself; reader and writer then go on unlocked.
TEST(LockDecisionTest, OnlyAHeldLockShutsTheFileOut) {
  const LockErrorCase cases[] = {
      {EWOULDBLOCK, true}, {EAGAIN, true},  {ENOLCK, false}, {EOPNOTSUPP, false},
      {ENOTSUP, false},    {ENOSYS, false}, {EINVAL, false}, {EBADF, false},
      {EIO, false},        {EACCES, false}, {EINTR, false},  {0, false},
  };
  for (const LockErrorCase& c : cases) {
    EXPECT_EQ(c.held_elsewhere, LockIsHeldElsewhere(c.error)) << "errno " << c.error;
  }
}

TEST(LockDecisionTest, TakesFreeLocksAndRespectsHeldOnes) {
  TempDir dir;
  const std::string path = dir.Write("f.nef", {1, 2, 3});
  const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const int other = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_GE(other, 0);
  EXPECT_TRUE(LockUnlessHeldElsewhere(holder, LOCK_SH));
  EXPECT_TRUE(LockUnlessHeldElsewhere(other, LOCK_SH));  // readers share
  EXPECT_FALSE(LockUnlessHeldElsewhere(other, LOCK_EX));
  ASSERT_EQ(0, flock(holder, LOCK_UN));
  ASSERT_EQ(0, flock(other, LOCK_UN));
  EXPECT_TRUE(LockUnlessHeldElsewhere(holder, LOCK_EX));
  EXPECT_FALSE(LockUnlessHeldElsewhere(other, LOCK_SH));
  close(holder);
  close(other);
}

// Errors of the locking call itself, other than a lock held elsewhere, leave
// no lock to honour: the file is used. Through the real call: a descriptor
// that cannot be locked (EBADF: closed, or opened for its path only) and an
// operation it refuses (EINVAL).
TEST(LockDecisionTest, LockCallErrorsOtherThanHeldLetTheFileBeUsed) {
  TempDir dir;
  const std::string path = dir.Write("f.nef", {1, 2, 3});
  const int path_only = open(path.c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(path_only, 0);
  const int closed = dup(path_only);
  ASSERT_GE(closed, 0);
  close(closed);
  for (int fd : {closed, path_only}) {
    errno = 0;
    EXPECT_NE(0, flock(fd, LOCK_EX | LOCK_NB));
    EXPECT_EQ(EBADF, errno);
    EXPECT_TRUE(LockUnlessHeldElsewhere(fd, LOCK_EX)) << fd;
    EXPECT_TRUE(LockUnlessHeldElsewhere(fd, LOCK_SH)) << fd;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_NE(0, flock(fd, LOCK_SH | LOCK_EX | LOCK_NB));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_TRUE(LockUnlessHeldElsewhere(fd, LOCK_SH | LOCK_EX));
  close(fd);
  close(path_only);
}

// At the process's limit on open files, both opens say that they ran out
// of open files, and the limit reads as set. In a child, whose limit is
// lowered to the lowest free descriptor.
TEST(PosixPlatformTest, OpensAtTheLimitOnOpenFilesAreShortages) {
  TempDir dir;
  const std::string path = dir.Write("f.nef", {'I', 'I', 42, 0});
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A first round below the limit: a sanitizer's check of a class needs a
    // descriptor of its own the first time it meets the class, and at the
    // limit would take the class for a wrong one.
    int32_t first = -1;
    if (FileApi::Default()->OpenShared(path.c_str(), &first) == 0) FileApi::Default()->Close(first);
    std::unique_ptr<PatchTarget> target = PatchApi::Default()->Open(path.c_str());
    if (target == nullptr || !target->Close()) _exit(3);
    target.reset();
    const int lowest_free = dup(0);
    close(lowest_free);
    struct rlimit limit;
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(lowest_free);
    if (lowest_free < 0 || setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
    int32_t descriptor;
    const int32_t error = FileApi::Default()->OpenShared(path.c_str(), &descriptor);
    WriteRefusal refusal = WriteRefusal::kNone;
    const bool refused = PatchApi::Default()->Open(path.c_str(), &refusal) == nullptr;
    _exit(IsShortOfResources(error) && refused && refusal == WriteRefusal::kShortOfResources &&
                  FileApi::Default()->OpenFileLimit() == lowest_free
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

class PosixProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(test::ProgramUnderTest().empty()) << "KESTRINO_PROGRAM is not set";
  }

  // Runs the program under a guard that ends it after five minutes, so that
  // a run that hangs fails the test instead of the whole suite (its exit
  // status is then 124 or a signal's).
  RunResult Run(const std::vector<std::string>& args) {
    std::vector<std::string> guarded = {"-k", "10", "300", test::ProgramUnderTest()};
    guarded.insert(guarded.end(), args.begin(), args.end());
    return test::RunProgram("/usr/bin/timeout", guarded, dir_.path());
  }

  std::string WriteCamera(const std::string& name, const std::string& model) {
    return dir_.Write(name, test::CameraLikeNef(ByteOrder::kBig, model, 0, &model_at_));
  }

  std::string ModelOf(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char model[11] = {};
    const ssize_t n = pread(fd, model, sizeof model, model_at_);
    close(fd);
    return std::string(model, n > 0 ? static_cast<size_t>(n) : 0);
  }

  TempDir dir_;
  uint32_t model_at_ = 0;
};

const std::string kD3(std::string("NIKON D3\0\0\0", 11));
const std::string kD700(std::string("NIKON D700\0", 11));

// The header, the directories and the model lie at the file's start; the file
// ends beyond 2 GiB, and beyond 4 GiB, where a size cut to 31 or 32 bits
// would leave no bytes, or a few, to read. The files are sparse.
TEST_F(PosixProgramTest, FilesBeyond2GiBAreReadAndChanged) {
  for (int64_t size : {(int64_t{1} << 31) + 1, (int64_t{1} << 32) + 64}) {
    const std::string path = WriteCamera("big.nef", "NIKON D3");
    ASSERT_EQ(0, truncate(path.c_str(), static_cast<off_t>(size)));
    const RunResult result = Run({"big.nef"});
    EXPECT_EQ(0, result.exit_status) << size;
    EXPECT_EQ("big.nef D3->D700\n", result.out) << size;
    EXPECT_EQ(kD700, ModelOf(path)) << size;
    struct stat info;
    ASSERT_EQ(0, stat(path.c_str(), &info));
    EXPECT_EQ(size, static_cast<int64_t>(info.st_size));
    ASSERT_EQ(0, unlink(path.c_str()));
  }
}

// A file that another process (here: another open file description) holds
// under an exclusive lock is being written by it. Reading it harms nothing,
// so it is read and reported; a change due is not written, as for any file
// that cannot be opened for writing, and the line stays open.
TEST_F(PosixProgramTest, FileUnderAnotherExclusiveLockIsReadButNotChanged) {
  const std::string path = WriteCamera("held.nef", "NIKON D3");
  const std::vector<uint8_t> before = ReadFileBytes(path);
  const int holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(0, flock(holder, LOCK_EX | LOCK_NB));
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  for (const Case& c :
       {Case{{"held.nef"}, "held.nef "}, Case{{"held.nef", "D3"}, "held.nef Already D3\n"},
        Case{{"--jobs", "4", "held.nef"}, "held.nef "}}) {
    const RunResult result = Run(c.args);
    EXPECT_EQ(0, result.exit_status);
    EXPECT_EQ(c.out, result.out);
  }
  EXPECT_EQ(before, ReadFileBytes(path));
  close(holder);
  EXPECT_EQ("held.nef D3->D700\n", Run({"held.nef"}).out);
}

// A FIFO that a name or a pattern leads to has nothing to read: it neither
// hangs the run nor costs the lines printed before it.
TEST_F(PosixProgramTest, FifoNeitherHangsNorLosesEarlierLines) {
  WriteCamera("a.nef", "NIKON D3");
  WriteCamera("z.nef", "NIKON D700");
  ASSERT_EQ(0, mkfifo(dir_.Join("x.nef").c_str(), 0600));
  RunResult by_name = Run({"x.nef"});
  EXPECT_EQ(0, by_name.exit_status);
  EXPECT_EQ("x.nef Model not found.\n", by_name.out);
  RunResult by_pattern = Run({"*.nef"});
  EXPECT_EQ(0, by_pattern.exit_status);
  ASSERT_TRUE(test::SearchOrderIsSorted());
  const std::string at = dir_.path() + "/";  // a pattern without a directory takes the current one
  EXPECT_EQ(at + "a.nef D3->D700\n" + at + "x.nef Model not found.\n" + at + "z.nef D700->D3\n",
            by_pattern.out);
  // Side by side, the FIFO keeps no other file waiting either.
  RunResult side_by_side = Run({"--jobs", "3", "*.nef"});
  EXPECT_EQ(0, side_by_side.exit_status);
  EXPECT_EQ(at + "a.nef D700->D3\n" + at + "x.nef Model not found.\n" + at + "z.nef D3->D700\n",
            side_by_side.out);
  struct stat info;
  ASSERT_EQ(0, stat(dir_.Join("x.nef").c_str(), &info));
  EXPECT_TRUE(S_ISFIFO(info.st_mode));
}

// Two names of one file matched by one pattern, with files side by side:
// the later name waits for the earlier one, so each sees what the one before
// it made of the file, as one file after another would.
TEST_F(PosixProgramTest, NamesOfOneFileAreTakenOneAfterAnother) {
  const std::string first = WriteCamera("a.nef", "NIKON D3");
  ASSERT_EQ(0, link(first.c_str(), dir_.Join("b.nef").c_str()));
  ASSERT_EQ(0, symlink("a.nef", dir_.Join("c.nef").c_str()));
  ASSERT_EQ(0, symlink(first.c_str(), dir_.Join("d.nef").c_str()));
  WriteCamera("e.nef", "NIKON D700");
  const std::string at = dir_.path() + "/";
  int runs = 0;
  for (int round = 0; round < 10; ++round) {
    for (const char* jobs : {"1", "8"}) {
      test::SetPastFileTimes(first);
      const test::FileTimes times = test::GetFileTimes(first);
      const RunResult result = Run({"--jobs", jobs, "*.nef"});
      EXPECT_EQ(0, result.exit_status);
      EXPECT_EQ(at + "a.nef D3->D700\n" + at + "b.nef D700->D3\n" + at + "c.nef D3->D700\n" + at +
                    "d.nef D700->D3\n" + at + "e.nef " +
                    (runs++ % 2 == 0 ? "D700->D3\n" : "D3->D700\n"),
                result.out)
          << jobs << " jobs, round " << round;
      // The times first: reading the model back may move the access time.
      EXPECT_EQ(times, test::GetFileTimes(first));
      EXPECT_EQ(kD3, ModelOf(first));
    }
  }
}

// Whether every user may pass through each folder above path (and path's
// own, once it is made open); stores the first one that is not in *closed.
bool OpenToEveryUser(const std::string& path, std::string* closed) {
  namespace fs = std::filesystem;
  for (fs::path at = fs::path(path).parent_path(); !at.empty(); at = at.parent_path()) {
    struct stat info;
    if (stat(at.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) {
      *closed = at.string();
      return false;
    }
    if (at == at.root_path()) break;
  }
  return true;
}

// Copies the program under test into bin, which everyone may enter and run
// from. Returns the copy's path; stores a folder above bin that other users
// cannot pass in *closed instead, or returns "" when the copy failed.
std::string CopyForEveryUser(const TempDir& bin, std::string* closed) {
  namespace fs = std::filesystem;
  if (!OpenToEveryUser(bin.path(), closed)) return "";
  const std::string copy = bin.Join("kestrino");
  std::error_code error;
  fs::copy_file(test::ProgramUnderTest(), copy, error);
  if (error || chmod(copy.c_str(), 0755) != 0 || chmod(bin.path().c_str(), 0755) != 0) return "";
  return copy;
}

// A file that this user may write but does not own: its times could not be
// put back, so it is not written, and the change is reported as not made
// (the line stays open). The user's own file beside it is changed, times
// kept. Run as an unprivileged user, which needs root to arrange.
TEST_F(PosixProgramTest, FileOfAnotherOwnerIsNotWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  constexpr uid_t kNobody = 65534;
  // The build tree may lie where only root may enter (a clone under /root):
  // the other user runs a copy from a folder that everyone may enter.
  TempDir bin;
  std::string unreachable;
  const std::string program = CopyForEveryUser(bin, &unreachable);
  if (!unreachable.empty()) GTEST_SKIP() << unreachable << " is closed to other users";
  if (!OpenToEveryUser(dir_.path(), &unreachable)) {
    GTEST_SKIP() << unreachable << " is closed to other users";
  }
  ASSERT_FALSE(program.empty());
  ASSERT_EQ(0, chmod(dir_.path().c_str(), 0777));
  const std::string theirs = WriteCamera("a.nef", "NIKON D3");
  const std::string mine = WriteCamera("b.nef", "NIKON D3");
  ASSERT_EQ(0, chmod(theirs.c_str(), 0666));
  ASSERT_EQ(0, chown(mine.c_str(), kNobody, kNobody));
  test::SetPastFileTimes(theirs);
  test::SetPastFileTimes(mine);
  const std::vector<uint8_t> their_bytes = ReadFileBytes(theirs);
  const test::FileTimes their_times = test::GetFileTimes(theirs);
  const test::FileTimes my_times = test::GetFileTimes(mine);
  const std::string as_nobody = "--reuid=" + std::to_string(kNobody);
  for (const char* jobs : {"1", "4"}) {
    const RunResult result =
        test::RunProgram("/usr/bin/setpriv",
                         {as_nobody, "--regid=" + std::to_string(kNobody), "--clear-groups",
                          "/usr/bin/timeout", "300", program, "--jobs", jobs, "*.nef"},
                         dir_.path());
    EXPECT_EQ(0, result.exit_status) << result.err;
    const std::string at = dir_.path() + "/";
    const std::string change = std::string(jobs[0] == '1' ? "D3->D700" : "D700->D3");
    EXPECT_EQ(at + "a.nef " + at + "b.nef " + change + "\n", result.out) << jobs;
    // Its modification time is untouched. Reading it may move its access
    // time: only a file's owner may ask that a read leave that be.
    EXPECT_EQ(their_times.modification, test::GetFileTimes(theirs).modification);
    EXPECT_EQ(my_times, test::GetFileTimes(mine));
    EXPECT_EQ(their_bytes, ReadFileBytes(theirs));
  }
  EXPECT_EQ(kD3, ModelOf(mine));
  // --json names the reason, and a dry run foretells it from the status;
  // the dry run writes neither file.
  for (const char* dry : {"-n", "--json"}) {
    const RunResult result =
        test::RunProgram("/usr/bin/setpriv",
                         {as_nobody, "--regid=" + std::to_string(kNobody), "--clear-groups",
                          "/usr/bin/timeout", "300", program, dry, "--json", "a.nef", "D700"},
                         dir_.path());
    EXPECT_EQ(0, result.exit_status) << result.err;
    EXPECT_EQ(
        "{\"path\":\"a.nef\",\"outcome\":\"not written\",\"model_before\":\"NIKON D3\","
        "\"model_after\":\"NIKON D3\",\"warnings\":[],\"reason\":\"not the owner\"}\n",
        result.out)
        << dry;
    EXPECT_EQ(their_bytes, ReadFileBytes(theirs));
  }
}

}  // namespace
}  // namespace kestrino
