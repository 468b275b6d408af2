#include "flight/turn_alone.h"

namespace kestrino {

bool TurnAlone::Take(FlightSlot* slot) {
  std::unique_lock<std::mutex> lock(slots_->mutex);
  End(slot);
  // Files that were in flight when the open failed may be done by now: the
  // open is tried again all the same. The files in flight let go of what
  // they hold as they finish or park, and open nothing more until this file
  // had its turn.
  slot->wants_alone = true;
  ++waiting_;
  slots_->WakeGates();
  slots_->Park(lock, slot, [&] { return !MayGo(slot); });
  slot->wants_alone = false;
  --waiting_;
  alone_ = slot;
  return true;
}

void TurnAlone::End(const FlightSlot* slot) {
  if (alone_ != slot) return;
  alone_ = nullptr;
  slots_->WakeGates();
}

bool TurnAlone::MayGo(const FlightSlot* slot) const {
  if (alone_ != nullptr) return false;
  bool before = true;
  for (const std::unique_ptr<FlightSlot>& other : slots_->slots) {
    if (other.get() == slot) {
      before = false;
      continue;
    }
    if (other->state != FlightSlot::State::kRunning) continue;
    if (!other->parked || (before && other->wants_alone)) return false;
  }
  return true;
}

}  // namespace kestrino
