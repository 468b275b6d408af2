#ifndef KESTRINO_TIFF_READ_LIMITS_H_
#define KESTRINO_TIFF_READ_LIMITS_H_

#include <cstdint>

namespace kestrino {

class ByteStream;

// What reading one chain of directories may cost, whatever the file's bytes
// claim. Camera files have a handful of directories with a few dozen entries
// and values of a few KiB, far inside these bounds; a damaged or hostile file
// is stopped by them instead of looping, recursing without end or asking for
// gigabytes.
class ReadLimits {
 public:
  // Directories in one chain, the first included.
  static constexpr uint32_t kMaxDirectories = 64;
  // Entries allocated over the chain: always room for the first directory's
  // largest possible count.
  static constexpr uint32_t kMaxEntries = 65536;
  // Entries read over the chain, probes included: in a big-endian file each
  // costs a dozen system calls.
  static constexpr uint32_t kMaxEntryReads = 8192;
  // Bytes of value buffers over the chain.
  static constexpr uint32_t kMaxValueBytes = 2u << 20;
  // Bytes of values read one byte per read (numbers in big-endian files)
  // over the chain: each costs a system call of its own. Camera files keep
  // their large values as bytes, which arrive in one read.
  static constexpr uint32_t kMaxByteReads = 256u << 10;

  ReadLimits() = default;
  ReadLimits(const ReadLimits&) = delete;
  ReadLimits& operator=(const ReadLimits&) = delete;

  // Records a directory offset of the chain. False when it was read already
  // in this chain or the chain holds kMaxDirectories.
  bool AdmitDirectory(uint32_t ifdOffset);
  // Takes room for count entries. False when the chain has no such room.
  bool TakeEntries(uint32_t count);
  // Takes one entry read. False when the chain has read kMaxEntryReads.
  bool TakeEntryRead();
  // Takes room for a value buffer of size bytes, of which byteReads are read
  // one byte at a time. False, taking nothing, when there is no such room.
  bool TakeValueBytes(uint32_t size, uint32_t byteReads);
  // How many bytes the file holds from the absolute offset on. The file's
  // end is learned once per chain, with one seek to the end that leaves the
  // stream there; 0xFFFFFFFF when the end cannot be learned.
  uint32_t BytesAvailable(ByteStream& stream, uint32_t absoluteOffset);

 private:
  uint32_t directories_[kMaxDirectories] = {};
  uint32_t directory_count_ = 0;
  uint32_t entries_left_ = kMaxEntries;
  uint32_t entry_reads_left_ = kMaxEntryReads;
  uint32_t value_bytes_left_ = kMaxValueBytes;
  uint32_t byte_reads_left_ = kMaxByteReads;
  bool end_known_ = false;
  int32_t end_ = -1;
};

}  // namespace kestrino

#endif  // KESTRINO_TIFF_READ_LIMITS_H_
