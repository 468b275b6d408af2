// The built program with its standard error on a pseudo-terminal, as a
// person watching a run sees it: the summary's counts after real runs over
// mixed files, the progress line and its wiping, a stopped run's summary;
// and standard output the same bytes whether standard error is a terminal
// or a file. Every wait is bounded, so that a run that hangs fails the test
// instead of hanging it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "support/run_program.h"
#include "support/stop_signals_posix.h"
#include "support/temp_dir.h"
#include "support/tiff_builder.h"

namespace kestrino {
namespace {

using test::ByteOrder;
using test::TempDir;

// However loaded the machine, a run here is over long before this.
constexpr int kRunLimitMs = 300000;
constexpr int kPipeSize = 4096;
// ECMA-48's "erase in line", which ends every rewrite of the progress line.
const char kEraseLine[] = "\x1b[K";

// Where the run's two streams lead.
enum class Streams {
  kReportToPipe,    // standard output into a pipe, standard error on the terminal
  kBothOnTerminal,  // both on the terminal, as at a prompt
  kErrorToFile,     // standard output into a pipe, standard error into a file
};

struct TerminalRun {
  int exit_status = -1;  // as RunResult's: 1000 + the signal when killed by one
  std::string out;       // what went into the pipe
  std::string terminal;  // what reached the terminal, byte for byte
  std::string error_file;
};

// Called after each read of standard output, with all of it read so far.
using OnOutput = std::function<void(pid_t child, const std::string& out)>;

int64_t NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// Opens a pseudo-terminal of 80 columns whose output is passed on as
// written (no "\n" to "\r\n"), so that the test sees the program's bytes.
// Returns the leader's descriptor and stores the follower's.
int OpenTerminal(int* follower) {
  const int leader = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (leader < 0 || grantpt(leader) != 0 || unlockpt(leader) != 0) return -1;
  const struct winsize size = {24, 80, 0, 0};
  if (ioctl(leader, TIOCSWINSZ, &size) != 0) return -1;
  *follower = open(ptsname(leader), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (*follower < 0) return -1;
  struct termios modes;
  if (tcgetattr(*follower, &modes) != 0) return -1;
  modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  if (tcsetattr(*follower, TCSANOW, &modes) != 0) return -1;
  return leader;
}

// Runs the program in the directory with the streams led as asked, reads
// what it writes until it has ended, and returns it all. ADD_FAILUREs and
// kills the program when it runs beyond kRunLimitMs.
TerminalRun RunOnTerminal(const std::string& directory, const std::vector<std::string>& args,
                          Streams streams, const OnOutput& on_output = nullptr, int pipe_size = 0) {
  TerminalRun run;
  const std::string program = test::ProgramUnderTest();
  int follower = -1;
  const int leader = OpenTerminal(&follower);
  int out_pipe[2];
  if (leader < 0 || pipe2(out_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "no terminal or pipe: " << std::strerror(errno);
    return run;
  }
  if (pipe_size > 0 && fcntl(out_pipe[1], F_SETPIPE_SZ, pipe_size) != pipe_size) {
    ADD_FAILURE() << "cannot size the pipe";
  }
  TempDir error_dir;
  const std::string error_path = error_dir.Join("stderr.txt");
  const int error_file =
      streams == Streams::kErrorToFile
          ? open(error_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)
          : -1;

  const pid_t child = fork();
  if (child == 0) {
    setsid();
    dup2(streams == Streams::kBothOnTerminal ? follower : out_pipe[1], STDOUT_FILENO);
    dup2(streams == Streams::kErrorToFile ? error_file : follower, STDERR_FILENO);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    test::DefaultStopSignals();
    // The line is rewritten with the escape sequences, whatever the test
    // runs under.
    setenv("TERM", "xterm", 1);
    if (chdir(directory.c_str()) != 0) _exit(127);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // Only the program holds the follower and the pipe's write end now, so
  // the reads below end when it does.
  close(follower);
  close(out_pipe[1]);
  if (error_file >= 0) close(error_file);

  struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {leader, POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.terminal};
  const int64_t deadline = NowMs() + kRunLimitMs;
  bool in_time = true;
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) {
      in_time = false;
      break;
    }
    if (poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
        if (i == 0 && on_output) on_output(child, run.out);
        continue;
      }
      // The terminal's leader reads EIO once no follower is left open.
      close(fds[i].fd);
      fds[i].fd = -1;
    }
  }
  for (const struct pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }

  int status = 0;
  pid_t ended = 0;
  while (in_time && (ended = waitpid(child, &status, WNOHANG)) == 0) {
    if (NowMs() >= deadline) in_time = false;
    usleep(10000);
  }
  if (!in_time) {
    ADD_FAILURE() << "the program ran beyond " << kRunLimitMs << " ms; killed";
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return run;
  }
  run.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  if (streams == Streams::kErrorToFile) {
    const std::vector<uint8_t> bytes = test::ReadFileBytes(error_path);
    run.error_file.assign(bytes.begin(), bytes.end());
  }
  return run;
}

// The summary with its time taken left out ("in 0.1 s" becomes "in T"):
// what follows the last rewrite of the progress line, if there was one.
std::string SummaryOf(const std::string& terminal) {
  const size_t erase = terminal.rfind(kEraseLine);
  std::string summary =
      erase == std::string::npos ? terminal : terminal.substr(erase + sizeof kEraseLine - 1);
  const size_t in = summary.find(" in ");
  const size_t end = summary.find('\n');
  if (in != std::string::npos && end != std::string::npos && in < end) {
    summary.replace(in, end - in, " in T");
  }
  return summary;
}

size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class TerminalEndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(test::ProgramUnderTest().empty()) << "KESTRINO_PROGRAM is not set";
  }

