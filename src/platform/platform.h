#ifndef KESTRINO_PLATFORM_PLATFORM_H_
#define KESTRINO_PLATFORM_PLATFORM_H_

#include "platform/clock_api.h"
#include "platform/directory_api.h"
#include "platform/file_api.h"
#include "platform/interrupt_api.h"
#include "platform/journal_api.h"
#include "platform/patch_api.h"
#include "platform/terminal_api.h"

namespace kestrino {

// The platform calls one run needs. The system code reaches the operating
// system only through these, so tests can hand in fakes that fail on demand.
struct Platform {
  FileApi* file;
  PatchApi* patch;
  DirectoryApi* directory;
  InterruptApi* interrupts;
  TerminalApi* terminal;
  // Where the run's journal of changes is kept.
  JournalApi* journal;
  // What every decision from elapsed time reads.
  ClockApi* clock;

  // The real implementations of the platform the program was built for.
  static Platform Default() {
    return Platform{FileApi::Default(),      PatchApi::Default(),    DirectoryApi::Default(),
                    InterruptApi::Default(), TerminalApi::Default(), JournalApi::Default(),
                    ClockApi::Default()};
  }
};

}  // namespace kestrino

#endif  // KESTRINO_PLATFORM_PLATFORM_H_
