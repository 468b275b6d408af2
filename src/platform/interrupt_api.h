#ifndef KESTRINO_PLATFORM_INTERRUPT_API_H_
#define KESTRINO_PLATFORM_INTERRUPT_API_H_

#include <atomic>
#include <csignal>

namespace kestrino {

// Where a request to stop is recorded: 0 while there is none, then a
// non-zero code of the platform's that only InterruptApi::EndAsRequested
// needs to understand. Written from a signal handler or a console control
// thread, read by the run's threads between files: a lock-free atomic is
// safe for both.
using StopRequest = std::atomic<std::sig_atomic_t>;
static_assert(StopRequest::is_always_lock_free, "a signal handler may only store lock-free");

// Requests from outside to stop the process: on POSIX the signals SIGINT,
// SIGTERM and SIGHUP, and SIGPIPE for an output that nobody reads any more;
// on Windows the console's control events (Ctrl-C, Ctrl-Break, closing the
// console, log-off, shut-down). Catching them only records them; acting on
// them, at a point where stopping loses nothing, is the caller's business.
class InterruptApi {
 public:
  InterruptApi() = default;
  InterruptApi(const InterruptApi&) = delete;
  InterruptApi& operator=(const InterruptApi&) = delete;
  virtual ~InterruptApi() = default;

  // Starts catching stop requests. The first one sets *request and does
  // nothing else. A second one from a person (not a closed output) ends the
  // process at once, as the platform's default would, but never inside a
  // StopHold. Where the caller was started with a request ignored (nohup, a
  // background job), it stays ignored.
  // REQUIRES: not catching yet; *request stays valid until Release().
  virtual void Catch(StopRequest* request) = 0;

  // Puts back what the process did on these requests before Catch().
  virtual void Release() = 0;

  // Ends the process as the recorded request would have ended it had it not
  // been caught: killed by that signal (the shell shows 128 + its number),
  // or on Windows with STATUS_CONTROL_C_EXIT. Returns only where the
  // implementation does not end processes (a fake).
  // REQUIRES: Release() was called; standard output was flushed; code is
  // what Catch() recorded.
  virtual void EndAsRequested(int code) = 0;

  // This platform's implementation; lives for the whole process.
  static InterruptApi* Default();
};

// While one lives, no stop request ends the process: a request that ends it
// at once waits until every thread's hold is gone, and a hold begun once
// such an end is under way never returns. For the few calls that must never
// be split, the write of a file's bytes and the restoring of its times. While
// stop requests are caught it costs no system call, otherwise two at most.
// Holds do not nest on one thread; several threads may each hold one.
class StopHold {
 public:
  StopHold();
  ~StopHold();
  StopHold(const StopHold&) = delete;
  StopHold& operator=(const StopHold&) = delete;
};

}  // namespace kestrino

#endif  // KESTRINO_PLATFORM_INTERRUPT_API_H_
