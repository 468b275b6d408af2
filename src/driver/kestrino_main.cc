#include "driver/kestrino_main.h"

#include <cstdio>
#include <cstring>

#include "driver/nef_name.h"
#include "driver/process_pattern.h"
#include "swap/process_file.h"

namespace kestrino {
namespace {

constexpr char kUsage[] = "Kestrino filename [D3 | D700]\n";
constexpr char kManualPointer[] = "See the manual page: man kestrino\n";

void PrintUsage() { std::printf("%s", kUsage); }

// The requests for help and version. None of them ends in ".nef", so no run
// that names a file ever meets them; every other argument keeps its meaning.
bool IsHelpRequest(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0;
}

}  // namespace

int KestrinoMain(int argc, char** argv) { return KestrinoMain(Platform::Default(), argc, argv); }

int KestrinoMain(const Platform& platform, int argc, char** argv) {
  if (argc == 2 && IsHelpRequest(argv[1])) {
    PrintUsage();
    std::printf("%s", kManualPointer);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kestrino %s\n", KESTRINO_VERSION);
    return 0;
  }
  if (argc < 2 || argc > 3) {
    PrintUsage();
    return -1;
  }
  int status = 0;
  ModeFlags modeFlags = 0;
  if (argc == 2) {
    modeFlags = kD3ToD700 | kD700ToD3;
  } else if (EqualsIgnoringAsciiCase(argv[2], "D700")) {
    modeFlags = kD3ToD700;
  } else if (EqualsIgnoringAsciiCase(argv[2], "D3")) {
    modeFlags = kD700ToD3;
  } else {
    // The name is still examined: every file is reported, none changed.
    PrintUsage();
    status = -1;
  }

  const char* name = argv[1];
  if (!HasNefExtension(name)) return status - 1;

  // A request to stop (Ctrl-C, SIGTERM, SIGHUP, a closed output) is only
  // recorded while files are processed: the file in progress is finished
  // whole, its line printed, and no further one begun. Then the output is
  // flushed, so that it reports every change made, and the run ends as the
  // request would have ended it. Static: the platform's handler may write it
  // until Release().
  static StopRequest stop;
  stop = 0;
  platform.interrupts->Catch(&stop);
  if (std::strpbrk(name, "?*") != nullptr) {
    ProcessPattern(platform, name, modeFlags, stop);
  } else {
    ProcessFile(platform, name, modeFlags);
  }
  // Flushed while still catching: an output that was closed meanwhile
  // records its request here instead of ending the run half-way.
  std::fflush(stdout);
  platform.interrupts->Release();
  if (stop != 0) platform.interrupts->EndAsRequested(stop);
  return status;
}

}  // namespace kestrino
