#ifndef KESTRINO_SWAP_WRITE_REFUSAL_H_
#define KESTRINO_SWAP_WRITE_REFUSAL_H_

namespace kestrino {

// Why a change that was due was not written.
enum class WriteRefusal {
  kNone,              // written (or nothing was due)
  kHeldElsewhere,     // "held by another program": another holder shuts out writers
  kReadOnly,          // "read-only": no write permission, attribute or file system
  kNotOwner,          // "not the owner": this user may not set the file's times
  kChangedSinceRead,  // "changed since it was read": the bytes checked differ, or gone
  kJournalFailed,     // "the journal could not record it"
  kOther,             // "could not be written": any other failure
};

// The fixed words above, as --json and the journal write them.
const char* WriteRefusalWords(WriteRefusal refusal);

}  // namespace kestrino

#endif  // KESTRINO_SWAP_WRITE_REFUSAL_H_
