#include "flight/slot_gate.h"

namespace kestrino {

void SlotGate::Opening() {
  FlightSlot* const slot = slot_;
  std::unique_lock<std::mutex> lock(slots_->mutex);
  alone_->End(slot);
  // A later name that opened the file between an earlier name's refused
  // write and its second try would shut that out too (the native platform's
  // reading share mode), and which file a name is, is learned only once it
  // is open.
  auto earlier_write_pending = [&] {
    for (const std::unique_ptr<FlightSlot>& earlier : slots_->slots) {
      if (earlier.get() == slot) return false;
      if (earlier->write_pending && !earlier->Finished()) return true;
    }
    return false;
  };
  slots_->Park(lock, slot, [&] { return alone_->HoldsBack(slot) || earlier_write_pending(); });
  slot->opening = true;
  slot->earlier_in_flight_at_open = slots_->EarlierInFlight(slot);
}

bool SlotGate::OpenFailed() {
  FlightSlot* const slot = slot_;
  std::unique_lock<std::mutex> lock(slots_->mutex);
  // A file written under another name is shut to readers where the
  // platform shares files that way: once every file before it is done, it
  // is not. Until it is opened again it holds nothing, and which file it is
  // stays unknown, so later files wait for it as for one not yet opened.
  if (!slots_->EarlierInFlight(slot)) {
    // The file that shut it out may have finished between the refusal and
    // now: one more try, with nothing before it in flight, tells.
    if (slot->earlier_in_flight_at_open) return true;
    slot->opened = true;
    slots_->WakeGates();
    return false;
  }
  slot->retrying = true;
  slots_->WakeGates();
  slots_->Park(lock, slot,
               [&] { return slots_->EarlierInFlight(slot) || alone_->HoldsBack(slot); });
  slot->retrying = false;
  return true;
}

bool SlotGate::Opened(const FileIdentity* identity) {
  FlightSlot* const slot = slot_;
  std::unique_lock<std::mutex> lock(slots_->mutex);
  alone_->End(slot);
  slot->opened = true;
  if (identity != nullptr) {
    slot->has_identity = true;
    slot->identity = *identity;
    slot->holding = true;
  }
  slots_->WakeGates();
  // A file of unknown identity cannot be told apart from any other: it goes
  // ahead. Otherwise every earlier file must have been opened, so that its
  // identity is known, and none of them may be this file still in flight.
  if (!slot->has_identity) return false;
  // No file waits holding one open while another waits to open alone: this
  // one lets go then, and opens again once it may.
  const auto blocked = [&] {
    return !slots_->EarlierNameInFlight(slot) && slots_->EarlierUnopened(slot) && alone_->Idle();
  };
  slots_->WaitInGate(lock, slot, blocked);
  return slots_->EarlierNameInFlight(slot) || slots_->EarlierUnopened(slot);
}

void SlotGate::WaitForEarlierName() {
  FlightSlot* const slot = slot_;
  std::unique_lock<std::mutex> lock(slots_->mutex);
  alone_->End(slot);
  slot->holding = false;
  slots_->WakeGates();
  // An earlier file not opened yet may be this one under a third name.
  slots_->Park(lock, slot, [&] {
    return slots_->EarlierNameInFlight(slot) || slots_->EarlierUnopened(slot) ||
           alone_->HoldsBack(slot);
  });
}

bool SlotGate::WriteRefused() {
  FlightSlot* const slot = slot_;
  std::unique_lock<std::mutex> lock(slots_->mutex);
  alone_->End(slot);
  if (!slot->has_identity) return false;
  // A later name of this file may have had it open when the writer was
  // refused, and let go of it since: any later name of it calls for another
  // try. One that is being opened may turn out to be this file, and one that
  // is, lets go of it at once, since this one is still in flight. One whose
  // identity could not be learned may be this file too: it is waited for.
  bool same_file_later = false;
  slot->write_pending = true;
  auto in_the_way = [&] {
    bool in_the_way = false;
    bool later = false;
    for (const std::unique_ptr<FlightSlot>& other : slots_->slots) {
      if (other.get() == slot) {
        later = true;
        continue;
      }
      if (!later || other->state != FlightSlot::State::kRunning) continue;
      const bool same = other->has_identity && other->identity == slot->identity;
      same_file_later = same_file_later || same;
      const bool unknown = other->opened && !other->has_identity;
      same_file_later = same_file_later || unknown;
      if ((other->opening && !other->opened && !other->retrying) || (same && other->holding) ||
          unknown) {
        in_the_way = true;
      }
    }
    return in_the_way;
  };
  // The writer closed the file: this one holds none while it waits.
  slots_->Park(lock, slot, in_the_way);
  if (!same_file_later) {
    slot->write_pending = false;
    slots_->WakeGates();
    return false;
  }
  slots_->Park(lock, slot, [&] { return alone_->HoldsBack(slot); });
  return true;
}

}  // namespace kestrino
