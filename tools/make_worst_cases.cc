// Writes the largest and most hostile files the reading bounds allow, for
// bench/worst_cases to time and weigh the program on:
//
//   kestrino_make_worst_cases DIRECTORY
//
// Each file is big-endian, whose numbers cost one stream read per byte, and
// ends its first directory with the model "NIKON D3", so that every one of
// them is read to the end and changed.

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "support/tiff_builder.h"

namespace {

using kestrino::test::ByteOrder;
using kestrino::test::Entry;
using kestrino::test::TiffBuilder;

constexpr int kMaxEntries = 65535;
constexpr int kMaxDirectories = 64;

Entry Model(const TiffBuilder& b) { return b.Ascii(kestrino::test::kModelTag, "NIKON D3", 12); }

// n - 1 inline entries whose tags never meet the model's.
std::vector<Entry> Fillers(const TiffBuilder& b, int n) {
  std::vector<Entry> entries;
  for (int i = 0; i < n - 1; ++i) {
    entries.push_back(b.Shorts(static_cast<uint16_t>(300 + i % 60000), {1}));
  }
  return entries;
}

// 64 directories of 65,535 entries each.
TiffBuilder LongestChain() {
  TiffBuilder b(ByteOrder::kBig);
  const uint32_t directory = 2 + 12 * kMaxEntries + 4;
  b.Header(8);
  for (int d = 0; d < kMaxDirectories; ++d) {
    const uint32_t at = 8 + d * directory;
    const uint32_t next = d + 1 < kMaxDirectories ? at + directory : 0;
    std::vector<Entry> entries = Fillers(b, kMaxEntries);
    entries.push_back(d == 0 ? Model(b).At(8 + kMaxDirectories * directory)
                             : b.Shorts(static_cast<uint16_t>(d), {1}));
    b.Directory(at, entries, next);
  }
  return b;
}

// 65,535 entries that all point at one value of 16 MiB of 16-bit numbers.
TiffBuilder EntriesOnOneLargeValue() {
  TiffBuilder b(ByteOrder::kBig);
  constexpr uint32_t kValueAt = 8 + 2 + 12 * kMaxEntries + 4 + 64;
  constexpr uint32_t kValueBytes = 16u << 20;
  std::vector<Entry> entries;
  for (int i = 0; i < kMaxEntries - 1; ++i) {
    entries.push_back(
        b.Raw(static_cast<uint16_t>(300 + i % 60000), 3, kValueBytes / 2, {}).Unstored(kValueAt));
  }
  entries.push_back(Model(b).At(kValueAt - 32));
  b.Header(8).Directory(8, entries, 0).Resize(kValueAt + kValueBytes);
  return b;
}

// 65,535 entries whose values all end at the file's end, in every size
// from 6 bytes to 7 MiB.
TiffBuilder ValuesToTheEnd() {
  TiffBuilder b(ByteOrder::kBig);
  constexpr uint32_t kSize = 8u << 20;
  std::vector<Entry> entries;
  for (int i = 0; i < kMaxEntries - 1; ++i) {
    const uint32_t from_end = 6 + static_cast<uint32_t>(i) * 112;
    entries.push_back(b.Raw(static_cast<uint16_t>(300 + i % 60000), 3, from_end / 2, {})
                          .Unstored(kSize - from_end));
  }
  entries.push_back(Model(b).At(8 + 2 + 12 * kMaxEntries + 4));
  b.Header(8).Directory(8, entries, 0).Resize(kSize);
  return b;
}

// The model itself as 64 MiB of 16-bit numbers: only its start is read, and
// it is no model.
TiffBuilder LargestKeptValue() {
  TiffBuilder b(ByteOrder::kBig);
  constexpr uint32_t kValueBytes = 64u << 20;
  b.Header(8).Directory(8, {b.Raw(kestrino::test::kModelTag, 3, kValueBytes / 2, {}).Unstored(64)},
                        0);
  b.Resize(64 + kValueBytes);
  return b;
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrino_make_worst_cases DIRECTORY\n");
    return 2;
  }
  const std::string dir = argv[1];
  const bool ok =
      Write(dir + "/longest_chain.nef", LongestChain().bytes()) &&
      Write(dir + "/entries_on_one_large_value.nef", EntriesOnOneLargeValue().bytes()) &&
      Write(dir + "/values_to_the_end.nef", ValuesToTheEnd().bytes()) &&
      Write(dir + "/largest_kept_value.nef", LargestKeptValue().bytes());
  return ok ? 0 : 1;
}
