// The built program's journal on a real disk: a run killed with SIGKILL at
// any moment leaves a journal that covers every change it made, and --undo
// then gives every file its bytes back; a run and its undo keep every
// file's times; the system calls of a run put each change's record on the
// disk before the change.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tiff_builder.h"

namespace kestrino {
namespace {

using test::ByteOrder;

constexpr int kPipeSize = 4096;

// The journals in a state folder's kestrino folder, in name order.
std::vector<std::string> Journals(const std::string& state) {
  std::vector<std::string> names;
  DIR* dir = opendir((state + "/kestrino").c_str());
  if (dir == nullptr) return names;
  while (const struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') names.push_back(state + "/kestrino/" + entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Runs the program with the state folder given, from the test's folder,
// and kills it once `moment` bytes of its report were read (at once where
// that is 0), the pipe holding one page, so that it is still going then.
void RunAndKill(const std::string& program, const std::string& folder, const std::string& state,
                const std::vector<std::string>& args, size_t moment) {
  int pipe_ends[2];
  ASSERT_EQ(0, pipe(pipe_ends));
  ASSERT_EQ(kPipeSize, fcntl(pipe_ends[1], F_SETPIPE_SZ, kPipeSize));
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe_ends[1], STDOUT_FILENO);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    setenv("XDG_STATE_HOME", state.c_str(), 1);
    if (chdir(folder.c_str()) != 0) _exit(127);
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(pipe_ends[1]);
  char buffer[4096];
  for (size_t read_so_far = 0; read_so_far < moment;) {
    const ssize_t n = read(pipe_ends[0], buffer, sizeof buffer);
    if (n <= 0) break;
    read_so_far += static_cast<size_t>(n);
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(pipe_ends[0]);
  EXPECT_TRUE(WIFSIGNALED(status));
}

class JournalProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = test::ProgramUnderTest();
    ASSERT_FALSE(program_.empty()) << "KESTRINO_PROGRAM is not set";
  }

  // count files, D3 and D700 in turn, both byte orders.
  void MakeFiles(int count) {
    for (int i = 0; i < count; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "photos/DSC_%04d.nef", i);
      paths_.push_back(
          dir_.Write(name, test::CameraLikeNef(i % 2 == 0 ? ByteOrder::kLittle : ByteOrder::kBig,
                                               i % 3 == 0 ? "NIKON D700" : "NIKON D3")));
      test::SetPastFileTimes(paths_.back());
    }
  }

  std::vector<std::vector<uint8_t>> Contents() const {
    std::vector<std::vector<uint8_t>> contents;
    for (const std::string& path : paths_) contents.push_back(test::ReadFileBytes(path));
    return contents;
  }

