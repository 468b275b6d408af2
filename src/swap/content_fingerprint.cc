#include "swap/content_fingerprint.h"

namespace kestrino {
namespace {

constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ULL;

// SplitMix64's finaliser: every input bit reaches every output bit.
uint64_t Mix(uint64_t value) {
  value += kGolden;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
  return value ^ (value >> 31);
}

// One byte at its offset: one multiplication, as it is taken for every byte
// read; the sum is mixed whole at the end. A sum of these depends on neither
// the order of the reads nor how they were cut; a byte read twice counts
// twice.
uint64_t ByteTerm(uint64_t offset, uint8_t byte) {
  const uint64_t term = ((offset << 8) | byte) * kGolden;
  return term ^ (term >> 29);
}

}  // namespace

void ContentFingerprinter::Restart() {
  sum_ = 0;
  bytes_taken_ = 0;
  spans_.clear();
}

void ContentFingerprinter::Took(uint64_t offset, const uint8_t* bytes, uint32_t length) {
  // ByteTerm of each byte, its product kept running: the byte is below 256,
  // so the | is a +.
  uint64_t at = (offset << 8) * kGolden;
  uint64_t sum = sum_;
  for (uint32_t i = 0; i < length; ++i) {
    const uint64_t term = at + bytes[i] * kGolden;
    sum += term ^ (term >> 29);
    at += 256 * kGolden;
  }
  sum_ = sum;
  bytes_taken_ += length;
  if (!spans_.empty() && spans_.back().second == offset) {
    spans_.back().second += length;
  } else {
    spans_.emplace_back(offset, offset + length);
  }
}

ContentFingerprint ContentFingerprinter::Fingerprint(uint32_t offset, const uint8_t* held,
                                                     uint32_t length) {
  HandOnRun();
  uint64_t sum = sum_;
  uint64_t taken = bytes_taken_;
  for (const auto& span : spans_) {
    for (uint32_t i = 0; i < length; ++i) {
      const uint64_t at = static_cast<uint64_t>(offset) + i;
      if (at < span.first || at >= span.second) continue;
      sum -= ByteTerm(at, held[i]);
      --taken;
    }
  }
  ContentFingerprint fingerprint;
  fingerprint.size = end() >= 0 ? end() : ContentFingerprint::kSizeUnseen;
  fingerprint.hash = Mix(sum ^ Mix(taken));
  return fingerprint;
}

}  // namespace kestrino
