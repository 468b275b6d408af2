/*
 * Builds TIFF files in memory for tests, in either byte order. Entry makers turn host numbers into
 * bytes in the file's order, Directory lays those entries out, and the positional writes all end
 * in one buffer that grows with zeros as needed. A value without a place of its own goes wherever
 * the buffer ends at that moment, so the order of calls decides the layout. CameraLikeNef relies
 * on this: it reserves room for its later directories before it writes the first one.
 */
#include "support/tiff_builder.h"

namespace kestrino {
namespace test {

TiffBuilder& TiffBuilder::Header(uint32_t firstIfdOffset) {
  const char mark = order_ == ByteOrder::kLittle ? 'I' : 'M';
  Put8(0, static_cast<uint8_t>(mark));
  Put8(1, static_cast<uint8_t>(mark));
  Put16(2, 42);
  return Put32(4, firstIfdOffset);
}

// Only the count field takes the declared number; the layout follows the real entries. With two
// entries at offset 8 and declared 5, the next-directory offset is written at 8 + 2 + 24 = 34,
// while a reader that believes the count looks for it at 70.
TiffBuilder& TiffBuilder::Directory(uint32_t at, const std::vector<Entry>& entries, uint32_t next,
                                    int declared) {
  const uint32_t count = declared < 0 ? static_cast<uint32_t>(entries.size()) : declared;
  Put16(at, static_cast<uint16_t>(count));
  const uint32_t end = at + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
  // Reserves the whole directory first, so that size() lies behind it; otherwise the first
  // out-of-line value would land where later entries are written.
  Grow(end);
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const uint32_t field = at + 2 + 12 * static_cast<uint32_t>(i);
    Put16(field, e.tag);
    Put16(field + 2, e.type);
    Put32(field + 4, e.count);
    // A place set by the caller forces even a short value out of line. Inline bytes are
    // left-justified: the short 1 in a big-endian file becomes 00 01 00 00.
    if (e.value.size() <= 4 && e.at == 0) {
      std::vector<uint8_t> inline_value = e.value;
      inline_value.resize(4, 0);
      PutBytes(field + 8, inline_value);
      continue;
    }
    uint32_t place = e.at;
    if (place == 0) {
      place = size() + (size() & 1);  // word-aligned, as TIFF writers do
    }
    Put32(field + 8, place);
    // An unstored value leaves its offset in the field but neither writes nor grows anything
    // there.
    if (e.store) PutBytes(place, e.value);
  }
  Put32(at + 2 + 12 * static_cast<uint32_t>(entries.size()), next);
  return *this;
}

// The count fixes the stored length: "NIKON D3" with 20 gets 12 zeros, while a count below the
// text's length cuts it and leaves no terminator.
Entry TiffBuilder::Ascii(uint16_t tag, const std::string& text, uint32_t count) const {
  std::vector<uint8_t> value(text.begin(), text.end());
  value.resize(count, 0);
  return Raw(tag, 2, count, value);
}

Entry TiffBuilder::Shorts(uint16_t tag, const std::vector<uint16_t>& values) const {
  std::vector<uint8_t> value;
  for (uint16_t v : values) {
    const std::vector<uint8_t> e = Encode16(v);
    value.insert(value.end(), e.begin(), e.end());
  }
  return Raw(tag, 3, static_cast<uint32_t>(values.size()), value);
}

Entry TiffBuilder::Longs(uint16_t tag, const std::vector<uint32_t>& values) const {
  std::vector<uint8_t> value;
  for (uint32_t v : values) {
    const std::vector<uint8_t> e = Encode32(v);
    value.insert(value.end(), e.begin(), e.end());
  }
  return Raw(tag, 4, static_cast<uint32_t>(values.size()), value);
}

// Each numerator and denominator pair counts as one value, so {300, 1} is stored as 8 bytes with
// count 1.
Entry TiffBuilder::Rationals(uint16_t tag, const std::vector<uint32_t>& halves) const {
  Entry e = Longs(tag, halves);
  e.type = 5;
  e.count = static_cast<uint32_t>(halves.size() / 2);
  return e;
}

// Count and value are not compared, so a test can make them disagree.
Entry TiffBuilder::Raw(uint16_t tag, uint16_t type, uint32_t count,
                       const std::vector<uint8_t>& value) const {
  Entry e;
  e.tag = tag;
  e.type = type;
  e.count = count;
  e.value = value;
  return e;
}

TiffBuilder& TiffBuilder::Put8(uint32_t at, uint8_t value) {
  Grow(static_cast<size_t>(at) + 1);
  bytes_[at] = value;
  return *this;
}

TiffBuilder& TiffBuilder::Put16(uint32_t at, uint16_t value) {
  return PutBytes(at, Encode16(value));
}

TiffBuilder& TiffBuilder::Put32(uint32_t at, uint32_t value) {
  return PutBytes(at, Encode32(value));
}

// Overwrites what is already there; a gap between the old end and the offset is filled with zeros.
TiffBuilder& TiffBuilder::PutBytes(uint32_t at, const std::vector<uint8_t>& bytes) {
  Grow(static_cast<size_t>(at) + bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) bytes_[at + i] = bytes[i];
  return *this;
}

TiffBuilder& TiffBuilder::PutText(uint32_t at, const std::string& text) {
  return PutBytes(at, std::vector<uint8_t>(text.begin(), text.end()));
}

// Unlike Grow, this also cuts the file when the size is smaller.
TiffBuilder& TiffBuilder::Resize(uint32_t size) {
  bytes_.resize(size, 0);
  return *this;
}

std::vector<uint8_t> TiffBuilder::Encode16(uint16_t value) const {
  const uint8_t low = static_cast<uint8_t>(value), high = static_cast<uint8_t>(value >> 8);
  return order_ == ByteOrder::kLittle ? std::vector<uint8_t>{low, high}
                                      : std::vector<uint8_t>{high, low};
}

// Byte i, counted from the least significant, goes to position i or, for big-endian, 3 - i.
std::vector<uint8_t> TiffBuilder::Encode32(uint32_t value) const {
  std::vector<uint8_t> out(4);
  for (int i = 0; i < 4; ++i) {
    const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
    out[order_ == ByteOrder::kLittle ? i : 3 - i] = byte;
  }
  return out;
}

void TiffBuilder::Grow(size_t size) {
  if (bytes_.size() < size) bytes_.resize(size, 0);
}

std::vector<uint8_t> CameraLikeNef(ByteOrder order, const std::string& model, uint32_t fileSize,
                                   uint32_t* modelValueOffset) {
  TiffBuilder b(order);
  b.Header(8);
  // kEntries must match the list below: the offsets derive from it, giving 326, 380 and 422 for
  // the three directories and 452 for the values. One more entry would run 12 bytes into the first
  // sub-directory.
  const uint32_t kIfd0 = 8, kEntries = 26, kThumbnailSize = 4096;
  // Behind IFD0, as cameras write it: two small sub-directories and the
  // EXIF directory, IFD0's small out-of-line values (the model among them,
  // all in the file's first page), the XMP packet, the thumbnail; the raw
  // image last.
  const uint32_t sub1 = kIfd0 + 2 + 12 * kEntries + 4;
  const uint32_t sub2 = sub1 + 2 + 12 * 4 + 4;
  const uint32_t exif = sub2 + 2 + 12 * 3 + 4;
  const uint32_t values = exif + 2 + 12 * 2 + 4;
  // Moves the end past the directories still to be written, so that IFD0's small values start at
  // 452 and not on top of them.
  b.Resize(values);
  std::string xmp =
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>";
  while (xmp.size() < 4000) xmp += "<rdf:Description rdf:about=''/>";
  xmp += "</x:xmpmeta><?xpacket end='w'?>";
  // The small values take about 200 bytes.
  const uint32_t xmp_at = values + 512;
  const uint32_t thumbnail = xmp_at + static_cast<uint32_t>(xmp.size() + (xmp.size() & 1));
  // The XMP packet must stay behind every entry with a small out-of-line value: once it is stored,
  // the file's end lies beyond it, and later values would follow it there.
  const std::vector<Entry> entries = {
      b.Longs(254, {1}),                                    // NewSubfileType: reduced image
      b.Longs(256, {160}),                                  // ImageWidth
      b.Longs(257, {120}),                                  // ImageLength
      b.Shorts(258, {8, 8, 8}),                             // BitsPerSample
      b.Shorts(259, {1}),                                   // Compression
      b.Shorts(262, {2}),                                   // PhotometricInterpretation
      b.Ascii(271, "NIKON CORPORATION", 18),                // Make
      b.Ascii(kModelTag, model, 20),                        // Model
      b.Longs(273, {thumbnail}),                            // StripOffsets
      b.Shorts(274, {1}),                                   // Orientation
      b.Shorts(277, {3}),                                   // SamplesPerPixel
      b.Longs(278, {120}),                                  // RowsPerStrip
      b.Longs(279, {kThumbnailSize}),                       // StripByteCounts
      b.Rationals(282, {300, 1}),                           // XResolution
      b.Rationals(283, {300, 1}),                           // YResolution
      b.Shorts(284, {1}),                                   // PlanarConfiguration
      b.Shorts(296, {2}),                                   // ResolutionUnit
      b.Ascii(305, "Ver.1.00 ", 10),                        // Software
      b.Ascii(306, "2008:07:01 12:00:00", 20),              // DateTime
      b.Rationals(318, {313, 1000, 329, 1000}),             // WhitePoint
      b.Longs(330, {sub1, sub2}),                           // SubIFDs
      b.Rationals(529, {299, 1000, 587, 1000, 114, 1000}),  // YCbCrCoefficients
      b.Shorts(531, {2}),                                   // YCbCrPositioning
      b.Rationals(532, {0, 1, 255, 1, 128, 1, 255, 1, 128, 1, 255, 1}),  // ReferenceBlackWhite
      b.Raw(700, 1, static_cast<uint32_t>(xmp.size()), std::vector<uint8_t>(xmp.begin(), xmp.end()))
          .At(xmp_at),         // XMP packet
      b.Longs(34665, {exif}),  // ExifIFD
  };
  b.Directory(kIfd0, entries, 0);
  // The thumbnail is all zeros. Extending the file before IFD0 is written would push the small
  // values, the model's included, behind it.
  b.Resize(thumbnail + kThumbnailSize);
  const uint32_t raw = b.size() + (b.size() & 1);
  // A fileSize that does not reach past the raw offset, such as the default 0, gives length 0
  // instead of wrapping around.
  const uint32_t raw_size = fileSize > raw ? fileSize - raw : 0;
  b.Directory(
      sub1,
      {b.Longs(254, {0}), b.Longs(256, {4288}), b.Longs(273, {raw}), b.Longs(279, {raw_size})}, 0);
  b.Directory(sub2, {b.Longs(254, {1}), b.Longs(513, {thumbnail}), b.Longs(514, {kThumbnailSize})},
              0);
  b.Directory(exif, {b.Rationals(33434, {1, 250}), b.Shorts(34855, {200})}, 0);
  if (modelValueOffset != nullptr) {
    // The model is the eighth entry; its offset field says where it went.
    const uint32_t field = kIfd0 + 2 + 12 * 7 + 8;
    uint32_t offset = 0;
    for (int i = 0; i < 4; ++i) {
      // Reverses Encode32. The field is at 102, and the model lies at 476, behind BitsPerSample (6
      // bytes) and Make (18); little-endian, the bytes read are DC 01 00 00.
      const uint32_t byte = b.bytes()[field + (order == ByteOrder::kLittle ? i : 3 - i)];
      offset |= byte << (8 * i);
    }
    *modelValueOffset = offset;
  }
  return b.bytes();
}

}  // namespace test
}  // namespace kestrino
