// Writes the fuzzers' seed corpora with the project's TIFF builder: camera-like
// files in both byte orders and one file for each Nikon writer fault that the
// reader repairs.
//
//   kestrino_make_seeds TIFF_DIR PROCESS_DIR
//
// TIFF_DIR receives the files as they are; PROCESS_DIR receives them behind a
// leading mode byte (0 to 3), as the per-file fuzzer reads its input.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/tiff_builder.h"

namespace {

using kestrino::test::ByteOrder;
using kestrino::test::CameraLikeNef;
using kestrino::test::Entry;
using kestrino::test::TiffBuilder;

struct Seed {
  std::string name;
  std::vector<uint8_t> bytes;
};

uint32_t Get32(const TiffBuilder& b, uint32_t at) {
  const std::vector<uint8_t> probe = b.Encode32(1);
  const bool little = probe[0] == 1;
  uint32_t value = 0;
  for (uint32_t i = 0; i < 4; ++i) {
    value |= static_cast<uint32_t>(b.bytes()[at + (little ? i : 3 - i)]) << (8 * i);
  }
  return value;
}

// A small first directory: the model at a place of its own, a few ordinary
// entries around it.
std::vector<Entry> Ordinary(const TiffBuilder& b, const std::string& model) {
  return {b.Longs(254, {0}),          b.Ascii(271, "NIKON CORPORATION", 18),
          b.Ascii(272, model, 20),    b.Shorts(274, {1}),
          b.Rationals(282, {300, 1}), b.Ascii(305, "Ver.1.00 ", 10)};
}

std::vector<Seed> MakeSeeds(ByteOrder order, const std::string& suffix) {
  std::vector<Seed> seeds;
  seeds.push_back({"camera_d3" + suffix, CameraLikeNef(order, "NIKON D3")});
  seeds.push_back({"camera_d700" + suffix, CameraLikeNef(order, "NIKON D700")});

  {
    // Nikon Capture: 8 entries declared, a ninth (531, SHORT, 1) behind them,
    // and every out-of-line value stored 12 bytes before its offset says.
    TiffBuilder b(order);
    b.Header(8);
    std::vector<Entry> entries = Ordinary(b, "NIKON D3");
    entries.push_back(b.Rationals(283, {300, 1}));
    entries.push_back(b.Shorts(296, {2}));
    entries.push_back(b.Shorts(531, {1}));
    b.Directory(8, entries, 0, 8);
    for (uint32_t i = 0; i < entries.size(); ++i) {
      if (entries[i].value.size() <= 4) continue;
      const uint32_t field = 8 + 2 + 12 * i + 8;
      b.Put32(field, Get32(b, field) - 12);
    }
    seeds.push_back({"fault_too_few_entries" + suffix, b.bytes()});
  }
  {
    // An 0xA1 entry whose value lies beyond the end of the file.
    TiffBuilder b(order);
    b.Header(8);
    std::vector<Entry> entries = Ordinary(b, "NIKON D700");
    entries.insert(entries.begin() + 1, b.Raw(0xA1, 7, 64, {}).Unstored(0x100000));
    b.Directory(8, entries, 0);
    seeds.push_back({"fault_tag_a1" + suffix, b.bytes()});
  }
  {
    // More entries declared than written: the next-directory offset (0) is
    // read as an entry of tag 0.
    TiffBuilder b(order);
    b.Header(8);
    const std::vector<Entry> entries = Ordinary(b, "NIKON D3");
    b.Directory(8, entries, 0, static_cast<int>(entries.size()) + 4);
    seeds.push_back({"fault_too_many_tags" + suffix, b.bytes()});
  }
  {
    // A value stored where the next-directory offset belongs.
    TiffBuilder b(order);
    b.Header(8);
    std::vector<Entry> entries = Ordinary(b, "NIKON D700");
    const uint32_t end = 8 + 2 + 12 * static_cast<uint32_t>(entries.size());
    entries[4].At(end);
    b.Directory(8, entries, 0);
    b.Put32(end, 300).Put32(end + 4, 1);
    seeds.push_back({"fault_next_offset_overlap" + suffix, b.bytes()});
  }
  {
    // Capture NX 1.0.1's software version, in a chained second directory.
    TiffBuilder b(order);
    b.Header(8);
    const std::vector<Entry> entries = Ordinary(b, "NIKON D3");
    const uint32_t second = 0x200;
    b.Directory(8, entries, second);
    b.Directory(second,
                {b.Raw(0x0E09, 7, 19,
                       {'C', 'a', 'p', 't', 'u', 'r', 'e', ' ', 'N', 'X', ' ', '1', '.', '0', '.',
                        '1', 'A', 'S', 'C'}),
                 b.Raw(0xC4A5, 7, 8, {'P', 'r', 'i', 'n', 't', 'I', 'M', 0})},
                0);
    seeds.push_back({"fault_software_version" + suffix, b.bytes()});
  }
  for (uint16_t type : {3, 5}) {
    // The model as 16-bit or as 8-byte numbers: in a big-endian file it
    // reads as the model string only once each 2- or 4-byte unit is reversed.
    const uint32_t unit = order == ByteOrder::kBig ? (type == 3 ? 2 : 4) : 1;
    const std::string text =
        type == 3 ? std::string("NIKON D3\0\0\0\0", 12) : std::string("NIKON D700\0\0\0\0\0\0", 16);
    std::vector<uint8_t> value(text.begin(), text.end());
    for (size_t at = 0; at < value.size(); at += unit) {
      std::reverse(value.begin() + at, value.begin() + at + unit);
    }
    TiffBuilder b(order);
    b.Header(8);
    std::vector<Entry> entries = Ordinary(b, "");
    entries[2] = b.Raw(272, type, static_cast<uint32_t>(value.size()) / (type == 3 ? 2 : 8), value);
    b.Directory(8, entries, 0);
    seeds.push_back({"model_type_" + std::to_string(type) + suffix, b.bytes()});
  }
  {
    // A chain that leads back to its first directory.
    TiffBuilder b(order);
    b.Header(8);
    b.Directory(8, Ordinary(b, "NIKON D700"), 8);
    seeds.push_back({"chain_loop" + suffix, b.bytes()});
  }
  {
    // Many entries that all point at one large value of 16-bit numbers: in
    // a big-endian file every byte of it is one read.
    TiffBuilder b(order);
    std::vector<Entry> entries;
    for (uint16_t i = 0; i < 700; ++i) {
      entries.push_back(b.Raw(static_cast<uint16_t>(1000 + i), 3, 4000, {}).Unstored(8));
    }
    b.Header(8).Directory(8, entries, 0).Resize(8800);
    seeds.push_back({"shared_large_value" + suffix, b.bytes()});
  }
  return seeds;
}

bool WriteFile(const std::string& path, uint8_t prefix, bool prefixed,
               const std::vector<uint8_t>& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  bool ok = !prefixed || std::fputc(prefix, file) != EOF;
  ok = ok && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s TIFF_DIR PROCESS_DIR\n", argv[0]);
    return 2;
  }
  std::vector<Seed> seeds = MakeSeeds(ByteOrder::kLittle, "_ii");
  for (Seed& seed : MakeSeeds(ByteOrder::kBig, "_mm")) seeds.push_back(std::move(seed));
  for (const Seed& seed : seeds) {
    if (!WriteFile(std::string(argv[1]) + "/" + seed.name + ".tif", 0, false, seed.bytes)) {
      std::fprintf(stderr, "cannot write %s\n", seed.name.c_str());
      return 1;
    }
    for (uint8_t mode = 0; mode < 4; ++mode) {
      const std::string name = seed.name + "_mode" + std::to_string(mode);
      if (!WriteFile(std::string(argv[2]) + "/" + name, mode, true, seed.bytes)) {
        std::fprintf(stderr, "cannot write %s\n", name.c_str());
        return 1;
      }
    }
  }
  return 0;
}
