// InterruptApi on the console's control handler. The system runs the handler
// on a thread of its own: Ctrl-C and Ctrl-Break only record the request and
// let the run go on to the next file boundary. Closing the console, log-off
// and shut-down end the process as soon as the handler returns, so the
// handler waits there, a little less than the system grants, for the run to
// end the process itself; then it ends it anyway. A forced end waits for any
// StopHold to be left.

#include "platform/interrupt_win32.h"

#include <windows.h>

#include "platform/interrupt_api.h"

namespace kestrino {
namespace {

// The system ends a process 5 seconds after a close event.
constexpr DWORD kCloseWaitMilliseconds = 4000;

StopRequest* volatile g_request = nullptr;
// The StopHolds in force over all threads; 1 once a forced end has begun.
// Each side changes its own before it looks at the other's, with full
// barriers, so that a hold and a forced end never both go ahead.
volatile LONG g_held = 0;
volatile LONG g_ending = 0;

bool IsSet(volatile LONG* flag) { return InterlockedCompareExchange(flag, 0, 0) != 0; }

void EndNow() {
  InterlockedExchange(&g_ending, 1);
  while (IsSet(&g_held)) Sleep(1);
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

BOOL WINAPI OnConsoleControl(DWORD event) { return HandleConsoleControl(event) ? TRUE : FALSE; }

class Win32InterruptApi final : public InterruptApi {
 public:
  void Catch(StopRequest* request) override {
    g_request = request;
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
  }

  void Release() override {
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    g_request = nullptr;
  }

  void EndAsRequested(int) override { ExitProcess(STATUS_CONTROL_C_EXIT); }
};

}  // namespace

bool HandleConsoleControl(uint32_t event) {
  StopRequest* request = g_request;
  if (request == nullptr) return false;
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      if (*request != 0) EndNow();  // asked again: the file may be stuck
      *request = static_cast<int>(event) + 1;
      return true;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      if (*request == 0) *request = static_cast<int>(event) + 1;
      // The run ends the process at its next file boundary, from its own
      // thread, which ends this wait as well.
      Sleep(kCloseWaitMilliseconds);
      EndNow();
      return true;
    default:
      return false;
  }
}

bool StopRequestRecorded() {
  StopRequest* request = g_request;
  return request != nullptr && *request != 0;
}

InterruptApi* InterruptApi::Default() {
  static Win32InterruptApi* api = new Win32InterruptApi;
  return api;
}

StopHold::StopHold() {
  InterlockedIncrement(&g_held);
  if (IsSet(&g_ending)) {
    // A forced end has begun and will not wait for this hold: nothing more
    // may be written. The end comes from the handler's thread.
    InterlockedDecrement(&g_held);
    for (;;) Sleep(INFINITE);
  }
}

StopHold::~StopHold() { InterlockedDecrement(&g_held); }

}  // namespace kestrino
