#ifndef KESTRINO_TIFF_IFD_ENTRY_H_
#define KESTRINO_TIFF_IFD_ENTRY_H_

#include <cstdint>
#include <memory>

namespace kestrino {

class ByteStream;
class ChainContext;

// Element sizes in bytes of the TIFF 6.0 field types 0 to 12 (0: none).
extern const uint32_t TypeSizeTable[13];

// One 12-byte directory entry with its value loaded into memory in host
// order. data points into the entry itself for inline and unloaded values, so
// an entry is never copied or moved once read: it lives in place in its
// directory's array.
class IfdEntry {
 public:
  IfdEntry();
  ~IfdEntry();
  IfdEntry(const IfdEntry&) = delete;
  IfdEntry& operator=(const IfdEntry&) = delete;

  // count times the type's element size, wrapping at 32 bits.
  // REQUIRES: type is 0 to 12.
  uint32_t valueSize() const;

  // Reads the entry at the stream's position, then its value. extraEntries
  // (0 or 1) moves every out-of-line value 12 bytes on per entry that the
  // directory declared too few. Returns 0, or the failing read's status; -1
  // for a type outside 1 to 12, for a value size beyond 32 bits and for a
  // value the chain's limits refuse. After success the stream stands at the
  // end of the entry's 12 bytes.
  int32_t readFrom(ByteStream& stream, uint32_t extraEntries);
  // The same within the context of one chain, which also says whether the
  // value is kept. A value that is not kept gives the status that reading it
  // would give, and leaves data at valueOffset.
  // REQUIRES: chain is not null.
  int32_t readFrom(ByteStream& stream, uint32_t extraEntries, ChainContext* chain);

  // Frees an owned value buffer; data points at valueOffset again.
  void releaseValue();

  // True when the value went into a buffer of the entry's own.
  bool ownsValue() const { return buffer_ != nullptr; }
  // True when the value was taken from its offset: into a buffer of the
  // entry's own, or, for a value that is not kept, accounted for as if it
  // had been. False for inline values, for values left unloaded by the
  // large-value rule and for values that could not be given a buffer.
  bool valueLoaded() const { return value_loaded_; }
  // How many bytes at data hold the value as read from the file: the 4 bytes
  // of valueOffset for inline and unloaded values, and for a loaded value the
  // bytes the file supplied, which a short read leaves below valueSize().
  // A loaded value that was byte-swapped holds whole swap units only.
  uint32_t loadedBytes() const { return ownsValue() ? loaded_ : 4; }
  // Copies the first n bytes of a loaded value into out as the file holds
  // them: the value before its conversion to host order. Big-endian numbers
  // were reversed per 2-byte unit (SHORT, SSHORT) or per 4-byte unit (LONG,
  // SLONG, FLOAT, and each half of RATIONAL, SRATIONAL and DOUBLE); bytes and
  // little-endian values are as the file holds them. Not the file's bytes for
  // a value that the software-version repair rewrote.
  // REQUIRES: ownsValue(), n <= loadedBytes(), out holds n bytes.
  void storedBytes(uint8_t* out, uint32_t n) const;
  // The other way: n bytes as the file holds them into out as the value
  // holds them once read. REQUIRES: n is a whole number of the value's swap
  // units.
  void loadedFromStored(const uint8_t* stored, uint8_t* out, uint32_t n) const;

  uint16_t tag;
  uint16_t type;
  uint32_t count;
  // Out of line: the value's offset relative to the TIFF header, shifted by
  // 12 per extra entry. Inline: the value itself, the unused bytes zero.
  uint32_t valueOffset;
  uint8_t* data;

 private:
  int32_t LoadValue(ByteStream& stream, ChainContext* chain);
  void RepairSoftwareVersion(ChainContext* chain);

  std::unique_ptr<uint8_t[]> buffer_;
  uint32_t loaded_;
  // How the loaded value's bytes relate to the file's: reversed in units of
  // this many bytes, 1 when copied as they are.
  uint32_t swap_unit_;
  bool value_loaded_;
};

}  // namespace kestrino

#endif  // KESTRINO_TIFF_IFD_ENTRY_H_
