#ifndef KESTRINO_SWAP_PROCESS_FILE_H_
#define KESTRINO_SWAP_PROCESS_FILE_H_

#include <cstdint>

#include "platform/platform.h"

namespace kestrino {

// Which changes a run may make: bit 0 lets "NIKON D3" become "NIKON D700",
// bit 1 lets "NIKON D700" become "NIKON D3".
using ModeFlags = uint8_t;
constexpr ModeFlags kD3ToD700 = 1;
constexpr ModeFlags kD700ToD3 = 2;

// Does the whole job for one file and reports it on standard output: the
// path and a blank, any warnings met while reading its directories, then the
// outcome. Only the 3 bytes at the model string's offset + 7 are ever written.
void ProcessFile(const char* path, ModeFlags modeFlags);
// The same through the given platform calls.
void ProcessFile(const Platform& platform, const char* path, ModeFlags modeFlags);

}  // namespace kestrino

#endif  // KESTRINO_SWAP_PROCESS_FILE_H_
