#include "flight/concurrency_limit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <queue>
#include <vector>

namespace kestrino {
namespace {

// A share over a fake clock: a file takes kFileUs while the share has room
// for it, and as much longer as the share has files beyond its room (its
// requests queue behind theirs), so that its pace rises with the files in
// flight up to the room and no further.
class FakeShare {
 public:
  static constexpr int64_t kFileUs = 10000;

  explicit FakeShare(int room) : room_(room) {}
  void set_room(int room) { room_ = room; }

  // Runs files through the controller: as many in flight as it allows,
  // each started as one ends. Returns the limit seen after each file.
  std::vector<int> Run(ConcurrencyLimit* limit, int files) {
    std::vector<int> limits;
    for (int done = 0; done < files;) {
      while (static_cast<int>(in_flight_.size()) < limit->limit()) {
        const int64_t load = static_cast<int64_t>(in_flight_.size()) + 1;
        const int64_t took = load <= room_ ? kFileUs : kFileUs * load / room_;
        in_flight_.push(File{now_ + took, now_});
      }
      const File file = in_flight_.top();
      in_flight_.pop();
      now_ = file.ends;
      limit->FileDone(file.began, file.ends);
      limits.push_back(limit->limit());
      ++done;
    }
    return limits;
  }

 private:
  struct File {
    int64_t ends;
    int64_t began;
    bool operator<(const File& other) const { return ends > other.ends; }
  };
  int room_;
  int64_t now_ = 0;
  std::priority_queue<File> in_flight_;
};

// The mean of the last `count` limits.
double MeanOfLast(const std::vector<int>& limits, size_t count) {
  double sum = 0;
  for (size_t i = limits.size() - count; i < limits.size(); ++i) sum += limits[i];
  return sum / static_cast<double>(count);
}

// From the default's start, the limit grows while the share's pace rises
// with it and settles near the share's room; when the room shrinks, the
// limit comes down near it; it never passes the most allowed (the open-file
// bound).
TEST(ConcurrencyLimitTest, SettlesNearTheShareRoomAndFollowsIt) {
  struct Case {
    int room;
    int most;
    int lowered_room;
  };
  for (const Case& c : {Case{64, 256, 24}, Case{128, 256, 40}, Case{64, 40, 16}, Case{8, 256, 4},
                        Case{1000, 256, 100}}) {
    SCOPED_TRACE("room " + std::to_string(c.room) + ", most " + std::to_string(c.most));
    ConcurrencyLimit limit(16, c.most);
    FakeShare share(c.room);
    const std::vector<int> first = share.Run(&limit, 4000);
    const int settled = std::min(c.room, c.most);
    EXPECT_LE(*std::max_element(first.begin(), first.end()), c.most);
    EXPECT_GE(MeanOfLast(first, 1000), 0.9 * settled);
    EXPECT_LE(MeanOfLast(first, 1000), 1.5 * settled);
    share.set_room(c.lowered_room);
    const std::vector<int> second = share.Run(&limit, 6000);
    const int lowered = std::min(c.lowered_room, c.most);
    EXPECT_LE(*std::max_element(second.begin(), second.end()), c.most);
    EXPECT_GE(MeanOfLast(second, 1000), 0.9 * lowered);
    EXPECT_LE(MeanOfLast(second, 1000), 1.5 * lowered);
  }
}

// Where files take no longer with more at once, the limit reaches the most
// allowed within a few rounds: one more for each file done, as slow start
// does, so that it doubles in each round of files (16, 32, 64, 128, 256).
TEST(ConcurrencyLimitTest, GrowsQuicklyWhileTheShareHasRoom) {
  ConcurrencyLimit limit(16, 256);
  FakeShare share(100000);
  const std::vector<int> limits = share.Run(&limit, 1000);
  EXPECT_EQ(256, limits.back());
  const size_t reached = std::find(limits.begin(), limits.end(), 256) - limits.begin() + 1;
  EXPECT_EQ(256u - 16, reached);
}

}  // namespace
}  // namespace kestrino
