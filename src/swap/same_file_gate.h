#ifndef KESTRINO_SWAP_SAME_FILE_GATE_H_
#define KESTRINO_SWAP_SAME_FILE_GATE_H_

#include "platform/file_api.h"

namespace kestrino {

// Keeps files that are read side by side out of one another's way, so that
// a file is never in flight under two names at once (hard links, a symbolic
// link and its target), and a name that shuts out writers while it is open
// (the native platform's reading share mode) never keeps out the run's own
// write. Its calls may wait; the per-file procedure makes them in this order.
class SameFileGate {
 public:
  SameFileGate() = default;
  SameFileGate(const SameFileGate&) = delete;
  SameFileGate& operator=(const SameFileGate&) = delete;
  virtual ~SameFileGate() = default;

  // The file is about to be opened for reading.
  virtual void Opening() = 0;
  // Opening it failed, in a way that another open of the file may cause.
  // True when files before it were in flight when it began to open, and
  // have been waited for: one of them may have been writing this file under
  // another name, and the caller tries once more.
  virtual bool OpenFailed() = 0;
  // It is open; identity says which file it is, or is null when that is
  // unknown (or it could not be opened). True when an earlier name of the
  // same file is still in flight: the caller closes it, calls
  // WaitForEarlierName() and opens it again.
  virtual bool Opened(const FileIdentity* identity) = 0;
  virtual void WaitForEarlierName() = 0;
  // The change due was not written. True when a later name of the same
  // file had it open meanwhile and has been waited for: the caller tries
  // once more.
  virtual bool WriteRefused() = 0;
  // An open (for reading or writing) failed for want of open files or
  // memory, which other files in flight may have taken. True once they have
  // let go of them: the caller then tries once more, and no other file
  // opens anything until this one's next call of the gate, or its end.
  // False when no other file can be in flight: the failure is the file's
  // own.
  virtual bool RetryAlone() { return false; }
};

}  // namespace kestrino

#endif  // KESTRINO_SWAP_SAME_FILE_GATE_H_
