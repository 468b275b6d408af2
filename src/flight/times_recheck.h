#ifndef KESTRINO_FLIGHT_TIMES_RECHECK_H_
#define KESTRINO_FLIGHT_TIMES_RECHECK_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>

#include "platform/file_api.h"
#include "platform/file_times.h"

namespace kestrino {

class ClockApi;
class PatchApi;
class RunResourceFaults;

// The files written on a share whose client closes them on the server
// after the run's own close returned (Report::Facts::times_look_later).
// That close may set the server's times over those put back, and nothing
// the client caches shows it; so each such file is looked at again where
// its server holds it, once its close has had time to arrive, and its times
// are set again where they moved (PatchApi::ConfirmTimes). The looks are
// made in the order the files were handed in, several at once, and the
// files that did not keep their times are told in that order.
class TimesRecheck {
 public:
  struct Policy {
    // How long after a file was handed in it is first looked at: a client's
    // close reaches its server within this, as far as it can be told.
    int64_t settle_us = 250 * 1000;
    // The most files waiting; beyond it, the older half is looked at at once
    // (memory stays bounded on any run).
    size_t most_waiting = 65536;
    // The most looks under way at once, where the share answers slowly.
    int most_at_once = 16;
  };

  // Told, with the file's path and what it kept, of each file whose times
  // did not hold, on the thread that calls Add() or Finish().
  using NotKept = std::function<void(const std::string& path, const std::string& kept)>;

  TimesRecheck(PatchApi* patch, ClockApi* clock, NotKept not_kept);
  TimesRecheck(PatchApi* patch, ClockApi* clock, NotKept not_kept, const Policy& policy);
  TimesRecheck(const TimesRecheck&) = delete;
  TimesRecheck& operator=(const TimesRecheck&) = delete;

  // A file just written, which should hold `times`. A later name of a file
  // still waiting (a hard link that the run wrote again) is held to the
  // times its first name put back: its own were read after that write, when
  // the share's close may already have set its own over them, and the
  // file's times from before the run are the ones it should keep. (A
  // client that numbers each name as a file of its own hides this: each
  // name then keeps the times it read.)
  void Add(const std::string& path, const FileIdentity& file, const FileTimes& times);

  // Looks at every file still waiting, once the last has settled. Called
  // once the run's files are done, before the run's status is decided.
  void Finish();

  // REQUIRES: called before the first Add; faults outlives this.
  void InjectFaultsForTesting(RunResourceFaults* faults) { faults_ = faults; }

 private:
  struct Waiting {
    std::string path;
    FileTimes times;
    int64_t added_us;
    FileIdentity file;
    bool counted;  // among first_times_'s `waiting`
  };
  // The times the first name of a file waiting put back, and how many of
  // its names are waiting.
  struct FirstTimes {
    FileTimes times;
    size_t waiting;
  };

  // Looks at the `count` oldest files (waiting until the newest of them has
  // settled) and lets them go.
  void LookAtOldest(size_t count);
  // With no room to wait in: the file is looked at now, after those waiting,
  // once settled.
  void LookAtNow(const std::string& path, const FileTimes& times);

  PatchApi* const patch_;
  ClockApi* const clock_;
  const NotKept not_kept_;
  const Policy policy_;
  RunResourceFaults* faults_ = nullptr;
  std::deque<Waiting> waiting_;
  std::unordered_map<FileIdentity, FirstTimes, FileIdentityHash> first_times_;
};

}  // namespace kestrino

#endif  // KESTRINO_FLIGHT_TIMES_RECHECK_H_
