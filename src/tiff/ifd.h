#ifndef KESTRINO_TIFF_IFD_H_
#define KESTRINO_TIFF_IFD_H_

#include <cstdint>
#include <memory>

#include "tiff/ifd_entry.h"

namespace kestrino {

class ByteStream;
class ChainContext;
class Report;

// One TIFF image file directory, read whole when constructed together with
// the chain of directories after it. Faults that Nikon software writes into
// directories are read around, each with a warning line on standard output.
class Ifd {
 public:
  // Sets the stream's baseOffset to headerOffset, then reads the directory at
  // ifdOffset (relative to the header) and its successors. The outcome is in
  // status; the stream is left wherever reading ended. The warnings go to
  // the report, or to standard output when it is null.
  Ifd(ByteStream& stream, uint32_t headerOffset, uint32_t ifdOffset, Report* report = nullptr);
  // Reads the same, but keeps only what a lookup of keptTag in this
  // directory reaches: its entries, and the first keptBytes bytes of the
  // value of its first entry with that tag (whole elements; loadedBytes()
  // tells how many arrived). Later directories keep only their status and
  // next, and so no entries. Status and warnings are those of the
  // constructor above; the warnings go to the report, or to standard output
  // when it is null.
  Ifd(ByteStream& stream, uint32_t headerOffset, uint32_t ifdOffset, uint16_t keptTag,
      uint32_t keptBytes, Report* report = nullptr);
  ~Ifd();
  Ifd(const Ifd&) = delete;
  Ifd& operator=(const Ifd&) = delete;

  // Index of the first of the first entryCount entries with the tag, or -1.
  // Looks at this directory only, never into next.
  int indexOfTag(uint16_t tag) const;
  // The entry at indexOfTag(tag), owned by this directory, or null.
  IfdEntry* findEntry(uint16_t tag);

  // 0 when this directory and all after it were read; otherwise the first
  // failure's status (also -1 for a link that the chain's limits refuse).
  // A directory after the first may have let go of its entries once read
  // (see ChainContext): entryCount is 0 then.
  int32_t status;
  uint32_t headerOffset;
  uint32_t ifdOffset;
  // Entries that lookups see; the too-many-tags repair may leave the array
  // longer than this.
  uint16_t entryCount;
  std::unique_ptr<IfdEntry[]> entries;
  std::unique_ptr<Ifd> next;

 private:
  Ifd(ByteStream& stream, uint32_t headerOffset, uint32_t ifdOffset, ChainContext* chain,
      bool first);
  // Reads the chain from this directory on.
  void ReadChain(ByteStream& stream, ChainContext* chain, bool first);
  // Reads this directory. Returns the next directory's offset, or 0 when
  // the chain ends here; *keep tells whether the entries stay.
  uint32_t ReadDirectory(ByteStream& stream, ChainContext* chain, bool first, bool* keep);
};

}  // namespace kestrino

#endif  // KESTRINO_TIFF_IFD_H_
