#ifndef KESTRINO_PLATFORM_INTERRUPT_WIN32_H_
#define KESTRINO_PLATFORM_INTERRUPT_WIN32_H_

#include <cstdint>

namespace kestrino {

// The console control handler that InterruptApi::Catch installs on Windows,
// reachable for the tests where no console can deliver an event. event is a
// CTRL_*_EVENT value. Returns false for an event it leaves to the next
// handler (when not catching, or for an unknown event). For closing the
// console, log-off and shut-down it returns only by ending the process.
bool HandleConsoleControl(uint32_t event);

// True while catching once a request was recorded.
bool StopRequestRecorded();

}  // namespace kestrino

#endif  // KESTRINO_PLATFORM_INTERRUPT_WIN32_H_
