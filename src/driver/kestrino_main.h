#ifndef KESTRINO_DRIVER_KESTRINO_MAIN_H_
#define KESTRINO_DRIVER_KESTRINO_MAIN_H_

#include "platform/platform.h"

namespace kestrino {

// The program: "Kestrino filename [D3 | D700]". Processes one file, or every
// match of one wildcard pattern, whose name ends in ".nef". Returns 0, or -1
// or -2 for the usage and name failures it met, or else 1 when a pattern's
// walk could not read a folder it reached; what the files held never
// changes it. A request to stop from outside (see InterruptApi) lets the
// file in progress finish, with its line, and then ends the process as that
// request would have, with the output flushed.
int KestrinoMain(int argc, char** argv);
// The same through the given platform calls.
int KestrinoMain(const Platform& platform, int argc, char** argv);

}  // namespace kestrino

#endif  // KESTRINO_DRIVER_KESTRINO_MAIN_H_
