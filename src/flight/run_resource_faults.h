#ifndef KESTRINO_FLIGHT_RUN_RESOURCE_FAULTS_H_
#define KESTRINO_FLIGHT_RUN_RESOURCE_FAULTS_H_

namespace kestrino {

// The run's own resources that no platform call hands out: the memory that
// holds a file in flight (or a file written, until its times are looked at
// again), and a thread. Only tests give one, to make them run short on
// demand; a run without it meets only real shortages.
class RunResourceFaults {
 public:
  RunResourceFaults() = default;
  RunResourceFaults(const RunResourceFaults&) = delete;
  RunResourceFaults& operator=(const RunResourceFaults&) = delete;
  virtual ~RunResourceFaults() = default;

  // True where the next file (or note) put in flight, or the next file to
  // wait for a look at its times, is to find no memory for its place.
  virtual bool SlotFails() = 0;
  // True where the next thread is not to start.
  virtual bool ThreadStartFails() = 0;
};

}  // namespace kestrino

#endif  // KESTRINO_FLIGHT_RUN_RESOURCE_FAULTS_H_
