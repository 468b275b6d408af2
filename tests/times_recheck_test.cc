#include "flight/times_recheck.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "support/fake_platform.h"
#include "support/patterned_faults.h"

namespace kestrino {
namespace {

using test::FakePlatform;
using test::PatternedFaults;

// Files whose server set other times than those put back, and a recheck
// over the fake's share that notes what it tells.
class TimesRecheckTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kPutBack[3] = {1111, 2222, 3333};

  // A file as a late close leaves it: other times than those put back.
  std::string Overwritten(const std::string& path) {
    fake_.AddFile(path, std::vector<uint8_t>(8, 0));
    fake_.Find(path)->times[2] = 99;
    return path;
  }

  // Distinct files, unless told the same number.
  static FileIdentity File(uint64_t number) {
    FileIdentity file;
    file.file = number;
    return file;
  }

  static FileTimes PutBack() {
    FileTimes times;
    for (int i = 0; i < 3; ++i) times.values[i] = static_cast<int64_t>(kPutBack[i]);
    return times;
  }

  TimesRecheck::NotKept Note() {
    return [this](const std::string& path, const std::string& kept) {
      not_kept_.emplace_back(path, kept);
    };
  }

  bool HoldsPutBack(const std::string& path) {
    const uint64_t* times = fake_.Find(path)->times;
    return times[0] == kPutBack[0] && times[1] == kPutBack[1] && times[2] == kPutBack[2];
  }

