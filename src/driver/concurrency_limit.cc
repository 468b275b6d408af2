#include "driver/concurrency_limit.h"

#include <algorithm>

namespace kestrino {

ConcurrencyLimit::ConcurrencyLimit(int initial, int most) : most_(most), limit_(initial) {}

void ConcurrencyLimit::FileDone(int64_t started_us, int64_t ended_us) {
  // Only files begun under the limit as it is tell of it.
  if (started_us < changed_us_) return;
  ++window_files_;
  window_us_ += ended_us > started_us ? ended_us - started_us : 0;
  // A window is the files of about one round of the limit.
  if (window_files_ >= std::max(limit_, kFilesPerWindowAtLeast)) EndWindow(ended_us);
}

void ConcurrencyLimit::EndWindow(int64_t now_us) {
  const double mean = static_cast<double>(window_us_) / window_files_;
  window_files_ = 0;
  window_us_ = 0;
  recent_means_.push_back(mean);
  if (recent_means_.size() > kWindowsRemembered) recent_means_.pop_front();
  const double fastest = *std::min_element(recent_means_.begin(), recent_means_.end());
  int next;
  if (mean <= fastest * kQueueingAbove) {
    // Files take no longer than the fastest lately: the share has room.
    next = doubling_ ? 2 * limit_ : limit_ + std::max(1, limit_ / 16);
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
