// The recorded runs as a history: a bare --undo takes the newest run that
// no undo went through for good, whatever stopped an undo before, the clock
// said or the path it was named by; and --history lists them.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/run_main.h"
#include "support/tiff_builder.h"

namespace kestrino {
namespace {

using test::ByteOrder;
using test::FakeFile;
using test::FakePlatform;
using test::MainRun;
using test::RunMain;

constexpr int64_t kDayUs = 86400LL * 1000000;

// Run A over /a (two photos, D3 to D700), then run B over /b (five, D3 to
// D700), a second apart.
class TwoRuns {
 public:
  TwoRuns() {
    for (const char* name : {"/a/1.nef", "/a/2.nef"}) Add(name, &a_);
    for (const char* name : {"/b/1.nef", "/b/2.nef", "/b/3.nef", "/b/4.nef", "/b/5.nef"}) {
      Add(name, &b_);
    }
    original_ = Contents();
    EXPECT_EQ(0, RunMain(&fake_, {"/a/*.nef", "D700"}).status);
    fake_.journal_clock_us += 1000000;
    EXPECT_EQ(0, RunMain(&fake_, {"--jobs", "1", "/b/*.nef", "D700"}).status);
    fake_.journal_clock_us += 1000000;
    converted_ = Contents();
  }

  void Add(const std::string& path, std::vector<std::string>* group) {
    fake_.AddFile(path, test::CameraLikeNef(ByteOrder::kLittle, "NIKON D3"));
    group->push_back(path);
  }

  std::map<std::string, std::vector<uint8_t>> Contents() {
    std::map<std::string, std::vector<uint8_t>> contents;
    for (const auto* group : {&a_, &b_}) {
      for (const std::string& path : *group) contents[path] = fake_.Find(path)->bytes;
    }
    return contents;
  }

  // Whether every file of the group holds what it held before both runs,
  // or what the runs left.
  bool Original(const std::vector<std::string>& group) {
    for (const std::string& path : group) {
      if (fake_.Find(path)->bytes != original_[path]) return false;
    }
    return true;
  }
  bool Converted(const std::vector<std::string>& group) {
    for (const std::string& path : group) {
      if (fake_.Find(path)->bytes != converted_[path]) return false;
    }
    return true;
  }

  // B finished by a bare --undo, which says so; A after it, then nothing.
  void ExpectBThenA(const char* how_b_is_named) {
    MainRun undo = RunMain(&fake_, {"--undo"});
    EXPECT_EQ(0, undo.status) << undo.err;
    EXPECT_EQ(0u, undo.err.find(std::string("kestrino: ") + how_b_is_named +
                                " the run of 2025-12-06 05:46:41 UTC in /cwd: kestrino --jobs "
                                "1 '/b/*.nef' D700 (5 changes)\n"))
        << undo.err;
    EXPECT_TRUE(Original(b_));
    EXPECT_TRUE(Converted(a_));
    undo = RunMain(&fake_, {"--undo"});
    EXPECT_EQ(0, undo.status) << undo.err;
    EXPECT_EQ(
        "kestrino: taking back the run of 2025-12-06 05:46:40 UTC in /cwd: kestrino '/a/*.nef' "
        "D700 (2 changes)\n",
        undo.err);
    EXPECT_TRUE(Original(a_));
    undo = RunMain(&fake_, {"--undo"});
    EXPECT_EQ(4, undo.status);
  }

