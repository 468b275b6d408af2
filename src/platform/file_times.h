#ifndef KESTRINO_PLATFORM_FILE_TIMES_H_
#define KESTRINO_PLATFORM_FILE_TIMES_H_

#include <cstdint>

namespace kestrino {

// The times a file was given back after a write, as its platform counts
// them; opaque above the platform, which alone reads them. Kept so that the
// file can be looked at again later (PatchApi::ConfirmTimes).
struct FileTimes {
  int64_t values[3] = {0, 0, 0};
};

}  // namespace kestrino

#endif  // KESTRINO_PLATFORM_FILE_TIMES_H_