  test::TempDir dir_;
  std::string program_;
  std::vector<std::string> paths_;
};

// A run of 1,500 files with 8 jobs, killed at several moments: the journal
// covers whatever was changed, and --undo gives back every byte.
TEST_F(JournalProgramTest, KilledRunIsTakenBackWhole) {
  MakeFiles(1500);
  const std::vector<std::vector<uint8_t>> original = Contents();
  // How much of the report the test reads before it kills the run; the
  // pipe holds one page, so the run is still going then.
  for (const size_t moment : {size_t{0}, size_t{3000}, size_t{30000}}) {
    SCOPED_TRACE(moment);
    const std::string state = dir_.MakeDirectory("state-" + std::to_string(moment));
    RunAndKill(program_, dir_.path(), state, {"--jobs", "8", "photos/*.nef"}, moment);
    const std::vector<std::string> journals = Journals(state);
    if (moment > 0) {
      ASSERT_EQ(1u, journals.size());
      EXPECT_NE(original, Contents()) << "nothing was changed before the kill";
    }
    for (const std::string& journal : journals) {
      const test::RunResult undo = test::RunProgram(
          program_, {"--jobs", "8", "--no-journal", "--undo", journal}, dir_.path());
      EXPECT_EQ(0, undo.exit_status) << undo.err;
    }
    ASSERT_EQ(original, Contents());
  }
}

// A run and its undo, with 1 job and with 8: the bytes and the times come
// back; the run is recorded in the state folder, the undo beside it, and a
// bare --undo after it finds nothing left.
TEST_F(JournalProgramTest, RunAndUndoKeepBytesAndTimes) {
  MakeFiles(40);
  for (const char* jobs : {"1", "8"}) {
    const std::string state = dir_.MakeDirectory(std::string("state-") + jobs);
    const std::vector<std::vector<uint8_t>> original = Contents();
    std::vector<test::FileTimes> times;
    for (const std::string& path : paths_) times.push_back(test::GetFileTimes(path));
    const std::vector<std::string> env = {"env", "XDG_STATE_HOME=" + state, program_, "--jobs",
                                          jobs};
    std::vector<std::string> run_args(env.begin() + 1, env.end());
    run_args.push_back("photos/*.nef");
    test::RunResult run = test::RunProgram("/usr/bin/env", run_args, dir_.path());
    EXPECT_EQ(0, run.exit_status) << run.err;
    EXPECT_EQ("", run.err);
    ASSERT_EQ(1u, Journals(state).size());
    std::vector<std::string> undo_args(env.begin() + 1, env.end());
    undo_args.push_back("--undo");
    const test::RunResult undo = test::RunProgram("/usr/bin/env", undo_args, dir_.path());
    EXPECT_EQ(0, undo.exit_status) << undo.err;
    // A bare --undo names the run it takes back, and nothing else goes wrong.
    EXPECT_EQ(0u, undo.err.find("kestrino: taking back the run of ")) << undo.err;
    EXPECT_NE(std::string::npos, undo.err.find(" in " + dir_.path() + ": " + program_ + " --jobs " +
                                               jobs + " 'photos/*.nef' (40 changes)\n"))
        << undo.err;
    EXPECT_EQ(1, std::count(undo.err.begin(), undo.err.end(), '\n')) << undo.err;
    EXPECT_EQ(40, std::count(undo.out.begin(), undo.out.end(), '\n'));
    EXPECT_EQ(original, Contents());
    for (size_t i = 0; i < paths_.size(); ++i) {
      EXPECT_EQ(times[i].modification, test::GetFileTimes(paths_[i]).modification) << paths_[i];
    }
    EXPECT_EQ(2u, Journals(state).size());
    const test::RunResult again = test::RunProgram("/usr/bin/env", undo_args, dir_.path());
    EXPECT_EQ(4, again.exit_status);
    EXPECT_EQ(original, Contents());
  }
}

// Where no journal can be made in the state folder (a service user without
// a home), the run goes on as before and says so once on standard error;
// where the named journal cannot be made, nothing changes and the status
// says so.
TEST_F(JournalProgramTest, JournalThatCannotBeMade) {
  MakeFiles(3);
  const std::vector<std::vector<uint8_t>> original = Contents();
  const test::RunResult named = test::RunProgram(
      program_, {"--journal", dir_.Join("missing/run.jsonl"), "photos/*.nef"}, dir_.path());
  EXPECT_EQ(2, named.exit_status);
  EXPECT_EQ("", named.out);
  EXPECT_EQ("kestrino: cannot create the journal '" + dir_.Join("missing/run.jsonl") +
                "': No such file or directory; nothing was changed\n",
            named.err);
  EXPECT_EQ(original, Contents());
  const test::RunResult homeless = test::RunProgram(
      "/usr/bin/env", {"-u", "HOME", "-u", "XDG_STATE_HOME", program_, "photos/*.nef"},
      dir_.path());
  EXPECT_EQ(0, homeless.exit_status);
  EXPECT_EQ(3, std::count(homeless.out.begin(), homeless.out.end(), '\n'));
  EXPECT_EQ("kestrino: this run cannot be undone: neither XDG_STATE_HOME nor HOME names a folder\n",
            homeless.err);
  EXPECT_NE(original, Contents());
  // A home that is not there (a service user's) is never made.
  const std::string no_home = dir_.Join("no-home");
  const test::RunResult without_home = test::RunProgram(
      "/usr/bin/env", {"-u", "XDG_STATE_HOME", "HOME=" + no_home, program_, "photos/*.nef"},
      dir_.path());
  EXPECT_EQ(0, without_home.exit_status);
  EXPECT_EQ(
      "kestrino: this run cannot be undone: the home folder '" + no_home + "' does not exist\n",
      without_home.err);
  EXPECT_NE(0, access(no_home.c_str(), F_OK));
}

// Two runs, A then B; an undo of B killed part-way (or before its first
// write): the next bare --undo finishes B, not A, and says so; the one after
// it takes A back; then nothing is left.
TEST_F(JournalProgramTest, BareUndoFinishesAnUndoKilledPartWay) {
  MakeFiles(1500);
  std::vector<std::string> older;
  for (int i = 0; i < 4; ++i) {
    older.push_back(dir_.Write("older/A_" + std::to_string(i) + ".nef",
                               test::CameraLikeNef(ByteOrder::kLittle, "NIKON D3")));
  }
  auto older_contents = [&] {
    std::vector<std::vector<uint8_t>> contents;
    for (const std::string& path : older) contents.push_back(test::ReadFileBytes(path));
    return contents;
  };
  const std::vector<std::vector<uint8_t>> original = Contents();
  const std::vector<std::vector<uint8_t>> older_original = older_contents();
  for (const size_t moment : {size_t{0}, size_t{3000}}) {
    SCOPED_TRACE(moment);
    const std::string state = dir_.MakeDirectory("state-undo-" + std::to_string(moment));
    const std::vector<std::string> env = {"XDG_STATE_HOME=" + state, program_};
    auto run = [&](std::vector<std::string> args) {
      args.insert(args.begin(), env.begin(), env.end());
      return test::RunProgram("/usr/bin/env", args, dir_.path());
    };
    ASSERT_EQ(0, run({"older/*.nef", "D700"}).exit_status);
    const std::vector<std::vector<uint8_t>> older_changed = older_contents();
    ASSERT_EQ(0, run({"--jobs", "8", "photos/*.nef"}).exit_status);
    RunAndKill(program_, dir_.path(), state, {"--jobs", "8", "--undo"}, moment);

    test::RunResult undo = run({"--undo"});
    EXPECT_EQ(0, undo.exit_status) << undo.err;
    // Killed before its first change, the undo may have left no journal.
    if (moment > 0 || undo.err.find("kestrino: taking back the run of ") != 0) {
      EXPECT_EQ(0u, undo.err.find("kestrino: finishing the undo of the run of ")) << undo.err;
    }
    EXPECT_NE(std::string::npos, undo.err.find("'photos/*.nef' (1,500 changes)\n")) << undo.err;
    EXPECT_EQ(original, Contents());
    EXPECT_EQ(older_changed, older_contents());

    undo = run({"--undo"});
    EXPECT_EQ(0, undo.exit_status) << undo.err;
    EXPECT_EQ(0u, undo.err.find("kestrino: taking back the run of ")) << undo.err;
    EXPECT_NE(std::string::npos, undo.err.find("'older/*.nef' D700 (4 changes)\n")) << undo.err;
    EXPECT_EQ(older_original, older_contents());
    EXPECT_EQ(4, run({"--undo"}).exit_status);
    const test::RunResult history = run({"--history"});
    EXPECT_EQ(0, history.exit_status) << history.err;
    EXPECT_NE(std::string::npos, history.out.find("4 changes  taken back  in ")) << history.out;
    EXPECT_NE(std::string::npos, history.out.find("1,500 changes  taken back  in ")) << history.out;
  }
}

// An undo named by another spelling of its journal's path (from the state
// folder, "./NAME"; the state folder with a trailing slash) still closes
// the run: a bare --undo takes the run before it next.
TEST_F(JournalProgramTest, UndoByAnotherSpellingClosesTheRun) {
  const std::string a = dir_.Write("a/1.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  const std::string b = dir_.Write("b/1.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  const std::vector<uint8_t> original = test::ReadFileBytes(a);
  const std::string state = dir_.MakeDirectory("state-spelling");
  auto run = [&](const std::string& state_home, const std::vector<std::string>& args,
                 const std::string& folder) {
    std::vector<std::string> all = {"XDG_STATE_HOME=" + state_home, program_};
    all.insert(all.end(), args.begin(), args.end());
    return test::RunProgram("/usr/bin/env", all, folder);
  };
  ASSERT_EQ(0, run(state, {"a/*.nef", "D700"}, dir_.path()).exit_status);
  ASSERT_EQ(0, run(state, {"b/*.nef", "D700"}, dir_.path()).exit_status);
  const std::vector<std::string> journals = Journals(state);
  ASSERT_EQ(2u, journals.size());
  const std::string name = journals[1].substr(journals[1].rfind('/') + 1);
  const test::RunResult undo = run(state + "/", {"--undo", "./" + name}, state + "/kestrino");
  EXPECT_EQ(0, undo.exit_status) << undo.err;
  EXPECT_EQ(original, test::ReadFileBytes(b));
  const test::RunResult bare = run(state + "/", {"--undo"}, dir_.path());
  EXPECT_EQ(0, bare.exit_status) << bare.err;
  EXPECT_EQ(a + " D700->D3\n", bare.out);
  EXPECT_EQ(original, test::ReadFileBytes(a));
}

// A run started from a folder that is removed afterwards is taken back: its
// journal names each file by the working folder's real path, its ".."
// resolved.
TEST_F(JournalProgramTest, RunFromARemovedFolderIsTakenBack) {
  const std::string photo =
      dir_.Write("r/DSC_0001.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  const std::vector<uint8_t> original = test::ReadFileBytes(photo);
  const std::string work = dir_.MakeDirectory("w");
  const std::string state = dir_.MakeDirectory("state-removed");
  const test::RunResult run = test::RunProgram(
      "/usr/bin/env", {"XDG_STATE_HOME=" + state, program_, "../r/*.nef", "D700"}, work);
  ASSERT_EQ(0, run.exit_status) << run.err;
  EXPECT_EQ("../r/DSC_0001.nef D3->D700\n", run.out);
  ASSERT_EQ(0, rmdir(work.c_str()));
  const test::RunResult undo = test::RunProgram(
      "/usr/bin/env", {"XDG_STATE_HOME=" + state, program_, "--undo"}, dir_.path());
  EXPECT_EQ(0, undo.exit_status) << undo.err;
  EXPECT_EQ(photo + " D700->D3\n", undo.out);
  EXPECT_EQ(original, test::ReadFileBytes(photo));
}

// One system call of a strace log: where it began and ended (line numbers),
// what it was asked and what it returned.
struct Call {
  size_t began = 0;
  size_t ended = 0;
  std::string name;
  std::string args;  // as strace prints them, strings escaped
  long long result = -1;
};

// The calls of `strace -f` output in the order they ended, each with the
// line it began on; a call cut by another thread's ("<unfinished ...>")
// ends where it is resumed.
std::vector<Call> ParseStrace(const std::string& log) {
  std::vector<Call> calls;
  std::map<std::string, Call> unfinished;  // by thread
  std::ifstream in(log);
  std::string line;
  for (size_t number = 1; std::getline(in, line); ++number) {
    const size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string thread = line.substr(0, space);
    const size_t start = line.find_first_not_of(' ', space);
    if (start == std::string::npos) continue;
    std::string rest = line.substr(start);
    Call call;
    std::string result;
    if (rest.compare(0, 5, "<... ") == 0) {
      const auto found = unfinished.find(thread);
      if (found == unfinished.end()) continue;
      call = found->second;
      unfinished.erase(found);
      const size_t equals = rest.rfind("= ");
      if (equals == std::string::npos) continue;
      result = rest.substr(equals + 2);
    } else {
      const size_t open = rest.find('(');
      if (open == std::string::npos) continue;
      call.name = rest.substr(0, open);
      call.began = number;
      const std::string cut = " <unfinished ...>";
      if (rest.size() >= cut.size() &&
          rest.compare(rest.size() - cut.size(), cut.size(), cut) == 0) {
        call.args = rest.substr(open + 1, rest.size() - cut.size() - open - 1);
        unfinished[thread] = call;
        continue;
      }
      const size_t close = rest.rfind(") ");
      const size_t equals = rest.rfind("= ");
      if (close == std::string::npos || equals == std::string::npos || equals < close) continue;
      call.args = rest.substr(open + 1, close - open - 1);
      result = rest.substr(equals + 2);
    }
    call.ended = number;
    call.result = std::strtoll(result.c_str(), nullptr, 10);
    calls.push_back(call);
  }
  return calls;
}

// The descriptor a call's arguments begin with.
int FirstDescriptor(const Call& call) { return std::atoi(call.args.c_str()); }

// The path an openat's arguments name, as strace quotes it.
std::string OpenedPath(const Call& call) {
  const size_t first = call.args.find('"');
  const size_t last = call.args.find('"', first + 1);
  if (first == std::string::npos || last == std::string::npos) return "";
  return call.args.substr(first + 1, last - first - 1);
}

// The order itself, on the real platform: under strace, every write of a
// file's 3 bytes comes after a sync of the journal that ended after the
// write of the file's record had ended, and the journal's name is on the
// disk (its folder synced) before the first write of any file. With one
// job, by default (files one at a time, read on while changes wait) and
// with files side by side.
TEST_F(JournalProgramTest, EveryWriteFollowsTheSyncOfItsRecord) {
  if (access("/usr/bin/strace", X_OK) != 0) {
    GTEST_SKIP() << "no /usr/bin/strace: the order of the system calls cannot be seen here";
  }
  if (test::RunProgram("/usr/bin/strace", {"-f", "-o", "/dev/null", "/bin/true"}, dir_.path())
          .exit_status != 0) {
    GTEST_SKIP() << "strace cannot trace here (no ptrace)";
  }
  MakeFiles(90);
  for (const std::vector<std::string>& jobs :
       std::vector<std::vector<std::string>>{{"--jobs", "1"}, {}, {"--jobs", "8"}}) {
    SCOPED_TRACE(jobs.empty() ? "default jobs" : jobs[1] + " jobs");
    const std::string state =
        dir_.MakeDirectory("state-" + std::to_string(jobs.size()) + (jobs.empty() ? "" : jobs[1]));
    const std::string log = dir_.Join("strace-" + std::to_string(jobs.size()) + ".log");
    // LeakSanitizer cannot work under ptrace: a sanitized program is traced
    // without it.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string no_leak_check =
        "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    std::vector<std::string> args = {
        "-f",           "-qq",
        "-s",           "1000000",
        "-e",           "trace=openat,write,pwrite64,fdatasync,fsync,close",
        "-o",           log,
        "/usr/bin/env", "XDG_STATE_HOME=" + state,
        no_leak_check,  program_};
    args.insert(args.end(), jobs.begin(), jobs.end());
    args.push_back("photos/*.nef");
    const test::RunResult run = test::RunProgram("/usr/bin/strace", args, dir_.path());
    ASSERT_EQ(0, run.exit_status) << run.err;
    std::map<int, std::string> open_files;   // descriptor -> path
    std::map<std::string, size_t> recorded;  // file -> when the write of its record ended
    std::vector<size_t> syncs;               // when each sync of the journal ended
    size_t folder_synced = 0;
    int writes = 0;
    // In the order the calls took effect: a descriptor is free for another
    // open as soon as its close begins, every other call counts once it
    // returned.
    std::vector<Call> calls = ParseStrace(log);
    const auto effect = [](const Call& call) {
      return call.name == "close" ? call.began : call.ended;
    };
    std::stable_sort(calls.begin(), calls.end(),
                     [&](const Call& a, const Call& b) { return effect(a) < effect(b); });
    for (const Call& call : calls) {
      if (call.name == "openat" && call.result >= 0) {
        open_files[static_cast<int>(call.result)] = OpenedPath(call);
        continue;
      }
      const std::string& path = open_files[FirstDescriptor(call)];
      const bool journal = path.size() > 6 && path.compare(path.size() - 6, 6, ".jsonl") == 0;
      if (call.name == "close") {
        open_files.erase(FirstDescriptor(call));
      } else if (call.name == "write" && journal) {
        // The record's "path" as strace quotes it: \"path\":\"NAME\".
        const std::string key = "\\\"path\\\":\\\"";
        for (size_t at = call.args.find(key); at != std::string::npos;
             at = call.args.find(key, at + 1)) {
          const size_t begin = at + key.size();
          const size_t end = call.args.find("\\\"", begin);
          recorded[call.args.substr(begin, end - begin)] = call.ended;
        }
      } else if (call.name == "fdatasync" && journal && call.result == 0) {
        syncs.push_back(call.ended);
      } else if (call.name == "fsync" && path == state + "/kestrino" && call.result == 0) {
        folder_synced = call.ended;
      } else if (call.name == "pwrite64" && path.compare(0, 7, "photos/") == 0) {
        ++writes;
        const std::string file = dir_.Join(path);
        ASSERT_EQ(1u, recorded.count(file)) << file << " was written without a record";
        const bool synced = std::any_of(syncs.begin(), syncs.end(), [&](size_t sync) {
          return sync > recorded[file] && sync < call.began;
        });
        EXPECT_TRUE(synced) << file << " was written (line " << call.began
                            << ") before a sync of its record (written by line " << recorded[file]
                            << ")";
        EXPECT_NE(0u, folder_synced) << "a file was written before the journal's name was synced";
      }
    }
    // 90 files toggled: every one of them written, each once.
    EXPECT_EQ(90, writes);
    EXPECT_LT(0u, syncs.size());
  }
}

}  // namespace
}  // namespace kestrino