  // photos/ with a file of each kind: a D3, a D700, another camera, no TIFF
  // at all, a read-only D3, and a D3 again.
  static void WriteMixedFolder(const TempDir& dir) {
    dir.Write("photos/a.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
    dir.Write("photos/b.nef", test::CameraLikeNef(ByteOrder::kLittle, "NIKON D700"));
    dir.Write("photos/c.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D300"));
    dir.Write("photos/d.nef", {'h', 'i'});
    test::MakeReadOnly(dir.Write("photos/e.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3")));
    dir.Write("photos/f.nef", test::CameraLikeNef(ByteOrder::kLittle, "NIKON D3"));
  }

  // photos/ with many files, alternately D3 and D700.
  void WriteManyFiles(int count) {
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "photos/photo-%04d.nef", i);
      dir_.Write(name, test::CameraLikeNef(i % 2 == 0 ? ByteOrder::kLittle : ByteOrder::kBig,
                                           i % 2 == 0 ? "NIKON D3" : "NIKON D700"));
    }
  }

  TempDir dir_;
};

struct SummaryRow {
  const char* name;
  std::vector<std::string> args;
  int entry_result;
  std::string summary;
};

class SummaryRowTest : public TerminalEndToEndTest,
                       public ::testing::WithParamInterface<SummaryRow> {};

TEST_P(SummaryRowTest, CountsEachOutcomeOfARealRun) {
  const SummaryRow& row = GetParam();
  WriteMixedFolder(dir_);
  const TerminalRun run = RunOnTerminal(dir_.path(), row.args, Streams::kReportToPipe);
  EXPECT_EQ(test::ExitStatusOf(row.entry_result), run.exit_status);
  EXPECT_EQ(6u, CountOf(run.out, "photos/"));
  EXPECT_EQ(row.summary, SummaryOf(run.terminal));
}

