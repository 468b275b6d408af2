/*
 * Answers what a file must know of the files added before it, by scanning the slots from the
 * oldest up to its own, and wakes the gate waits that a change has ended.
 */
#include "flight/flight_slots.h"

namespace kestrino {

bool FlightSlots::EarlierNameInFlight(const FlightSlot* slot) const {
  for (const std::unique_ptr<FlightSlot>& earlier : slots) {
    if (earlier.get() == slot) break;
    // An earlier file whose identity is not known never matches here; while it is still to be
    // opened, EarlierUnopened reports it instead.
    if (!earlier->Finished() && earlier->has_identity && earlier->identity == slot->identity) {
      return true;
    }
  }
  return false;
}

bool FlightSlots::EarlierUnopened(const FlightSlot* slot) const {
  for (const std::unique_ptr<FlightSlot>& earlier : slots) {
    if (earlier.get() == slot) break;
    if (!earlier->Finished() && !earlier->opened) return true;
  }
  return false;
}

bool FlightSlots::EarlierInFlight(const FlightSlot* slot) const {
  for (const std::unique_ptr<FlightSlot>& earlier : slots) {
    if (earlier.get() == slot) return false;
    if (!earlier->Finished()) return true;
  }
  return false;
}

void FlightSlots::WakeGates() {
  if (waiting_in_gates_ == 0) return;
  for (const std::unique_ptr<FlightSlot>& waiting : slots) {
    // The waiter's own condition runs here, on the calling thread under the mutex, so a thread
    // still blocked sleeps on.
    if (waiting->blocked_by != nullptr && !waiting->blocked_by(waiting->blocked_context)) {
      waiting->wake.notify_one();
    }
  }
}

}  // namespace kestrino
