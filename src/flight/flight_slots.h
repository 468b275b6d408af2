#ifndef KESTRINO_FLIGHT_FLIGHT_SLOTS_H_
#define KESTRINO_FLIGHT_FLIGHT_SLOTS_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/file_api.h"
#include "swap/file_outcome.h"
#include "tiff/report.h"

namespace kestrino {

// One file (or note) added to the files in flight and not yet handed on:
// what its thread and the gates know of it. Guarded by FlightSlots::mutex.
struct FlightSlot {
  enum class State { kQueued, kRunning, kDone, kSkipped };

  // Room a report gets before its file starts, so that a file in flight
  // needs no memory for its line unless it has many warnings.
  static constexpr size_t kReportReserve = 256;

  // Throws std::bad_alloc, on the adding thread, where it is caught.
  FlightSlot(const std::string& file, size_t order) : path(file), index(order) {
    report.Reserve(kReportReserve);
  }

  const std::string path;
  const size_t index;
  // When a thread took it, by the run's clock.
  int64_t started_us = 0;
  Report report;
  FileOutcome outcome = FileOutcome::kModelNotFound;
  State state = State::kQueued;
  // Set while the file is being opened for reading, and once that is done
  // (or failed).
  bool opening = false;
  bool opened = false;
  bool has_identity = false;
  FileIdentity identity;
  // The file is open for reading under this name, before it was let go for
  // an earlier name of the same file.
  bool holding = false;
  // Its open failed, and it waits for the files before it to try again.
  bool retrying = false;
  // A file before it was still in flight when it began to open: one that
  // may have had the file open for writing under another name.
  bool earlier_in_flight_at_open = false;
  // Set for a note, which is no file: done from the start, never taken by
  // a thread, and run when handed on.
  std::function<void()> note;
  // It waits in a gate holding no file open, and opens none while another
  // file waits to try an open alone.
  bool parked = false;
  // An open failed for want of open files or memory while other files were
  // in flight: it waits until it can try again with none of them open.
  bool wants_alone = false;
  // Its write was refused and is to be tried again: later files, which may
  // be other names of it, open nothing until it is done.
  bool write_pending = false;
  // While its thread waits in a gate: what keeps it waiting, called with
  // blocked_context, and what wakes it. Any thread that changes what the
  // waits depend on calls WakeGates() under the mutex, which wakes only the
  // threads whose wait has ended.
  bool (*blocked_by)(const void*) = nullptr;
  const void* blocked_context = nullptr;
  std::condition_variable wake;

  bool Finished() const { return state == State::kDone || state == State::kSkipped; }
};

// The files added and not yet handed on, from the oldest to the newest, with
// the one lock over them all, what a file may ask of the files before it,
// and the waits of the threads in the gates (see SameFileGates, TurnAlone).
class FlightSlots {
 public:
  FlightSlots() = default;
  FlightSlots(const FlightSlots&) = delete;
  FlightSlots& operator=(const FlightSlots&) = delete;

  // Guards the slots, what they hold, and the state of the gates.
  std::mutex mutex;
  std::deque<std::unique_ptr<FlightSlot>> slots;

  // Whether a file before slot is still in flight with its identity; one
  // before it not opened yet (whose identity is not known); any before it.
  // REQUIRES: mutex is held.
  bool EarlierNameInFlight(const FlightSlot* slot) const;
  bool EarlierUnopened(const FlightSlot* slot) const;
  bool EarlierInFlight(const FlightSlot* slot) const;

  // Waits while blocked() holds, woken only by a change that ends the wait
  // (see WakeGates). REQUIRES: lock holds mutex; blocked reads only what
  // mutex guards, and the state of the caller's own frame.
  template <typename Blocked>
  void WaitInGate(std::unique_lock<std::mutex>& lock, FlightSlot* slot, const Blocked& blocked) {
    slot->blocked_by = [](const void* context) {
      return (*static_cast<const Blocked*>(context))();
    };
    slot->blocked_context = &blocked;
    ++waiting_in_gates_;
    while (blocked()) slot->wake.wait(lock);
    --waiting_in_gates_;
    slot->blocked_by = nullptr;
  }

  // Waits while blocked() holds, with the slot marked as holding no file
  // and opening none, so that a file waiting for its turn alone may take
  // it. REQUIRES: as WaitInGate.
  template <typename Blocked>
  void Park(std::unique_lock<std::mutex>& lock, FlightSlot* slot, const Blocked& blocked) {
    if (!blocked()) return;
    slot->parked = true;
    WakeGates();
    WaitInGate(lock, slot, blocked);
    slot->parked = false;
  }

  // After a change of the files in flight: wakes each thread in a gate
  // whose wait it ended, and no other. REQUIRES: mutex is held.
  void WakeGates();

 private:
  int waiting_in_gates_ = 0;
};

}  // namespace kestrino

#endif  // KESTRINO_FLIGHT_FLIGHT_SLOTS_H_
