#include "flight/times_recheck.h"

#include <atomic>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "flight/run_resource_faults.h"
#include "platform/clock_api.h"
#include "platform/patch_api.h"

namespace kestrino {

TimesRecheck::TimesRecheck(PatchApi* patch, ClockApi* clock, NotKept not_kept)
    : TimesRecheck(patch, clock, std::move(not_kept), Policy()) {}

TimesRecheck::TimesRecheck(PatchApi* patch, ClockApi* clock, NotKept not_kept, const Policy& policy)
    : patch_(patch), clock_(clock), not_kept_(std::move(not_kept)), policy_(policy) {}

void TimesRecheck::Add(const std::string& path, const FileIdentity& file, const FileTimes& given) {
  // Taken before room is made: the first name may be among the files that
  // making room lets go.
  const auto first = first_times_.find(file);
  const FileTimes times = first != first_times_.end() ? first->second.times : given;
  if (waiting_.size() >= policy_.most_waiting) LookAtOldest((waiting_.size() + 1) / 2);
  bool room = faults_ == nullptr || !faults_->SlotFails();
  if (room) {
    try {
      waiting_.push_back(Waiting{path, times, clock_->NowMicroseconds(), file, false});
    } catch (const std::bad_alloc&) {
      room = false;
    }
  }
  if (!room) {
    LookAtNow(path, times);
    return;
  }
  try {
    ++first_times_.emplace(file, FirstTimes{times, 0}).first->second.waiting;
    waiting_.back().counted = true;
  } catch (const std::bad_alloc&) {
    // Not remembered: a later name of this file is held to the times it
    // read itself.
  }
}

void TimesRecheck::Finish() { LookAtOldest(waiting_.size()); }

void TimesRecheck::LookAtNow(const std::string& path, const FileTimes& times) {
  LookAtOldest(waiting_.size());
  clock_->SleepMicroseconds(policy_.settle_us);
  std::string kept;
  if (patch_->ConfirmTimes(path.c_str(), times, &kept) == PatchTarget::TimesAfterClose::kNotKept) {
    not_kept_(path, kept);
  }
}

void TimesRecheck::LookAtOldest(size_t count) {
  if (count == 0) return;
  clock_->SleepMicroseconds(waiting_[count - 1].added_us + policy_.settle_us -
                            clock_->NowMicroseconds());
  // Each look is a request to the share: on a slow one they go side by
  // side. Threads that cannot be started leave the looks to fewer.
  std::vector<std::string> kept(count);
  std::vector<char> held(count, 1);
  std::atomic<size_t> next{0};
  const auto look = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      held[i] = patch_->ConfirmTimes(waiting_[i].path.c_str(), waiting_[i].times, &kept[i]) !=
                PatchTarget::TimesAfterClose::kNotKept;
    }
  };
  std::vector<std::thread> helpers;
  const size_t most_helpers = policy_.most_at_once > 1 ? policy_.most_at_once - 1 : 0;
  for (size_t i = 1; i < count && helpers.size() < most_helpers; ++i) {
    if (faults_ != nullptr && faults_->ThreadStartFails()) break;
    try {
      helpers.emplace_back(look);
    } catch (const std::system_error&) {
      break;
    } catch (const std::bad_alloc&) {
      break;
    }
  }
  look();
  for (std::thread& helper : helpers) helper.join();
  for (size_t i = 0; i < count; ++i) {
    if (!held[i]) not_kept_(waiting_[i].path, kept[i]);
    if (waiting_[i].counted) {
      const auto first = first_times_.find(waiting_[i].file);
      if (--first->second.waiting == 0) first_times_.erase(first);
    }
  }
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(count));
}

}  // namespace kestrino