  FakePlatform fake_;
  std::vector<std::pair<std::string, std::string>> not_kept_;
};

// Each file is first looked at once its close may have arrived: not before
// the newest file of those looked at together has settled.
TEST_F(TimesRecheckTest, LooksOnlyOnceSettledAndSetsMovedTimesAgain) {
  const Platform platform = fake_.platform();
  TimesRecheck::Policy policy;
  policy.settle_us = 1000;
  TimesRecheck recheck(platform.patch, platform.clock, Note(), policy);
  fake_.clock_us = 5000;
  recheck.Add(Overwritten("/a.nef"), File(1), PutBack());
  fake_.clock_us = 5400;
  recheck.Add(Overwritten("/b.nef"), File(2), PutBack());
  EXPECT_TRUE(fake_.confirm_times_at_us.empty()) << "looked at before the run's end";
  recheck.Finish();
  EXPECT_EQ((std::vector<int64_t>{6400, 6400}), fake_.confirm_times_at_us);
  EXPECT_TRUE(HoldsPutBack("/a.nef"));
  EXPECT_TRUE(HoldsPutBack("/b.nef"));
  EXPECT_TRUE(not_kept_.empty());
  // Nothing is looked at twice, and a later Finish has nothing to do.
  recheck.Finish();
  EXPECT_EQ(2u, fake_.confirm_times_at_us.size());
}

// The files that do not keep their times are told in the order they were
// handed in, however many looks are under way at once; each is looked at
// once. Files beyond the most that may wait have the older half looked at
// at once, so that a run of any length holds a bounded list.
TEST_F(TimesRecheckTest, TellsInOrderAndHoldsABoundedList) {
  fake_.faults.times_never_kept = true;
  const Platform platform = fake_.platform();
  for (const int at_once : {1, 3, 16}) {
    SCOPED_TRACE(at_once);
    TimesRecheck::Policy policy;
    policy.settle_us = 10;
    policy.most_waiting = 8;
    policy.most_at_once = at_once;
    TimesRecheck recheck(platform.patch, platform.clock, Note(), policy);
    std::vector<std::string> added;
    for (int i = 0; i < 20; ++i) {
      const std::string path = "/" + std::to_string(at_once) + "/" + std::to_string(i) + ".nef";
      // Every third is gone by the time it is looked at.
      if (i % 3 != 0) Overwritten(path);
      recheck.Add(path, File(static_cast<uint64_t>(i)), PutBack());
      added.push_back(path);
      EXPECT_LE(added.size() - fake_.confirm_times_at_us.size(), 8u) << "files waiting";
    }
    recheck.Finish();
    EXPECT_EQ(20u, fake_.confirm_times_at_us.size());
    ASSERT_EQ(20u, not_kept_.size());
    for (size_t i = 0; i < added.size(); ++i) {
      EXPECT_EQ(added[i], not_kept_[i].first);
      EXPECT_EQ(i % 3 == 0 ? "times that cannot be read" : "modified 99, accessed 2222",
                not_kept_[i].second);
    }
    not_kept_.clear();
    fake_.confirm_times_at_us.clear();
  }
}

// A later name of a file still waiting was written after the first name's
// close may have set the server's times, and read those: it is held to the
// times the first name put back, also where making room for it lets the
// first name go. Once every name of the file was looked at, the file starts
// again from its own. (One look at a time, so that the last name looked at
// is the one whose times the file keeps.)
TEST_F(TimesRecheckTest, LaterNameOfAWaitingFileIsHeldToTheFirstNamesTimes) {
  const Platform platform = fake_.platform();
  TimesRecheck::Policy policy;
  policy.settle_us = 10;
  policy.most_at_once = 1;
  TimesRecheck recheck(platform.patch, platform.clock, Note(), policy);
  FileTimes read_later;
  for (int i = 0; i < 3; ++i) read_later.values[i] = 99;
  fake_.AddLink("/k.nef", "/a.nef");
  recheck.Add(Overwritten("/a.nef"), File(1), PutBack());
  recheck.Add(Overwritten("/b.nef"), File(2), read_later);
  recheck.Add("/k.nef", File(1), read_later);
  recheck.Finish();
  EXPECT_TRUE(HoldsPutBack("/a.nef"));
  EXPECT_FALSE(HoldsPutBack("/b.nef")) << "another file keeps its own";

  // One file may wait: each name lets the one before it go.
  policy.most_waiting = 1;
  TimesRecheck making_room(platform.patch, platform.clock, Note(), policy);
  making_room.Add("/a.nef", File(1), PutBack());
  making_room.Add("/k.nef", File(1), read_later);
  making_room.Add("/k.nef", File(1), read_later);
  EXPECT_EQ(5u, fake_.confirm_times_at_us.size()) << "looked at to make room";
  making_room.Finish();
  EXPECT_TRUE(HoldsPutBack("/a.nef"));
  making_room.Add("/k.nef", File(1), read_later);
  making_room.Finish();
  EXPECT_FALSE(HoldsPutBack("/a.nef")) << "held to times of names no longer waiting";
  EXPECT_TRUE(not_kept_.empty());
}

// With no memory for a file to wait in, it is looked at at once, once
// settled, after every file waiting before it; with no thread to start, the
// looks go on with fewer. Either way every file is looked at once, and the
// files that did not keep their times are told in the order handed in.
TEST_F(TimesRecheckTest, ShortOfMemoryOrThreadsLooksAtEachFileOnceInOrder) {
  fake_.faults.times_never_kept = true;
  const Platform platform = fake_.platform();
  struct Case {
    const char* what;
    std::function<bool(int)> slot;
    std::function<bool(int)> thread;
    std::vector<int64_t> looks_at_us;
  };
  auto never = [](int) { return false; };
  const Case cases[] = {
      {"the third without room",
       [](int n) { return n == 2; },
       never,
       {1200, 1200, 1210, 1510, 1510}},
      {"none with room", [](int) { return true; }, never, {1010, 1120, 1230, 1340, 1450}},
      {"no thread", never, [](int) { return true; }, {1500, 1500, 1500, 1500, 1500}},
      {"one thread", never, [](int n) { return n > 0; }, {1500, 1500, 1500, 1500, 1500}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.clock_us = 1000;
    TimesRecheck::Policy policy;
    policy.settle_us = 10;
    TimesRecheck recheck(platform.patch, platform.clock, Note(), policy);
    PatternedFaults faults(c.slot, c.thread);
    recheck.InjectFaultsForTesting(&faults);
    std::vector<std::string> added;
    for (int i = 0; i < 5; ++i) {
      added.push_back(Overwritten("/" + std::string(c.what) + "/" + std::to_string(i) + ".nef"));
      recheck.Add(added.back(), File(static_cast<uint64_t>(i)), PutBack());
      fake_.clock_us += 100;
    }
    recheck.Finish();
    EXPECT_EQ(c.looks_at_us, fake_.confirm_times_at_us);
    ASSERT_EQ(added.size(), not_kept_.size());
    for (size_t i = 0; i < added.size(); ++i) EXPECT_EQ(added[i], not_kept_[i].first);
    not_kept_.clear();
    fake_.confirm_times_at_us.clear();
  }
}

}  // namespace
}  // namespace kestrino
