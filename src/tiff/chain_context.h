#ifndef KESTRINO_TIFF_CHAIN_CONTEXT_H_
#define KESTRINO_TIFF_CHAIN_CONTEXT_H_

#include <cstdint>

#include "tiff/report.h"

namespace kestrino {

class ByteStream;

// The context of reading one chain of directories: which directories it has
// admitted, how much of the value budget is left, what of the chain stays in
// memory, and where the file ends. One is made per chain and handed down to
// every directory and entry read in it.
//
// Its bounds change nothing about what a file that TIFF allows reads as:
// every directory of a chain of up to 64 is read whole, up to the 65,535
// entries a count can declare, and every value as far as the file holds it. A
// damaged or hostile file is stopped by them instead of looping, recursing
// without end or asking for gigabytes.
//
// A value that nothing looks at again is not held: its status (whole, short,
// or beyond the end) follows from how much of it the file holds, so it is not
// even read. Only values that a lookup may reach are read into buffers.
class ChainContext {
 public:
  // Directories in one chain, the first included.
  static constexpr uint32_t kMaxDirectories = 64;
  // Bytes of values read into buffers over the chain: the guard against
  // files whose many entries point at one large value.
  static constexpr uint32_t kMaxValueBytes = 64u << 20;
  // Entries that directories after the first keep, with their values, over
  // the chain. A later directory that would go beyond it keeps only its
  // status and next directory; nothing searches it anyway.
  static constexpr uint32_t kMaxKeptEntries = 65536;

  // Keeps every entry and value of the first directory, and of the later
  // ones within kMaxKeptEntries. Warnings go to the report, or to standard
  // output when it is null.
  explicit ChainContext(Report* report = nullptr);
  // Keeps only what a lookup of keptTag in the first directory reaches: its
  // entries, and the first keptBytes bytes of the value of its first entry
  // with that tag (whole elements). Later directories keep only their status
  // and next directory.
  ChainContext(uint16_t keptTag, uint32_t keptBytes, Report* report = nullptr);
  ChainContext(const ChainContext&) = delete;
  ChainContext& operator=(const ChainContext&) = delete;

  // Reports a writer fault that the reader reads around: a whole line.
  void Warn(const char* line) {
    if (report_ != nullptr) {
      report_->Warn(line);
    } else {
      PrintTo(nullptr, line);
    }
  }

  // Records a directory offset of the chain. False when it was read already
  // in this chain or the chain holds kMaxDirectories.
  bool AdmitDirectory(uint32_t ifdOffset);

  // Values read from now on are not kept (a probe's, say).
  void KeepNoValues() { keeping_ = Keeping::kNothing; }
  // Starts reading a directory that declares count entries (first: the
  // chain's first). Returns whether it keeps its entries once read; the
  // values of its entries are kept as KeptBytes says.
  bool BeginDirectory(bool first, uint32_t count);
  // How many bytes of the value of the entry with this tag, read now, are
  // kept: 0 for none, kWholeValue for all of them.
  uint32_t KeptBytes(uint16_t tag);
  static constexpr uint32_t kWholeValue = 0xFFFFFFFF;

  // Takes room for a value buffer of size bytes. False, taking nothing, when
  // the chain has no such room.
  bool TakeValueBytes(uint32_t size);
  // How many bytes the file holds from the absolute offset on. The file's
  // end is learned once per chain, with one seek to the end that leaves the
  // stream there; 0xFFFFFFFF when the end cannot be learned.
  uint32_t BytesAvailable(ByteStream& stream, uint32_t absoluteOffset);

 private:
  enum class Keeping { kNothing, kAll, kFirstOfTag };

  Report* const report_;
  const Keeping policy_;
  const uint16_t kept_tag_;
  const uint32_t kept_bytes_;
  Keeping keeping_;
  bool kept_tag_seen_ = false;
  uint32_t directories_[kMaxDirectories] = {};
  uint32_t directory_count_ = 0;
  uint32_t kept_entries_left_ = kMaxKeptEntries;
  uint32_t value_bytes_left_ = kMaxValueBytes;
  bool end_known_ = false;
  int32_t end_ = -1;
};

}  // namespace kestrino

#endif  // KESTRINO_TIFF_CHAIN_CONTEXT_H_
