#ifndef KESTRINO_PLATFORM_JOURNAL_API_H_
#define KESTRINO_PLATFORM_JOURNAL_API_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kestrino {

// A journal opened for appending; closed when destroyed.
class JournalFile {
 public:
  JournalFile() = default;
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;
  virtual ~JournalFile() = default;

  // Puts the bytes at the file's end with one write call, so that they have
  // reached the system once it returns (not yet the disk: see Sync). True
  // when all of them went in; otherwise *why says what the system said, and
  // a part that went in is cut off again where the system lets it, so that
  // the file never ends in half a line.
  virtual bool Append(const std::string& bytes, std::string* why) = 0;

  // Puts every byte appended so far on the disk (fdatasync(2);
  // FlushFileBuffers on Windows), with what is needed to read them back
  // (the file's length). True once the system says they are there;
  // otherwise *why says what it said, and nothing is known of what reached
  // the disk.
  virtual bool Sync(std::string* why) = 0;
};

// Where a user's journals live and the few calls they need. Paths are UTF-8
// bytes (on Windows the generalised UTF-8 of utf16.h).
class JournalApi {
 public:
  JournalApi() = default;
  JournalApi(const JournalApi&) = delete;
  JournalApi& operator=(const JournalApi&) = delete;
  virtual ~JournalApi() = default;

  // The folder for this user's journals, without a separator at its end:
  // $XDG_STATE_HOME/kestrino (an absolute $XDG_STATE_HOME only), else
  // $HOME/.local/state/kestrino on POSIX; %LOCALAPPDATA%\Kestrino on Windows.
  // Nothing is created. False, with *why, when there is no such folder to
  // name (no home).
  virtual bool StateFolder(std::string* folder, std::string* why) = 0;

  // Makes the folder, and every folder above it that is missing, readable by
  // this user alone; each folder made is on the disk once this returns (see
  // SyncName). True when it exists afterwards.
  virtual bool MakeFolder(const std::string& folder, std::string* why) = 0;

  // Creates a new file, readable by this user alone, for appending; null
  // when it cannot, and *exists is set when a file of that name was there.
  // Its name is on the disk only after SyncName.
  virtual std::unique_ptr<JournalFile> Create(const std::string& path, bool* exists,
                                              std::string* why) = 0;

  // Puts the name of the file at path in its folder on the disk: fsync(2)
  // of the folder on POSIX, where a new name is otherwise lost with a power
  // cut even when the file's bytes were synced. Nothing on Windows, whose
  // file systems log a new name with the file's metadata, which the file's
  // own Sync writes out. True when the name is there (also where the file
  // system has no way to sync a folder).
  virtual bool SyncName(const std::string& path, std::string* why) = 0;

  // Reads the file from its start, at most limit bytes; *whole is false when
  // it holds more than that.
  virtual bool Read(const std::string& path, size_t limit, std::string* bytes, bool* whole,
                    std::string* why) = 0;

  // The names of the files in the folder, in no particular order.
  virtual bool List(const std::string& folder, std::vector<std::string>* names) = 0;

  virtual bool Remove(const std::string& path) = 0;

  // The wall clock in microseconds since 1970-01-01 00:00 UTC.
  virtual int64_t NowUtcMicroseconds() = 0;

  // The separator that joins a folder and a name.
  virtual char Separator() = 0;

  // This platform's implementation; lives for the whole process.
  static JournalApi* Default();
};

}  // namespace kestrino

#endif  // KESTRINO_PLATFORM_JOURNAL_API_H_
