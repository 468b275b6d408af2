#ifndef KESTRINO_PLATFORM_FILE_API_H_
#define KESTRINO_PLATFORM_FILE_API_H_

#include <cstddef>
#include <cstdint>
#include <functional>

namespace kestrino {

// Which file an open descriptor reads: equal for two names of one file.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t file = 0;
  bool operator==(const FileIdentity& other) const {
    return volume == other.volume && file == other.file;
  }
};

// For maps keyed by the file.
struct FileIdentityHash {
  size_t operator()(const FileIdentity& identity) const {
    return std::hash<uint64_t>()(identity.file * 0x9E3779B97F4A7C15ULL ^ identity.volume);
  }
};

// The low-level descriptor calls that a FileStream stands on: each stream
// seek and read is exactly one of these. Results follow the conventions of
// the platform's descriptor calls, narrowed to 32 bits. The default
// implementation serves them from blocks read with positioned reads
// (block_file_api.h), so most of them cost no system call.
class FileApi {
 public:
  FileApi() = default;
  FileApi(const FileApi&) = delete;
  FileApi& operator=(const FileApi&) = delete;
  virtual ~FileApi() = default;

  // Opens an existing file read-only, as raw bytes, shared with readers only:
  // while it is open nobody may open it for writing. Never creates a file.
  // Stores the descriptor and returns 0, or stores -1 and returns the
  // platform's (non-zero) error number.
  virtual int32_t OpenShared(const char* path, int32_t* descriptor) = 0;

  // origin: 0 from the start, 1 from the current offset, 2 from the end.
  // Returns the new absolute offset, or -1 (an invalid descriptor included,
  // and an offset that does not fit in 31 bits).
  virtual int32_t Seek(int32_t descriptor, int32_t offset, int32_t origin) = 0;

  // Returns the number of bytes transferred (0 at the end of the file and for
  // a count of 0), or -1.
  virtual int32_t Read(int32_t descriptor, void* buffer, uint32_t count) = 0;
  virtual int32_t Write(int32_t descriptor, const void* buffer, uint32_t count) = 0;

  // A hint: the caller is about to read about length bytes from the current
  // offset, in reads of any size. It may decide how much a later read
  // fetches from the file at once; it changes no result of any call, and a
  // descriptor that is not open is ignored.
  virtual void WillRead(int32_t descriptor, uint32_t length) = 0;

  // Which file the descriptor reads. False when that cannot be learned (a
  // descriptor that is not open included). Costs at most the one status
  // query that a seek from the end would make anyway.
  virtual bool Identify(int32_t descriptor, FileIdentity* identity) = 0;

  // Returns 0, or -1. The descriptor is released either way.
  virtual int32_t Close(int32_t descriptor) = 0;

  // Whether an open that failed with this error number may have been
  // refused only because another open of the same file shuts readers out
  // (a writer's share mode, where the platform shares files that way): the
  // same open may succeed once that one is closed. False where nothing but
  // the file itself refuses a reader.
  virtual bool MayBeShutOutByAnotherOpen(int32_t error) = 0;

  // The most files the process may hold open at once, the standard streams
  // included (a limit of the system's or of its C runtime's), or -1 when
  // no limit is known.
  virtual int64_t OpenFileLimit() { return -1; }

  // The block reader over this platform's RandomAccessFileApi; lives for the
  // whole process.
  static FileApi* Default();
};

// Whether an error number that OpenShared returned says that the process or
// the system ran out of open files or memory, rather than anything about the
// file: the same open may succeed once fewer files are open.
bool IsShortOfResources(int32_t error);

}  // namespace kestrino

#endif  // KESTRINO_PLATFORM_FILE_API_H_
