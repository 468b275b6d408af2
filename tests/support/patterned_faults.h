#ifndef KESTRINO_TESTS_SUPPORT_PATTERNED_FAULTS_H_
#define KESTRINO_TESTS_SUPPORT_PATTERNED_FAULTS_H_

#include <functional>
#include <utility>

#include "flight/run_resource_faults.h"

namespace kestrino {
namespace test {

// Fails the run's own slots and thread starts by a pattern over their
// calls, counted from 0: the calls with `fail(n)` true fail.
class PatternedFaults final : public RunResourceFaults {
 public:
  explicit PatternedFaults(std::function<bool(int)> slot, std::function<bool(int)> thread)
      : slot_(std::move(slot)), thread_(std::move(thread)) {}
  bool SlotFails() override { return slot_(slots_++); }
  bool ThreadStartFails() override { return thread_(threads_++); }

 private:
  std::function<bool(int)> slot_;
  std::function<bool(int)> thread_;
  int slots_ = 0;
  int threads_ = 0;
};

}  // namespace test
}  // namespace kestrino

#endif  // KESTRINO_TESTS_SUPPORT_PATTERNED_FAULTS_H_
