#ifndef KESTRINO_FLIGHT_TURN_ALONE_H_
#define KESTRINO_FLIGHT_TURN_ALONE_H_

#include "flight/flight_slots.h"

namespace kestrino {

// A file whose open (for reading or for its write) failed for want of open
// files or memory, which the files beside it may have taken, is tried once
// more alone: it waits until every other file in flight is done or parked
// holding nothing, and while it has its turn no other file opens anything.
// Files waiting for a turn take it in the order they were added.
class TurnAlone {
 public:
  // REQUIRES: slots outlives this.
  explicit TurnAlone(FlightSlots* slots) : slots_(slots) {}
  TurnAlone(const TurnAlone&) = delete;
  TurnAlone& operator=(const TurnAlone&) = delete;

  // Waits for the file's turn alone (see SameFileGate::RetryAlone); true.
  // Takes the lock.
  bool Take(FlightSlot* slot);

  // Ends the file's turn, if it has it: its next gate call, or its end.
  // REQUIRES: the lock is held.
  void End(const FlightSlot* slot);

  // Whether another file has its turn, or waits for one: slot may open
  // nothing then. REQUIRES: the lock is held.
  bool HoldsBack(const FlightSlot* slot) const {
    return (alone_ != nullptr && alone_ != slot) || waiting_ > 0;
  }
  // Whether no file has a turn or waits for one. REQUIRES: the lock is held.
  bool Idle() const { return alone_ == nullptr && waiting_ == 0; }

 private:
  // Whether slot may take its turn: every other file in flight is parked,
  // and none before it waits for a turn. REQUIRES: the lock is held.
  bool MayGo(const FlightSlot* slot) const;

  FlightSlots* const slots_;
  // The file whose open is tried again while no other file holds one, and
  // how many files wait for such a turn.
  const FlightSlot* alone_ = nullptr;
  int waiting_ = 0;
};

}  // namespace kestrino

#endif  // KESTRINO_FLIGHT_TURN_ALONE_H_
