/*
 * Maps each refusal to a string literal, so the returned pointer stays valid for the whole process
 * and is never freed.
 */
#include "platform/write_refusal.h"

namespace kestrino {

const char* WriteRefusalWords(WriteRefusal refusal) {
  switch (refusal) {
    case WriteRefusal::kNone:
      return "";
    case WriteRefusal::kHeldElsewhere:
      return "held by another program";
    case WriteRefusal::kReadOnly:
      return "read-only";
    case WriteRefusal::kNotOwner:
      return "not the owner";
    case WriteRefusal::kChangedSinceRead:
      return "changed since it was read";
    case WriteRefusal::kJournalFailed:
      return "the journal could not record it";
    case WriteRefusal::kShortOfResources:
      return "out of open files or memory";
    case WriteRefusal::kOther:
      // Leaves for the return below the switch, which also answers for a value that matches no
      // enumerator.
      break;
  }
  return "could not be written";
}

}  // namespace kestrino
