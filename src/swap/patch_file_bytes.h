#ifndef KESTRINO_SWAP_PATCH_FILE_BYTES_H_
#define KESTRINO_SWAP_PATCH_FILE_BYTES_H_

#include <cstdint>

namespace kestrino {

class PatchApi;

// Overwrites length bytes of an existing file at the absolute offset, in
// place, and puts the file's times back afterwards. The file is never
// created, truncated or rewritten. True when all bytes were written and the
// file closed cleanly. Nothing is written when the file cannot be opened for
// writing, when its times cannot be read (they could not be put back), or
// when the offset cannot be reached (from 2^31 on).
bool PatchFileBytes(const char* path, uint32_t offset, const uint8_t* bytes, uint32_t length);
// The same through the given platform calls.
bool PatchFileBytes(PatchApi* api, const char* path, uint32_t offset, const uint8_t* bytes,
                    uint32_t length);

}  // namespace kestrino

#endif  // KESTRINO_SWAP_PATCH_FILE_BYTES_H_
