#ifndef KESTRINO_FLIGHT_FILE_TASK_H_
#define KESTRINO_FLIGHT_FILE_TASK_H_

#include <cstddef>
#include <memory>
#include <string>

#include "swap/file_outcome.h"
#include "swap/pending_change.h"
#include "swap/same_file_gate.h"
#include "tiff/report.h"

namespace kestrino {

// The work done on each file, in place of ProcessFile with the run's mode.
// Run is called from any thread, for several files at once.
class FileTask {
 public:
  FileTask() = default;
  FileTask(const FileTask&) = delete;
  FileTask& operator=(const FileTask&) = delete;
  virtual ~FileTask() = default;

  // Does the file that was added index-th (from 0) as ProcessFile would:
  // what follows the path on its line into *report, its file opened through
  // the gate, when one is given. With pending, a recorded change may be
  // left there instead of waited for, as ProcessFile leaves it.
  virtual FileOutcome Run(const std::string& path, size_t index, Report* report, SameFileGate* gate,
                          std::unique_ptr<PendingChange>* pending) = 0;
};

}  // namespace kestrino

#endif  // KESTRINO_FLIGHT_FILE_TASK_H_
