// Writes NEF-structured sample files as a camera lays them out, for the
// README's demonstration and the benchmark's batches:
//
//   kestrino_make_sample_nef [--little] [--model TEXT] [--size BYTES]
//                            [--dense BYTES] [--count N] PATH
//
// Without --count, PATH is the file to write; with it, PATH is a directory
// that receives DSC_00001.NEF and on. --size fills each file up to that many
// bytes with a raw image area, left as a hole where the file system allows,
// so large batches cost little disk; --dense writes the area's start, up to
// file offset BYTES, with image-like bytes instead, so that reading the
// file's first pages costs the device what a camera's file (whose preview
// image follows the directories) costs.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/tiff_builder.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kestrino_make_sample_nef [--little] [--model TEXT] [--size BYTES] "
               "[--dense BYTES] [--count N] PATH\n");
  return 2;
}

bool WriteSample(const std::string& path, const std::vector<uint8_t>& bytes, uint64_t size) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) return false;
  }
  std::error_code error;
  if (size > bytes.size()) std::filesystem::resize_file(path, size, error);
  return !error;
}

// The file's bytes with the raw image area up to size filled: a pattern
// that never spells a model string.
std::vector<uint8_t> Dense(std::vector<uint8_t> bytes, uint64_t size) {
  uint32_t state = 2463534242u;
  while (bytes.size() < size) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes.push_back(static_cast<uint8_t>(0x80 | (state & 0x7F)));
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  using kestrino::test::ByteOrder;
  ByteOrder order = ByteOrder::kBig;
  std::string model = "NIKON D3";
  uint64_t size = 0;
  uint64_t dense = 0;
  long count = -1;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--little") {
      order = ByteOrder::kLittle;
    } else if (arg == "--model" && i + 1 < argc) {
      model = argv[++i];
    } else if (arg == "--dense" && i + 1 < argc) {
      dense = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--size" && i + 1 < argc) {
      size = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--count" && i + 1 < argc) {
      count = std::strtol(argv[++i], nullptr, 10);
    } else if (path.empty() && arg[0] != '-') {
      path = arg;
    } else {
      return Usage();
    }
  }
  if (path.empty() || size > 0x7FFFFFFF) return Usage();
  std::vector<uint8_t> bytes =
      kestrino::test::CameraLikeNef(order, model, static_cast<uint32_t>(size));
  bytes = Dense(std::move(bytes), std::min(dense, size));
  if (count < 0) return WriteSample(path, bytes, size) ? 0 : 1;
  std::filesystem::create_directories(path);
  for (long i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/DSC_%05ld.NEF", i);
    if (!WriteSample(path + name, bytes, size)) return 1;
  }
  return 0;
}
