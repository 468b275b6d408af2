#include "tiff/ifd_entry.h"

#include <cstring>
#include <new>

#include "tiff/byte_stream.h"
#include "tiff/chain_context.h"

namespace kestrino {

const uint32_t TypeSizeTable[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

namespace {

constexpr uint16_t kPrintImageMatching = 0xC4A5;
constexpr uint16_t kUndefined = 7;
constexpr uint32_t kLargestLoadedUndefined = 0x4000;
constexpr uint16_t kSoftwareVersion = 0x0E09;
// Capture NX 1.0.1 writes its version with this 19-byte value.
constexpr char kFaultySoftwareVersion[] = "Capture NX 1.0.1ASC";
constexpr char kRepairedSoftwareVersion[] = "Capture NX 1.0.1 W";

// Reads elements of the given size with the reader the file format asks for.
int32_t ReadElements(ByteStream& stream, uint8_t* buffer, uint32_t count, uint32_t size) {
  switch (size) {
    case 1:
      return stream.read(buffer, count);
    case 2:
      return stream.readShorts(buffer, count);
    case 4:
      return stream.readLongs(buffer, count);
    default:
      return stream.readLongPairs(buffer, count);
  }
}

}  // namespace

IfdEntry::IfdEntry()
    : tag(0),
      type(0),
      count(0),
      valueOffset(0),
      data(reinterpret_cast<uint8_t*>(&valueOffset)),
      loaded_(0),
      swap_unit_(1),
      value_loaded_(false) {}

IfdEntry::~IfdEntry() { releaseValue(); }

uint32_t IfdEntry::valueSize() const { return type <= 12 ? count * TypeSizeTable[type] : 0; }

void IfdEntry::releaseValue() {
  buffer_.reset();
  loaded_ = 0;
  swap_unit_ = 1;
  data = reinterpret_cast<uint8_t*>(&valueOffset);
}

int32_t IfdEntry::readFrom(ByteStream& stream, uint32_t extraEntries) {
  ChainContext chain;
  return readFrom(stream, extraEntries, &chain);
}

int32_t IfdEntry::readFrom(ByteStream& stream, uint32_t extraEntries, ChainContext* chain) {
  int32_t status = stream.readShorts(&tag, 1);
  if (status != 0) return status;
  status = stream.readShorts(&type, 1);
  if (status != 0) return status;
  if (type == 0 || type > 12) return -1;
  status = stream.readLongs(&count, 1);
  if (status != 0) return status;

  const uint32_t element = TypeSizeTable[type];
  // A count whose size does not fit in 32 bits cannot describe a value the
  // file could hold; nothing is read or allocated for it.
  if (static_cast<uint64_t>(count) * element > 0xFFFFFFFFu) return -1;
  const uint32_t size = valueSize();

  if (size <= 4) {
    // An 8-byte element fits only with a count of 0: nothing to read.
    status = element == 8 ? 0 : ReadElements(stream, data, count, element);
    if (size < 4) {
      const uint32_t field_end = stream.relativeOffset() + (4 - size);
      stream.seek(static_cast<int32_t>(field_end), 0);
    }
    return status;
  }

  status = stream.readLongs(&valueOffset, 1);
  valueOffset += 12 * extraEntries;
  if (status != 0) return status;
  if (type == kUndefined && tag != kPrintImageMatching && count > kLargestLoadedUndefined) {
    return 0;
  }
  return LoadValue(stream, chain);
}

int32_t IfdEntry::LoadValue(ByteStream& stream, ChainContext* chain) {
  const int32_t entry_end = static_cast<int32_t>(stream.relativeOffset());
  const uint32_t size = valueSize();
  const uint32_t element = TypeSizeTable[type];
  // In the file's own byte order the value arrives in one read, as far as the
  // file reaches; big-endian numbers come one byte per read, each unit
  // reversed: 8-byte elements as two 4-byte halves, as readLongPairs does.
  const bool raw = element == 1 || stream.swapBytes == 0;
  const uint32_t unit = raw ? 1 : (element == 8 ? 4 : element);
  // The software-version repair prints its warning whether or not anybody
  // looks at the value afterwards, so that value is always read whole.
  const bool repairable = element == 1 && tag == kSoftwareVersion && count == 19;
  const uint32_t kept = repairable ? ChainContext::kWholeValue : chain->KeptBytes(tag);

  // No buffer is larger than what the file can supply from the value's
  // offset; a value that runs past the end fails as a short read would.
  const uint32_t available =
      chain->BytesAvailable(stream, static_cast<uint32_t>(stream.baseOffset) + valueOffset);
  const bool end_known = available != 0xFFFFFFFF;
  if (kept == 0 && end_known) {
    // Nothing looks at this value again: what reading it would give follows
    // from how much of it the file holds.
    value_loaded_ = true;
    stream.seek(entry_end, 0);
    if (available >= size) return 0;
    return raw && available > 0 ? static_cast<int32_t>(available) : -1;
  }

  const uint32_t room = available < size ? available : size;
  // Only the kept part is read; how the rest would read follows from the
  // file's end as above. Without a known end the whole value is read.
  uint32_t hold = room;
  if (end_known && kept < room) {
    const uint32_t elements = kept / element + (kept % element != 0 ? 1 : 0);
    if (elements < room / element) hold = elements * element;
  }
  if (!chain->TakeValueBytes(hold)) {
    stream.seek(entry_end, 0);
    return -1;
  }
  buffer_.reset(new (std::nothrow) uint8_t[hold == 0 ? 1 : hold]());
  if (buffer_ == nullptr) {
    stream.seek(entry_end, 0);
    return -1;
  }
  data = buffer_.get();
  value_loaded_ = true;
  swap_unit_ = unit;

  stream.seek(static_cast<int32_t>(valueOffset), 0);
  const int32_t start = stream.position;
  int32_t status = 0;
  if (raw && hold > 0) {
    status = stream.read(data, hold);
  } else if (hold >= unit) {
    // Every unit that the file holds whole is converted, also the first half
    // of an 8-byte element that the file's end cuts.
    status = ReadElements(stream, data, hold / unit, unit);
  }
  if (start != -1 && stream.position >= start) {
    loaded_ = static_cast<uint32_t>(stream.position - start);
    if (loaded_ > hold) loaded_ = hold;
    // Of a unit cut short only its high bytes arrived: they are not part of
    // the value read from its start.
    loaded_ -= loaded_ % unit;
  }
  if (status == 0 && room < size) {
    // What the file's end cut short: a raw read reports the bytes it found,
    // a big-endian element read ends on a failed one-byte read.
    status = raw && room > 0 ? static_cast<int32_t>(room) : -1;
  }
  if (status == 0 && element == 1) RepairSoftwareVersion(chain);
  stream.seek(entry_end, 0);
  if (kept == 0) releaseValue();
  return status;
}

void IfdEntry::storedBytes(uint8_t* out, uint32_t n) const {
  const uint32_t unit = swap_unit_;
  for (uint32_t i = 0; i < n; ++i) {
    // The unit's first file byte went to its highest-addressed byte.
    out[i] = data[i - i % unit + (unit - 1 - i % unit)];
  }
}

void IfdEntry::loadedFromStored(const uint8_t* stored, uint8_t* out, uint32_t n) const {
  const uint32_t unit = swap_unit_;
  // Reversing a unit twice gives it back.
  for (uint32_t i = 0; i < n; ++i) out[i - i % unit + (unit - 1 - i % unit)] = stored[i];
}

void IfdEntry::RepairSoftwareVersion(ChainContext* chain) {
  if (tag != kSoftwareVersion || count != 19) return;
  if (std::memcmp(data, kFaultySoftwareVersion, 19) != 0) return;
  chain->Warn("Warning: Nikon Capture NX SoftwareVersion bug.\n");
  std::memcpy(data, kRepairedSoftwareVersion, 19);
}

}  // namespace kestrino
