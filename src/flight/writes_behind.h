#ifndef KESTRINO_FLIGHT_WRITES_BEHIND_H_
#define KESTRINO_FLIGHT_WRITES_BEHIND_H_

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "flight/report_sink.h"
#include "platform/file_api.h"
#include "swap/pending_change.h"
#include "swap/same_file_gate.h"

namespace kestrino {

// Files taken one at a time on the adding thread whose changes are written
// behind the reading: a file whose change waits for its record to reach the
// disk is held, the files after it are read and decided meanwhile, and one
// sync of the journal serves the changes of many. Reports are handed on in
// the order the files were added, each once every file before it is done.
//
// It is the gate of the file being read (see SameFileGate): a later name of
// a file held, a file whose identity is unknown, or an open or a write that
// the held files may have shut out, has every held file written first, as
// one file after another would have.
class WritesBehind final : public SameFileGate {
 public:
  // At most held_at_most files (and notes) are held: each holds the file
  // open for writing until its write. REQUIRES: sink outlives this;
  // held_at_most >= 1.
  WritesBehind(ReportSink* sink, size_t held_at_most);
  // Writes and hands on everything held.
  ~WritesBehind() override;
  WritesBehind(const WritesBehind&) = delete;
  WritesBehind& operator=(const WritesBehind&) = delete;

  // The file that went through the gate last is done: its report is handed
  // on at once where nothing is held and no change of it waits, or held
  // behind those before it. Then whatever is ready is handed on.
  void Done(const std::string& path, Report report, FileOutcome outcome,
            std::unique_ptr<PendingChange> pending);
  // Runs the note where a report added now would be handed on.
  void Note(std::function<void()> note);
  // Writes every change whose record is on the disk and hands on the
  // reports before the first that still waits; with all, waits for every
  // record and hands on everything.
  void HandOn(bool all);
  bool empty() const { return held_.empty(); }

  // SameFileGate, for the file being read.
  void Opening() override;
  bool OpenFailed() override;
  bool Opened(const FileIdentity* identity) override;
  void WaitForEarlierName() override;
  bool WriteRefused() override;
  bool RetryAlone() override;

 private:
  struct Held;

  // Hands on the front entry, writing its change first.
  void HandOnFront();
  // Writes and hands on everything held; true when anything was.
  bool HandOnAll();

  // Counts a held file's change among those held, or no more.
  void CountIn(Held* held);
  void CountOut(const Held& held);

  ReportSink* const sink_;
  const size_t held_at_most_;
  std::deque<Held> held_;
  // The files whose changes are held, by identity, and how many of them
  // are of no known identity: a file being read is looked up here.
  std::unordered_map<FileIdentity, int, FileIdentityHash> pending_;
  int pending_unknown_ = 0;
  // What the gate learned of the file being read.
  bool known_ = false;
  FileIdentity identity_;
};

}  // namespace kestrino

#endif  // KESTRINO_FLIGHT_WRITES_BEHIND_H_
