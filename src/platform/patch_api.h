#ifndef KESTRINO_PLATFORM_PATCH_API_H_
#define KESTRINO_PLATFORM_PATCH_API_H_

#include <cstdint>
#include <memory>

namespace kestrino {

// An existing file opened for reading and writing in place, shared with
// readers only. Destroying it without Close() closes it and drops the result.
class PatchTarget {
 public:
  PatchTarget() = default;
  PatchTarget(const PatchTarget&) = delete;
  PatchTarget& operator=(const PatchTarget&) = delete;
  virtual ~PatchTarget() = default;

  // Remembers every file time the platform can put back. False when they
  // cannot be read; nothing is remembered then.
  virtual bool SaveTimes() = 0;

  // Reads up to length bytes at the offset, counted from the start of the
  // file. Returns the number of bytes read: fewer at the end of the file, 0
  // past it and when reading fails. Where the platform has one file position
  // for reads and writes, this moves it.
  // REQUIRES: SetPosition() is called after it, before any Write().
  virtual uint32_t ReadAt(uint32_t offset, uint8_t* buffer, uint32_t length) = 0;

  // Sets where the next Write goes, counted from the start of the file.
  // False when that offset cannot be reached; nothing moves then.
  virtual bool SetPosition(uint32_t offset) = 0;

  // Writes in place at the position set last. Returns the number of bytes
  // written (0 when nothing could be written).
  virtual uint32_t Write(const uint8_t* bytes, uint32_t length) = 0;

  // Puts back the times that SaveTimes remembered.
  // REQUIRES: SaveTimes() returned true.
  virtual bool RestoreTimes() = 0;

  virtual bool Close() = 0;
};

// Opens files for in-place patching.
class PatchApi {
 public:
  PatchApi() = default;
  PatchApi(const PatchApi&) = delete;
  PatchApi& operator=(const PatchApi&) = delete;
  virtual ~PatchApi() = default;

  // Null when the file does not exist (it is never created), is read-only, is
  // no regular file, or is held by another holder that shuts out writers.
  virtual std::unique_ptr<PatchTarget> Open(const char* path) = 0;

  // Open, telling why it returned null: *short_of_resources is set when the
  // process or the system ran out of open files or memory (an open that may
  // succeed once fewer files are open), and cleared otherwise.
  virtual std::unique_ptr<PatchTarget> TryOpen(const char* path, bool* short_of_resources) {
    *short_of_resources = false;
    return Open(path);
  }

  // This platform's implementation; lives for the whole process.
  static PatchApi* Default();
};

}  // namespace kestrino

#endif  // KESTRINO_PLATFORM_PATCH_API_H_