INSTANTIATE_TEST_SUITE_P(Rows, SummaryRowTest,
                         ::testing::Values(SummaryRow{"D700",
                                                      {"photos/*.nef", "D700"},
                                                      0,
                                                      "kestrino: 6 files examined in T\n"
                                                      "  2 changed D3->D700\n"
                                                      "  1 already D700\n"
                                                      "  1 another camera's model\n"
                                                      "  1 model not found\n"
                                                      "  1 change due, not written\n"},
                                           SummaryRow{"Toggle",
                                                      {"photos/*.nef"},
                                                      0,
                                                      "kestrino: 6 files examined in T\n"
                                                      "  2 changed D3->D700\n"
                                                      "  1 changed D700->D3\n"
                                                      "  1 another camera's model\n"
                                                      "  1 model not found\n"
                                                      "  1 change due, not written\n"},
                                           SummaryRow{"D3",
                                                      {"photos/*.nef", "d3"},
                                                      0,
                                                      "kestrino: 6 files examined in T\n"
                                                      "  1 changed D700->D3\n"
                                                      "  3 already D3\n"
                                                      "  1 another camera's model\n"
                                                      "  1 model not found\n"},
                                           SummaryRow{"UnknownModeWord",
                                                      {"--jobs", "4", "photos/*.nef", "show"},
                                                      -1,
                                                      "kestrino: 6 files examined in T\n"
                                                      "  3 already D3\n"
                                                      "  1 already D700\n"
                                                      "  1 another camera's model\n"
                                                      "  1 model not found\n"}),
                         [](const ::testing::TestParamInfo<SummaryRow>& info) {
                           return info.param.name;
                         });

// Two folders alike, one run each: with standard error on a terminal and
// in a file. The report is the same bytes, the files end up the same, and
// the file gets nothing at all.
TEST_F(TerminalEndToEndTest, ReportIsTheSameWhereverStandardErrorGoes) {
  TempDir other;
  WriteMixedFolder(dir_);
  WriteMixedFolder(other);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"photos/*.nef", "D700"}, {"photos/*.nef"}, {"photos/*.nef", "x"}, {"photos/a.nef"}}) {
    const TerminalRun watched = RunOnTerminal(dir_.path(), args, Streams::kReportToPipe);
    const TerminalRun logged = RunOnTerminal(other.path(), args, Streams::kErrorToFile);
    EXPECT_EQ(logged.out, watched.out) << args[0];
    EXPECT_EQ(logged.exit_status, watched.exit_status);
    EXPECT_EQ("", logged.error_file);
    EXPECT_EQ("", logged.terminal);
    for (const char* name : {"a", "b", "c", "d", "e", "f"}) {
      const std::string path = std::string("photos/") + name + ".nef";
      EXPECT_EQ(test::ReadFileBytes(other.Join(path)), test::ReadFileBytes(dir_.Join(path)))
          << path;
    }
  }
}

TEST_F(TerminalEndToEndTest, OneNamedFileGetsNoSummary) {
  WriteMixedFolder(dir_);
  const TerminalRun run = RunOnTerminal(dir_.path(), {"photos/a.nef"}, Streams::kReportToPipe);
  EXPECT_EQ(0, run.exit_status);
  EXPECT_EQ("photos/a.nef D3->D700\n", run.out);
  EXPECT_EQ("", run.terminal);
}

