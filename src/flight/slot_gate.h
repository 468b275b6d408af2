#ifndef KESTRINO_FLIGHT_SLOT_GATE_H_
#define KESTRINO_FLIGHT_SLOT_GATE_H_

#include "flight/flight_slots.h"
#include "flight/turn_alone.h"
#include "swap/same_file_gate.h"

namespace kestrino {

// The same-file gate of one file in flight side by side (see SameFileGate):
// a later name of a file waits for the earlier one, a name that a writer's
// share mode shut out is tried again once the files before it are done, a
// write refused while a later name had the file open is tried again once
// that name let go, and an open short of open files or memory takes its
// turn alone (TurnAlone). Every call takes the slots' lock.
class SlotGate final : public SameFileGate {
 public:
  // REQUIRES: slots, alone and slot outlive this.
  SlotGate(FlightSlots* slots, TurnAlone* alone, FlightSlot* slot)
      : slots_(slots), alone_(alone), slot_(slot) {}

  void Opening() override;
  bool OpenFailed() override;
  bool Opened(const FileIdentity* identity) override;
  void WaitForEarlierName() override;
  bool WriteRefused() override;
  bool RetryAlone() override { return alone_->Take(slot_); }

 private:
  FlightSlots* const slots_;
  TurnAlone* const alone_;
  FlightSlot* const slot_;
};

}  // namespace kestrino

#endif  // KESTRINO_FLIGHT_SLOT_GATE_H_
