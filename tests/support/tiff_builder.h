#ifndef KESTRINO_TESTS_SUPPORT_TIFF_BUILDER_H_
#define KESTRINO_TESTS_SUPPORT_TIFF_BUILDER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace kestrino {
namespace test {

enum class ByteOrder { kLittle, kBig };

// One directory entry as the builder writes it.
struct Entry {
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  // The value's bytes in the file's byte order. Up to 4 bytes go inline
  // (padded with zeros), more go out of line.
  std::vector<uint8_t> value;
  // Where an out-of-line value goes; 0 places it at the file's end.
  uint32_t at = 0;
  // False writes only the offset field, not the value (say, beyond the end).
  bool store = true;

  Entry& At(uint32_t offset) {
    at = offset;
    return *this;
  }
  Entry& Unstored(uint32_t offset) {
    at = offset;
    store = false;
    return *this;
  }
};

// Writes TIFF files byte by byte, so tests can describe a file, including the
// faults real writers make, in a few lines.
class TiffBuilder {
 public:
  explicit TiffBuilder(ByteOrder order) : order_(order) {}

  // "II" or "MM", 42 and the first directory's offset, at file offset 0.
  TiffBuilder& Header(uint32_t firstIfdOffset);
  // A directory at the offset: the count (declared, or the number of
  // entries), the entries, the next-directory offset. Out-of-line values
  // without a place of their own follow the directory at the file's end.
  TiffBuilder& Directory(uint32_t at, const std::vector<Entry>& entries, uint32_t next,
                         int declared = -1);

  // Entry makers; numbers are given in host order and stored in the file's.
  Entry Ascii(uint16_t tag, const std::string& text, uint32_t count) const;
  Entry Shorts(uint16_t tag, const std::vector<uint16_t>& values) const;
  Entry Longs(uint16_t tag, const std::vector<uint32_t>& values) const;
  Entry Rationals(uint16_t tag, const std::vector<uint32_t>& halves) const;
  Entry Raw(uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& value) const;

  // Raw edits, in the file's byte order for numbers; the file grows as needed.
  TiffBuilder& Put8(uint32_t at, uint8_t value);
  TiffBuilder& Put16(uint32_t at, uint16_t value);
  TiffBuilder& Put32(uint32_t at, uint32_t value);
  TiffBuilder& PutBytes(uint32_t at, const std::vector<uint8_t>& bytes);
  TiffBuilder& PutText(uint32_t at, const std::string& text);
  TiffBuilder& Resize(uint32_t size);

  std::vector<uint8_t> Encode16(uint16_t value) const;
  std::vector<uint8_t> Encode32(uint32_t value) const;

  uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void Grow(size_t size);

  ByteOrder order_;
  std::vector<uint8_t> bytes_;
};

// The model entry's tag, and the place of its value in the sample files.
constexpr uint16_t kModelTag = 272;

// A NEF-like file as a camera writes it: IFD0 with about 26 entries (Make,
// Model padded with zeros to a count of 20, thumbnail strip, resolutions,
// Software, DateTime, SubIFDs to two small directories, an XMP packet of
// about 4 KiB, an EXIF pointer), next-directory 0. The header, IFD0 and the
// model's value lie in the first 4 KiB page, as in camera files. The first sub-directory
// points at a raw image that fills the file up to fileSize (not written:
// callers extend the file, sparsely where they can). *modelValueOffset, when
// given, receives the model string's offset.
std::vector<uint8_t> CameraLikeNef(ByteOrder order, const std::string& model, uint32_t fileSize = 0,
                                   uint32_t* modelValueOffset = nullptr);

}  // namespace test
}  // namespace kestrino

#endif  // KESTRINO_TESTS_SUPPORT_TIFF_BUILDER_H_
