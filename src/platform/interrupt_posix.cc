// InterruptApi on POSIX signals. The handler only stores into the caller's
// flag, or, for a second request, puts the default action back and raises
// the signal again, or leaves that to the hold it interrupted: all
// async-signal-safe. SIGPIPE is caught too, so that an output nobody reads
// any more stops the run at the next file instead of killing it wherever it
// stands; it never forces an end, since every later write to that output
// raises it again.

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "platform/interrupt_api.h"

namespace kestrino {
namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int kSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

// Set while catching. Plain globals: a signal handler can reach nothing else.
std::atomic<StopRequest*> g_request{nullptr};
// Holds in force over all threads, and whether a forced end has begun. Each
// side changes its own before it looks at the other's, sequentially
// consistent, so that a hold and a forced end never both go ahead.
std::atomic<int> g_holds{0};
std::atomic<bool> g_ending{false};
// The signal of a forced end that came to a thread inside its own hold, and
// was left to that hold's end to carry out (0: none).
std::atomic<int> g_end_left{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "touched from a signal handler");

// Whether this thread is inside a hold, for a handler that runs on it.
thread_local volatile sig_atomic_t t_holding = 0;
// Whether this thread's hold blocked the signals (see StopHold()), and the
// mask before it; holds do not nest on one thread.
thread_local bool t_masked = false;
thread_local sigset_t t_mask_before_hold;

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kStopSignals) sigaddset(&set, signal);
  return set;
}

void SetDefaultAction(int signal) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

// Waits until no thread holds, then ends the process as `signal` does by
// default: at once, or, from a handler, where the signal is blocked, once the
// handler has returned.
void EndOnceNoHoldIsLeft(int signal) {
  const struct timespec pause = {0, 1000 * 1000};
  while (g_holds.load() != 0) nanosleep(&pause, nullptr);
  SetDefaultAction(signal);
  raise(signal);
}

void OnStopSignal(int signal) {
  StopRequest* request = g_request.load();
  if (request == nullptr) return;
  if (signal == SIGPIPE) {
    if (*request == 0) *request = SIGPIPE;
    return;
  }
  if (*request != 0 && *request != SIGPIPE) {
    // Asked again while the run finishes its files (stuck, say, on a dead
    // network share): end now, but never between a write and its time
    // restore on any thread. The holds in force are waited out; no new one
    // begins.
    g_ending.store(true);
    if (t_holding != 0) {
      // Interrupted inside this thread's own hold, which cannot end while
      // the handler waits: its end carries out the end.
      g_end_left.store(signal);
      return;
    }
    EndOnceNoHoldIsLeft(signal);
    return;
  }
  *request = signal;
}

class PosixInterruptApi final : public InterruptApi {
 public:
  void Catch(StopRequest* request) override {
    g_request = request;
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    // One handler at a time; system calls go on where they were.
    action.sa_mask = StopSignalSet();
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < kSignalCount; ++i) {
      caught_[i] = false;
      if (sigaction(kStopSignals[i], nullptr, &previous_[i]) != 0) continue;
      // Whoever started the run ignored this request on purpose (nohup, a
      // background job): it stays ignored. A closed output still stops the
      // run, as it does under the default action.
      if (previous_[i].sa_handler == SIG_IGN && kStopSignals[i] != SIGPIPE) continue;
      caught_[i] = sigaction(kStopSignals[i], &action, nullptr) == 0;
    }
  }

  void Release() override {
    for (int i = 0; i < kSignalCount; ++i) {
      if (caught_[i]) sigaction(kStopSignals[i], &previous_[i], nullptr);
      caught_[i] = false;
    }
    g_request = nullptr;
  }

  void EndAsRequested(int code) override {
    // After Release() the action is the default one, unless SIGPIPE was
    // ignored when the run began: then the run ends with the status a shell
    // would show had the signal ended it.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, code);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(code);
    _exit(128 + code);
  }

 private:
  struct sigaction previous_[kSignalCount] = {};
  bool caught_[kSignalCount] = {};
};

}  // namespace

InterruptApi* InterruptApi::Default() {
  static PosixInterruptApi* api = new PosixInterruptApi;
  return api;
}

StopHold::StopHold() {
  // While the run catches stop requests, a hold costs no system call: a
  // forced end that comes to this thread meanwhile is left to the hold's
  // end. Otherwise the default action would end the process inside the
  // hold, and only blocking the signals keeps it out.
  t_masked = g_request.load() == nullptr;
  if (t_masked) {
    const sigset_t set = StopSignalSet();
    pthread_sigmask(SIG_BLOCK, &set, &t_mask_before_hold);
  }
  t_holding = 1;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_holds.fetch_add(1);
  if (g_ending.load()) {
    // A forced end is waiting for the holds in force and will not wait for
    // this one: nothing more may be written. The end comes from the thread
    // that is handling the request, or, where it came to this thread, from
    // here.
    g_holds.fetch_sub(1);
    t_holding = 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    const int left = g_end_left.load();
    if (left != 0) EndOnceNoHoldIsLeft(left);
    for (;;) pause();
  }
}

StopHold::~StopHold() {
  g_holds.fetch_sub(1);
  t_holding = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (t_masked) pthread_sigmask(SIG_SETMASK, &t_mask_before_hold, nullptr);
  const int left = g_end_left.load();
  if (left != 0) {
    EndOnceNoHoldIsLeft(left);
    _exit(128 + left);  // the signal could not end it (it was blocked)
  }
}

}  // namespace kestrino