// A name's bytes that would drive the terminal (clear it, set its title,
// move the cursor, reorder the text) are shown escaped there; into a pipe
// every byte goes as it is.
TEST_F(TerminalEndToEndTest, NamesCannotDriveTheTerminal) {
  struct Name {
    std::string bytes;
    std::string shown;
  };
  const std::vector<Name> names = {
      {"\x1b[2Jclear.nef", "\\x1b[2Jclear.nef"}, {"\x1b]0;title\x07.nef", "\\x1b]0;title\\x07.nef"},
      {"back\bspace.nef", "back\\x08space.nef"}, {"car\rriage.nef", "car\\x0driage.nef"},
      {"c1\xc2\x9b.nef", "c1\\u009b.nef"},       {"rlm\xe2\x80\x8f.nef", "rlm\\u200f.nef"},
      {"bad\xff.nef", "bad\\xff.nef"},           {"caf\xc3\xa9.nef", "caf\xc3\xa9.nef"},
  };
  TempDir other;
  for (const Name& name : names) {
    for (const TempDir* dir : {&dir_, &other}) {
      dir->Write("photos/" + name.bytes, test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
    }
  }
  setenv("LC_ALL", "C.UTF-8", 1);
  const TerminalRun watched =
      RunOnTerminal(dir_.path(), {"photos/*.nef", "D700"}, Streams::kBothOnTerminal);
  const TerminalRun piped =
      RunOnTerminal(other.path(), {"photos/*.nef", "D700"}, Streams::kErrorToFile);
  unsetenv("LC_ALL");
  EXPECT_EQ(0, watched.exit_status);
  EXPECT_EQ(0, piped.exit_status);
  for (const Name& name : names) {
    EXPECT_NE(std::string::npos, watched.terminal.find("photos/" + name.shown + " D3->D700\n"))
        << name.shown << "\n"
        << watched.terminal;
    EXPECT_NE(std::string::npos, piped.out.find("photos/" + name.bytes + " D3->D700\n"))
        << name.shown;
  }
  // Nothing but the report's own line ends and the summary's escapes.
  EXPECT_EQ(std::string::npos, watched.terminal.find('\x07'));
  EXPECT_EQ(std::string::npos, watched.terminal.find("\x1b]"));
  EXPECT_EQ(std::string::npos, watched.terminal.find("\x1b[2J"));
  // The same for a name in a message on standard error.
  setenv("LC_ALL", "C.UTF-8", 1);
  const TerminalRun refused = RunOnTerminal(
      dir_.path(), {"--journal", "no\x1b[2J/run.jsonl", "photos/*.nef"}, Streams::kBothOnTerminal);
  unsetenv("LC_ALL");
  EXPECT_EQ(2, refused.exit_status);
  EXPECT_EQ(
      "kestrino: cannot create the journal 'no\\x1b[2J/run.jsonl': No such file or directory; "
      "nothing was changed\n",
      refused.terminal);
}

// At a prompt the report's lines show the progress: no line is drawn, and
// the summary follows the report, on a line of its own after a report whose
// last line stayed open.
TEST_F(TerminalEndToEndTest, ReportOnTheTerminalIsFollowedByTheSummaryAlone) {
  dir_.Write("photos/a.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  dir_.Write("photos/z.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D300"));
  const TerminalRun run = RunOnTerminal(dir_.path(), {"photos/*.nef"}, Streams::kBothOnTerminal);
  EXPECT_EQ(0, run.exit_status);
  EXPECT_EQ("", run.out);
  const size_t summary = run.terminal.find("kestrino:");
  ASSERT_NE(std::string::npos, summary);
  EXPECT_EQ("photos/a.nef D3->D700\nphotos/z.nef \n", run.terminal.substr(0, summary));
  EXPECT_EQ(
      "kestrino: 2 files examined in T\n"
      "  1 changed D3->D700\n"
      "  1 another camera's model\n",
      SummaryOf(run.terminal.substr(summary)));
  EXPECT_EQ(std::string::npos, run.terminal.find(kEraseLine));
}

// Moves *at past the text that stands there; false when it does not.
bool Take(const std::string& line, size_t* at, const std::string& text) {
  if (line.compare(*at, text.size(), text) != 0) return false;
  *at += text.size();
  return true;
}

// Moves *at past one or more of the characters; false when none stands there.
bool TakeAnyOf(const std::string& line, size_t* at, const char* characters) {
  const size_t end = line.find_first_not_of(characters, *at);
  const size_t stop = end == std::string::npos ? line.size() : end;
  if (stop == *at) return false;
  *at = stop;
  return true;
}

// One rewrite of the progress line, before its erase: a carriage return,
// then "kestrino: N files done, N changed, R files/s", or nothing (a wipe).
bool IsProgressRewrite(const std::string& rewrite) {
  if (rewrite == "\r") return true;
  size_t at = 0;
  return Take(rewrite, &at, "\rkestrino: ") && TakeAnyOf(rewrite, &at, "0123456789,") &&
         (Take(rewrite, &at, " files done, ") || Take(rewrite, &at, " file done, ")) &&
         TakeAnyOf(rewrite, &at, "0123456789,") && Take(rewrite, &at, " changed, ") &&
         TakeAnyOf(rewrite, &at, "0123456789,.") && Take(rewrite, &at, " files/s") &&
         at == rewrite.size();
}

// A run that lasts beyond a second: the test stops reading the report for a
// while, and the program waits on the full pipe, its clock going on. Once
// it may go on, the line comes, and it is wiped before the summary.
TEST_F(TerminalEndToEndTest, ProgressLineAfterASecondWipedBeforeTheSummary) {
  constexpr int kFiles = 1000;
  WriteManyFiles(kFiles);
  bool paused = false;
  const TerminalRun run = RunOnTerminal(
      dir_.path(), {"photos/*.nef"}, Streams::kReportToPipe,
      [&paused](pid_t, const std::string&) {
        // The report's lines run far beyond the pipe and the program's
        // buffer: it is surely still at work after this pause.
        if (paused) return;
        paused = true;
        usleep(1500 * 1000);
      },
      kPipeSize);
  EXPECT_EQ(0, run.exit_status);
  EXPECT_EQ(static_cast<size_t>(kFiles), CountOf(run.out, "\n"));
  const size_t last_erase = run.terminal.rfind(kEraseLine);
  ASSERT_NE(std::string::npos, last_erase) << run.terminal;
  // Every rewrite is a whole progress line, and the last one wipes it.
  std::vector<std::string> rewrites;
  size_t from = 0;
  for (size_t at = run.terminal.find(kEraseLine); at != std::string::npos;
       at = run.terminal.find(kEraseLine, from)) {
    rewrites.push_back(run.terminal.substr(from, at - from));
    from = at + sizeof kEraseLine - 1;
  }
  ASSERT_GE(rewrites.size(), 2u);
  for (const std::string& rewrite : rewrites) {
    EXPECT_TRUE(IsProgressRewrite(rewrite)) << rewrite;
  }
  EXPECT_NE("\r", rewrites.front());
  EXPECT_EQ("\r", rewrites.back());
  EXPECT_EQ(
      "kestrino: 1,000 files examined in T\n"
      "  500 changed D3->D700\n"
      "  500 changed D700->D3\n",
      SummaryOf(run.terminal));
}

// Stopped by Ctrl-C's signal while the report is on its way: the summary
// says so and counts the files reported, and the run still ends by the
// signal. The files far outnumber the lines the pipe and the program's
// buffer hold plus the files finished while their lines wait (up to 1,024
// whose changes wait for their journal's sync, or 256 in flight).
TEST_F(TerminalEndToEndTest, StoppedRunSaysAfterHowManyFiles) {
  constexpr int kFiles = 2000;
  WriteManyFiles(kFiles);
  bool sent = false;
  const TerminalRun run = RunOnTerminal(
      dir_.path(), {"photos/*.nef"}, Streams::kReportToPipe,
      [&sent](pid_t child, const std::string& out) {
        if (sent || out.size() < 2500) return;
        sent = true;
        kill(child, SIGINT);
      },
      kPipeSize);
  EXPECT_EQ(1000 + SIGINT, run.exit_status);
  const size_t reported = CountOf(run.out, "\n");
  ASSERT_LT(reported, static_cast<size_t>(kFiles)) << "the run was not stopped";
  const size_t to_d700 = CountOf(run.out, " D3->D700\n");
  const size_t to_d3 = CountOf(run.out, " D700->D3\n");
  EXPECT_EQ(reported, to_d700 + to_d3);
  // Counts as the summary writes them, in groups of three.
  const auto grouped = [](size_t number) {
    std::string digits = std::to_string(number);
    for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
  };
  std::string expected = "kestrino: stopped after " + grouped(reported) + " files in T\n";
  const size_t width = grouped(std::max(to_d700, to_d3)).size();
  for (const auto& line : {std::make_pair(to_d700, " changed D3->D700\n"),
                           std::make_pair(to_d3, " changed D700->D3\n")}) {
    const std::string digits = grouped(line.first);
    expected += std::string(2 + width - digits.size(), ' ') + digits + line.second;
  }
  EXPECT_EQ(expected, SummaryOf(run.terminal));
}

}  // namespace
}  // namespace kestrino
