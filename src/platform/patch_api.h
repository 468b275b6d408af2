#ifndef KESTRINO_PLATFORM_PATCH_API_H_
#define KESTRINO_PLATFORM_PATCH_API_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_api.h"
#include "platform/file_times.h"
#include "platform/write_refusal.h"

namespace kestrino {

// An existing file opened for reading and writing in place, shared with
// readers only. Destroying it without Close() closes it and drops the result.
class PatchTarget {
 public:
  PatchTarget() = default;
  PatchTarget(const PatchTarget&) = delete;
  PatchTarget& operator=(const PatchTarget&) = delete;
  virtual ~PatchTarget() = default;

  // Remembers every file time the platform can put back. False when this
  // user may not set them (the write would leave the file with new times:
  // WriteRefusal::kNotOwner), or when they cannot be read; nothing is
  // remembered then.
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

  // The times that RestoreTimes() puts back.
  // REQUIRES: SaveTimes() returned true.
  virtual FileTimes SavedTimes() const = 0;

  // Which file this is, as FileApi::Identify tells it of a descriptor: from
  // the status the open took, so that it costs nothing more.
  virtual FileIdentity Identity() const = 0;

  // After a write whose times were put back and whose Close() succeeded:
  // whether the times the file holds now are those put back. A share's
  // server may set the times itself as the written handle closes, over
  // those set on it; then they are set once more by the file's name and
  // read back. Times within a second of those put back count as kept (the
  // coarsest client's resolution). Where the close is done by the time it
  // returns, the look costs a status query by name: a system call where the
  // file is local, and where the system caches what the close brought back,
  // nothing more. Where a share's client closes the file on its server
  // after close() returned, nothing can be told yet: kLookLater, and
  // PatchApi::ConfirmTimes() tells once that close has arrived.
  enum class TimesAfterClose {
    kKept,       // as put back
    kSetAgain,   // the close set its own; set again by name, now kept
    kNotKept,    // not kept even so; *kept says what the file holds
    kLookLater,  // not known yet; nothing was asked
  };
  // REQUIRES: path names the file this target was opened on.
  virtual TimesAfterClose KeepTimesAfterClose(const char* path, std::string* kept) = 0;
};

// Opens files for in-place patching.
class PatchApi {
 public:
  PatchApi() = default;
  PatchApi(const PatchApi&) = delete;
  PatchApi& operator=(const PatchApi&) = delete;
  virtual ~PatchApi() = default;

  // Null when the file does not exist (it is never created), is read-only, is
  // no regular file, or is held by another holder that shuts out writers;
  // *refusal (when not null) then says which, as far as the system tells:
  // kShortOfResources where the process or the system ran out of open files
  // or memory (an open that may succeed once fewer files are open).
  // Untouched on success.
  virtual std::unique_ptr<PatchTarget> Open(const char* path, WriteRefusal* refusal) = 0;
  std::unique_ptr<PatchTarget> Open(const char* path) { return Open(path, nullptr); }

  // Whether Open(path) would be refused, as far as the file's status tells
  // without opening it for writing (a dry run): kReadOnly, kNotOwner (see
  // PatchTarget::SaveTimes), kChangedSinceRead when it is gone, kOther when
  // it is no regular file; kNone otherwise. Another program's hold is not
  // seen. One or two status queries; opens nothing.
  virtual WriteRefusal WouldRefuse(const char* path) = 0;

  // For a file whose KeepTimesAfterClose() said kLookLater, some time after
  // that: whether it holds `times` (PatchTarget::SavedTimes()), as its
  // server has them now, past any cache of the client's; where it does not,
  // they are set once more by name and looked at again, as by
  // KeepTimesAfterClose(). One status query where they held. Never kLookLater.
  // May be called from several threads at once.
  virtual PatchTarget::TimesAfterClose ConfirmTimes(const char* path, const FileTimes& times,
                                                    std::string* kept) = 0;

  // This platform's implementation; lives for the whole process.
  static PatchApi* Default();
};

}  // namespace kestrino

#endif  // KESTRINO_PLATFORM_PATCH_API_H_