  FakePlatform fake_;
  std::vector<std::string> a_, b_;
  std::map<std::string, std::vector<uint8_t>> original_, converted_;
};

class UndoHistoryTest : public ::testing::Test, public TwoRuns {};

// An undo stopped after each change in turn (the last one too: it did not
// go on to close the run) closes nothing: the next bare --undo finishes it,
// and only then is A next.
TEST(UndoHistoryStopTest, UndoStoppedAfterEachChangeIsFinishedFirst) {
  for (int stop_after = 1; stop_after <= 5; ++stop_after) {
    SCOPED_TRACE(stop_after);
    TwoRuns history;
    FakePlatform& fake = history.fake_;
    int writes = 0;
    fake.on_write = [&fake, &writes, stop_after] {
      if (++writes == stop_after) fake.RequestStop(2);
    };
    RunMain(&fake, {"--jobs", "1", "--undo"});
    EXPECT_EQ(2, fake.ended_with);
    fake.on_write = nullptr;
    EXPECT_EQ(stop_after == 5, history.Original(history.b_));
    history.ExpectBThenA("finishing the undo of");
  }
}

// An undo that could not write one of B's files (read-only, then each in
// turn) leaves B open: once the file is mended, the next bare --undo goes
// back to B.
TEST_F(UndoHistoryTest, UndoThatCouldNotWriteAFileIsRetried) {
  const std::string& refused = b_[2];
  fake_.Find(refused)->read_only = true;
  const MainRun undo = RunMain(&fake_, {"--undo"});
  EXPECT_EQ(3, undo.status);
  EXPECT_NE(std::string::npos,
            undo.err.find("kestrino: not taken back: '" + refused + "': could not be written\n"))
      << undo.err;
  fake_.Find(refused)->read_only = false;
  ExpectBThenA("finishing the undo of");
}

TEST(UndoHistoryRefusalTest, EachFileRefusedInTurn) {
  for (size_t refused = 0; refused < 5; ++refused) {
    SCOPED_TRACE(refused);
    TwoRuns history;
    history.fake_.Find(history.b_[refused])->read_only = true;
    EXPECT_EQ(3, RunMain(&history.fake_, {"--undo"}).status);
    history.fake_.Find(history.b_[refused])->read_only = false;
    history.ExpectBThenA("finishing the undo of");
  }
}

// A run whose files are all back already (put back by hand) is closed by
// an undo that writes nothing, also where that undo keeps no journal of its
// own or keeps it elsewhere: the next bare --undo reaches A.
TEST_F(UndoHistoryTest, RunWhollyBackIsClosedWhateverTheUndosJournal) {
  const std::vector<std::vector<std::string>> undos = {
      {"--undo"}, {"--no-journal", "--undo"}, {"--journal", "/p/undo.jsonl", "--undo"}};
  for (const std::vector<std::string>& args : undos) {
    SCOPED_TRACE(args[0]);
    TwoRuns history;
    for (const std::string& path : history.b_) {
      history.fake_.Find(path)->bytes = history.original_[path];
    }
    MainRun undo = RunMain(&history.fake_, args);
    EXPECT_EQ(0, undo.status) << undo.err;
    EXPECT_EQ(5, std::count(undo.out.begin(), undo.out.end(), '\n'));
    EXPECT_NE(std::string::npos, undo.out.find("/b/1.nef Already D3\n"));
    undo = RunMain(&history.fake_, {"--undo"});
    EXPECT_EQ(0u, undo.err.find("kestrino: taking back the run of 2025-12-06 05:46:40 UTC"))
        << undo.err;
    EXPECT_TRUE(history.Original(history.a_));
  }
}

// Where the state folder cannot learn that the undo went through every
// change, the undo says so, and the run stays open.
TEST_F(UndoHistoryTest, UndoThatCannotBeRecordedSaysSo) {
  fake_.journal_folder_fails = true;
  const MainRun undo = RunMain(&fake_, {"--journal", "/p/undo.jsonl", "--undo"});
  EXPECT_EQ(0, undo.status) << undo.err;
  EXPECT_TRUE(Original(b_));
  EXPECT_NE(std::string::npos,
            undo.err.find("kestrino: could not record that this undo went through every change: "
                          "cannot make the folder '/state/kestrino': Read-only file system; a "
                          "bare --undo will go through them again\n"))
      << undo.err;
  fake_.journal_folder_fails = false;
  const MainRun again = RunMain(&fake_, {"--undo"});
  EXPECT_EQ(0u, again.err.find("kestrino: taking back the run of 2025-12-06 05:46:41 UTC"))
      << again.err;
}

// The order is that in which runs began, not what the clock said: a run
// made with the clock 20 years behind, or ahead, is the newest all the same,
// and the runs before it stay.
TEST(UndoHistoryClockTest, OrderIsTheRunsNotTheClocks) {
  for (const int64_t off : {-20 * 365 * kDayUs, 20 * 365 * kDayUs}) {
    FakePlatform fake;
    fake.AddFile("/a/1.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
    fake.AddFile("/b/1.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
    const std::vector<uint8_t> a = fake.Find("/a/1.nef")->bytes;
    // Thirty runs over A first, a day apart, then B with the clock wrong.
    for (int i = 0; i < 30; ++i) {
      ASSERT_EQ(0, RunMain(&fake, {"/a/1.nef"}).status);
      fake.journal_clock_us += kDayUs;
    }
    fake.journal_clock_us += off;
    ASSERT_EQ(0, RunMain(&fake, {"/b/1.nef", "D700"}).status);
    EXPECT_EQ(31u, fake.journal_files.size()) << "no journal of A was pruned";
    fake.journal_clock_us -= off;
    const MainRun undo = RunMain(&fake, {"--undo"});
    EXPECT_EQ("/b/1.nef D700->D3\n", undo.out) << undo.err;
    EXPECT_EQ("/a/1.nef D3->D700\n", RunMain(&fake, {"--undo"}).out);
    EXPECT_EQ(33u, fake.journal_files.size());
  }
}

// A share whose server sets the times as a written file closes: they are
// set again by the file's name and hold; where even that does not hold, the
// file's line says so on standard error and the status tells a script, for
// a run over a pattern, its undo and a run over one name alike. Also where
// the client closes the file on its server a while after the close returned
// (so that the times can only be told later, from the server).
TEST(SharedTimesTest, TimesSetOverByTheCloseAreSetAgainOrNamed) {
  struct Command {
    std::vector<std::string> args;
    const char* out;
  };
  const Command commands[] = {
      {{"/p/*.nef", "D700"}, "/p/a.nef D3->D700\n/p/b.nef Already D700\n"},
      {{"--undo"}, "/p/a.nef D700->D3\n"},
      {{"/p/a.nef", "D700"}, "/p/a.nef D3->D700\n"},
  };
  for (const int64_t close_arrives_after_us : {int64_t{-1}, int64_t{0}, int64_t{200000}}) {
    for (const bool never_kept : {false, true}) {
      SCOPED_TRACE(std::to_string(close_arrives_after_us) + (never_kept ? " never kept" : ""));
      FakePlatform fake;
      fake.AddFile("/p/a.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
      fake.AddFile("/p/b.nef", test::CameraLikeNef(ByteOrder::kLittle, "NIKON D700"));
      const std::vector<uint64_t> times(fake.Find("/p/a.nef")->times,
                                        fake.Find("/p/a.nef")->times + 3);
      fake.faults.close_overwrites_times = true;
      fake.faults.times_never_kept = never_kept;
      fake.faults.close_arrives_after_us = close_arrives_after_us;
      for (const Command& command : commands) {
        fake.journal_clock_us += 1000000;
        const MainRun run = RunMain(&fake, command.args);
        EXPECT_EQ(command.out, run.out) << command.args[0];
        // Any close still on its way arrives.
        fake.clock_us += 60 * 1000 * 1000;
        fake.ArriveLateCloses();
        const std::vector<uint64_t> now(fake.Find("/p/a.nef")->times,
                                        fake.Find("/p/a.nef")->times + 3);
        EXPECT_EQ(1, std::count(fake.patch_log.begin(), fake.patch_log.end(), "times by name"));
        fake.patch_log.clear();
        if (never_kept) {
          EXPECT_EQ(5, run.status) << command.args[0];
          EXPECT_NE(times, now);
          EXPECT_NE(std::string::npos,
                    run.err.find("kestrino: '/p/a.nef' was changed, but did not keep its times: it "
                                 "holds modified " +
                                 std::to_string(fake.journal_clock_us) + ", accessed " +
                                 std::to_string(fake.journal_clock_us) + "\n"))
              << run.err;
        } else {
          EXPECT_EQ(0, run.status) << run.err;
          EXPECT_EQ(std::string::npos, run.err.find("did not keep")) << run.err;
          EXPECT_EQ(times, now);
        }
        // Looked at from the server only where the close arrives late, and
        // only once it may have arrived.
        if (close_arrives_after_us < 0) {
          EXPECT_TRUE(fake.confirm_times_at_us.empty());
        } else {
          EXPECT_EQ(1u, fake.confirm_times_at_us.size());
        }
        fake.confirm_times_at_us.clear();
      }
    }
  }
}

// One file under two names on such a share, which a run without a model
// changes once by each name and its undo takes back by each: the second
// name reads the times the first name's close set on the server, yet the
// file ends with its times from before, one run or many at once, and
// whether the close has arrived by the second name's write or not.
TEST(SharedTimesTest, SecondNameOfAFileKeepsTheFirstNamesTimes) {
  for (const char* jobs : {"1", "4"}) {
    for (const bool arrived_by_second_write : {true, false}) {
      SCOPED_TRACE(std::string(jobs) + (arrived_by_second_write ? " arrived" : " not arrived"));
      FakePlatform fake;
      fake.AddFile("/p/a.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
      fake.AddLink("/p/k.nef", "a.nef");
      const std::vector<uint64_t> times(fake.Find("/p/a.nef")->times,
                                        fake.Find("/p/a.nef")->times + 3);
      fake.faults.close_overwrites_times = true;
      fake.faults.close_arrives_after_us = 0;
      if (arrived_by_second_write) {
        fake.on_patch_open = [&fake](FakeFile*) { fake.ArriveLateCloses(); };
      }
      const std::vector<std::string> commands[] = {{"--jobs", jobs, "/p/*.nef"}, {"--undo"}};
      const char* outs[] = {"/p/a.nef D3->D700\n/p/k.nef D700->D3\n",
                            "/p/k.nef D3->D700\n/p/a.nef D700->D3\n"};
      for (int i = 0; i < 2; ++i) {
        fake.journal_clock_us += 1000000;
        const MainRun run = RunMain(&fake, commands[i]);
        EXPECT_EQ(0, run.status) << run.err;
        EXPECT_EQ(outs[i], run.out);
        fake.clock_us += 60 * 1000 * 1000;
        fake.ArriveLateCloses();
        EXPECT_EQ(times, std::vector<uint64_t>(fake.Find("/p/a.nef")->times,
                                               fake.Find("/p/a.nef")->times + 3))
            << commands[i].back();
      }
    }
  }
}

// --history: every journal, oldest first, with what became of it.
TEST_F(UndoHistoryTest, HistoryListsTheRunsAndTheirState) {
  fake_.Find(b_[0])->read_only = true;
  EXPECT_EQ(3, RunMain(&fake_, {"--undo"}).status);
  const MainRun history = RunMain(&fake_, {"--history"});
  EXPECT_EQ(0, history.status) << history.err;
  EXPECT_EQ(
      "kestrino-000001-20251206-054640.jsonl  2025-12-06 05:46:40 UTC  2 changes  not taken "
      "back  in /cwd: kestrino '/a/*.nef' D700\n"
      "kestrino-000002-20251206-054641.jsonl  2025-12-06 05:46:41 UTC  5 changes  undo "
      "unfinished  in /cwd: kestrino --jobs 1 '/b/*.nef' D700\n"
      "kestrino-000003-20251206-054642.jsonl  2025-12-06 05:46:42 UTC  4 changes  undo of "
      "kestrino-000002-20251206-054641.jsonl, closed, 1 left  in /cwd: kestrino --undo\n",
      history.out);
  FakePlatform empty;
  const MainRun none = RunMain(&empty, {"--history"});
  EXPECT_EQ(0, none.status);
  EXPECT_EQ("", none.out);
  EXPECT_EQ("kestrino: no run recorded in '/state/kestrino'\n", none.err);
}

}  // namespace
}  // namespace kestrino
