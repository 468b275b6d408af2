#ifndef KESTRINO_PLATFORM_BLOCK_FILE_API_H_
#define KESTRINO_PLATFORM_BLOCK_FILE_API_H_

#include <cstdint>
#include <memory>

#include "platform/file_api.h"

namespace kestrino {

class RandomAccessFileApi;

// The descriptor calls of FileApi served from memory: each open file keeps
// its own file pointer and up to four blocks read with positioned reads, so
// a seek costs no system call and a read costs one only when its bytes are
// in no block. A file's first read fetches one page, a span announced with
// WillRead is fetched at its first miss as far as it reaches (up to 1 MiB),
// sequential misses fetch growing sizes, and a read of 64 KiB or more that
// misses goes straight into the caller's buffer (block_file_api.cc says why).
//
// Results are those of the platform's descriptor calls: bytes transferred
// (0 at the end of the file and for a count of 0), -1 for an error or a
// descriptor that is not open, the new absolute offset of a seek, -1 for a
// seek outside 0 to 2^31 - 1 (the file pointer then stays). Writing is
// refused: the files are opened read-only.
//
// REQUIRES: files outlives the result.
std::unique_ptr<FileApi> NewBlockFileApi(RandomAccessFileApi* files);

}  // namespace kestrino

#endif  // KESTRINO_PLATFORM_BLOCK_FILE_API_H_
