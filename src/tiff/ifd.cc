#include "tiff/ifd.h"

#include <new>

#include "tiff/byte_stream.h"
#include "tiff/chain_context.h"

namespace kestrino {
namespace {

constexpr uint16_t kYCbCrPositioning = 531;
constexpr uint16_t kShort = 3;
constexpr uint16_t kNikonTagA1 = 0xA1;

}  // namespace

Ifd::Ifd(ByteStream& stream, uint32_t header, uint32_t offset, Report* report)
    : status(0), headerOffset(header), ifdOffset(offset), entryCount(0) {
  ChainContext chain(report);
  ReadChain(stream, &chain, true);
}

Ifd::Ifd(ByteStream& stream, uint32_t header, uint32_t offset, uint16_t keptTag, uint32_t keptBytes,
         Report* report)
    : status(0), headerOffset(header), ifdOffset(offset), entryCount(0) {
  ChainContext chain(keptTag, keptBytes, report);
  ReadChain(stream, &chain, true);
}

Ifd::Ifd(ByteStream& stream, uint32_t header, uint32_t offset, ChainContext* chain, bool first)
    : status(0), headerOffset(header), ifdOffset(offset), entryCount(0) {
  ReadChain(stream, chain, first);
}

Ifd::~Ifd() {
  entries.reset();
  next.reset();
}

void Ifd::ReadChain(ByteStream& stream, ChainContext* chain, bool first) {
  // Later directories were admitted by the link that led to them.
  if (first) chain->AdmitDirectory(ifdOffset);
  bool keep = true;
  const uint32_t nextOffset = ReadDirectory(stream, chain, first, &keep);
  // Let go before the rest of the chain is read, so that memory does not
  // grow with the chain's length.
  if (!keep) {
    entries.reset();
    entryCount = 0;
  }
  if (nextOffset == 0) return;
  if (!chain->AdmitDirectory(nextOffset)) {
    status = -1;
    return;
  }
  next.reset(new (std::nothrow) Ifd(stream, headerOffset, nextOffset, chain, false));
  status = next == nullptr ? -1 : next->status;
}

uint32_t Ifd::ReadDirectory(ByteStream& stream, ChainContext* chain, bool first, bool* keep) {
  stream.baseOffset = static_cast<int32_t>(headerOffset);
  stream.seek(static_cast<int32_t>(ifdOffset), 0);
  uint16_t declared = 0;
  status = stream.readShorts(&declared, 1);
  if (status != 0) return 0;
  // The entry table and the next-directory offset are read next, one
  // element at a time: let the file fetch them in one transfer. An 8-entry
  // directory may be probed for a ninth entry.
  stream.willRead(12 * (static_cast<uint32_t>(declared) + (declared == 8 ? 1 : 0)) + 4);

  // Nikon Capture writes some 8-entry directories with a ninth entry,
  // YCbCrPositioning, that the count leaves out; every out-of-line value of
  // such a directory was then stored 12 bytes early.
  uint32_t extraEntries = 0;
  if (declared == 8) {
    const uint32_t back = stream.relativeOffset();
    stream.seek(8 * 12, 1);
    IfdEntry probe;
    chain->KeepNoValues();
    probe.readFrom(stream, 0, chain);
    if (probe.tag == kYCbCrPositioning && probe.type == kShort &&
        static_cast<uint16_t>(probe.count) == 1) {
      chain->Warn("Warning: Nikon Capture bug, too few entries.\n");
      extraEntries = 1;
    }
    probe.releaseValue();
    stream.seek(static_cast<int32_t>(back), 0);
    if (extraEntries == 1) declared = 9;
  }

  *keep = chain->BeginDirectory(first, declared);
  entries.reset(new (std::nothrow) IfdEntry[declared]);
  if (entries == nullptr) {
    status = -1;
    return 0;
  }
  entryCount = declared;

  uint32_t minValueOffset = 0xFFFFFFFF;
  for (uint32_t i = 0; i < entryCount; ++i) {
    IfdEntry& entry = entries[i];
    status = entry.readFrom(stream, extraEntries, chain);
    if (status != 0 && entry.tag == kNikonTagA1) {
      chain->Warn("Nikon tag xA1 bug.\n");
      status = 0;
    }
    if (status != 0 && entry.tag == 0) {
      // The directory declares more entries than it holds: what follows the
      // last real entry is the next-directory offset.
      chain->Warn("Too many tags bug.\n");
      entryCount = static_cast<uint16_t>(i);
      stream.seek(static_cast<int32_t>(ifdOffset + 2 + 12 * i), 0);
      status = 0;
    }
    if (status != 0) return 0;
    if (entry.valueLoaded() && entry.valueOffset < minValueOffset) {
      minValueOffset = entry.valueOffset;
    }
  }

  // Values stored at or before the place of the next-directory offset mean
  // that place holds value bytes, not an offset.
  if (stream.relativeOffset() >= minValueOffset) {
    chain->Warn("Warning: Nikon IFDOffsetNext bug.\n");
    return 0;
  }

  uint32_t nextOffset = 0;
  status = stream.readLongs(&nextOffset, 1);
  return status == 0 ? nextOffset : 0;
}

int Ifd::indexOfTag(uint16_t tag) const {
  for (int i = 0; i < entryCount; ++i) {
    if (entries[i].tag == tag) return i;
  }
  return -1;
}

IfdEntry* Ifd::findEntry(uint16_t tag) {
  const int index = indexOfTag(tag);
  return index < 0 ? nullptr : &entries[index];
}

}  // namespace kestrino
