#include "flight/concurrency_limit.h"

#include <algorithm>

namespace kestrino {

ConcurrencyLimit::ConcurrencyLimit(int initial, int most) : most_(most), limit_(initial) {}

void ConcurrencyLimit::FileDone(int64_t started_us, int64_t ended_us) {
  // Only files begun under the limit as it is tell of it.
  if (started_us < changed_us_) return;
  const int64_t took_us = ended_us > started_us ? ended_us - started_us : 0;
  // A window is the files of about one round of the limit as it was when
  // the window began.
  if (window_files_ == 0) window_size_ = std::max(limit_, kFilesPerWindowAtLeast);
  ++window_files_;
  window_us_ += took_us;
  // Slow start: each file that took no longer than the fastest lately lets
  // one more in, so that the limit doubles in each round of files, not in
  // each window (a window waits for files begun under its own limit, which
  // would take two rounds). Until the first window there is nothing to
  // judge a file by: it lets one more in.
  if (doubling_ && limit_ < most_ &&
      (recent_means_.empty() || static_cast<double>(took_us) <= Fastest() * kQueueingAbove)) {
    ++limit_;
  }
  if (window_files_ >= window_size_) EndWindow(ended_us);
}

double ConcurrencyLimit::Fastest() const {
  return *std::min_element(recent_means_.begin(), recent_means_.end());
}

void ConcurrencyLimit::EndWindow(int64_t now_us) {
  const double mean = static_cast<double>(window_us_) / window_files_;
  window_files_ = 0;
  window_us_ = 0;
  recent_means_.push_back(mean);
  if (recent_means_.size() > kWindowsRemembered) recent_means_.pop_front();
  const double fastest = Fastest();
  int next;
  if (mean <= fastest * kQueueingAbove) {
    // Files take no longer than the fastest lately: the share has room.
    // While doubling, the files have grown the limit already.
    next = doubling_ ? limit_ : limit_ + std::max(1, limit_ / 16);
  } else {
    // They queue: back to what was served without queueing.
    doubling_ = false;
    next = static_cast<int>(limit_ * fastest / mean);
  }
  next = std::min(most_, std::max(1, next));
  if (next != limit_) changed_us_ = now_us;
  limit_ = next;
}

}  // namespace kestrino
