#ifndef KESTRINO_PLATFORM_RANDOM_ACCESS_FILE_API_H_
#define KESTRINO_PLATFORM_RANDOM_ACCESS_FILE_API_H_

#include <cstdint>

namespace kestrino {

// What one status query of an open file tells.
struct FileFacts {
  // The file's current length in bytes, or -1 when it cannot be learned.
  int64_t size = -1;
  // Which file it is: the same two numbers for every name of one file (hard
  // links, symbolic links to it), different ones for different files.
  uint64_t volume = 0;
  uint64_t file = 0;
};

// The few calls a platform supplies for reading a file: open with the share
// rules, positioned read, status and close. Everything above them (the file
// pointer, block reading) is written once, in block_file_api.cc.
class RandomAccessFileApi {
 public:
  RandomAccessFileApi() = default;
  RandomAccessFileApi(const RandomAccessFileApi&) = delete;
  RandomAccessFileApi& operator=(const RandomAccessFileApi&) = delete;
  virtual ~RandomAccessFileApi() = default;

  // Opens an existing file read-only, as raw bytes, shared with readers only:
  // while it is open nobody may open it for writing. Never creates a file.
  // Stores a handle (>= 0) and returns 0, or stores -1 and returns the
  // platform's (non-zero) error number.
  virtual int32_t Open(const char* path, int32_t* handle) = 0;

  // Reads up to count bytes at the absolute offset, leaving no file pointer
  // behind that matters. Returns the number of bytes read (0 at the end of
  // the file and for a count of 0), or -1.
  // REQUIRES: offset >= 0.
  virtual int32_t ReadAt(int32_t handle, int64_t offset, void* buffer, uint32_t count) = 0;

  // The file's length and identity, from one status query. False when they
  // cannot be learned; *facts is left alone then.
  virtual bool Describe(int32_t handle, FileFacts* facts) = 0;

  // Returns 0, or -1. The handle is released either way.
  virtual int32_t Close(int32_t handle) = 0;

  // As FileApi::MayBeShutOutByAnotherOpen.
  virtual bool MayBeShutOutByAnotherOpen(int32_t error) = 0;

  // As FileApi::OpenFileLimit.
  virtual int64_t OpenFileLimit() { return -1; }

  // This platform's implementation; lives for the whole process.
  static RandomAccessFileApi* Default();
};

}  // namespace kestrino

#endif  // KESTRINO_PLATFORM_RANDOM_ACCESS_FILE_API_H_
