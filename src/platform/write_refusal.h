#ifndef KESTRINO_PLATFORM_WRITE_REFUSAL_H_
#define KESTRINO_PLATFORM_WRITE_REFUSAL_H_

namespace kestrino {

// Why a change that was due was not written: the platform's word, since
// its open is what refuses most writes (PatchApi), and the layers above
// pass it on. The words are fixed: --json writes them, and scripts compare
// them.
enum class WriteRefusal {
  kNone,              // written, or nothing was due
  kHeldElsewhere,     // "held by another program": another holder shuts out writers
  kReadOnly,          // "read-only": no write permission, attribute or file system
  kNotOwner,          // "not the owner": this user may not put the file's times back
  kChangedSinceRead,  // "changed since it was read": other bytes under the lock, or gone
  kJournalFailed,     // "the journal could not record it"
  kShortOfResources,  // "out of open files or memory": the process or the system ran
                      // short; the run tries such a file again alone
  kOther,             // "could not be written": any other failure of the write
};

// The words for a refusal; "" for kNone.
const char* WriteRefusalWords(WriteRefusal refusal);

}  // namespace kestrino

#endif  // KESTRINO_PLATFORM_WRITE_REFUSAL_H_
