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

void PutNumber(uint64_t value, std::vector<uint8_t>* out) {
  while (value >= 0x80) {
    out->push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out->push_back(static_cast<uint8_t>(value));
}

// REQUIRES: *at < bytes.size(), and a number PutNumber wrote starts there.
uint64_t GetNumber(const std::vector<uint8_t>& bytes, size_t* at) {
  uint64_t value = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t byte = bytes[(*at)++];
    value |= static_cast<uint64_t>(byte & 0x7F) << shift;
    if (byte < 0x80) return value;
  }
}

}  // namespace

void ContentFingerprinter::Restart() {
  sum_ = 0;
  bytes_taken_ = 0;
  spans_.clear();
  closed_end_ = 0;
  open_ = false;
}

void ContentFingerprinter::CloseSpan() {
  // The distance as a signed number, zigzagged: small either way.
  const uint64_t distance = open_start_ - closed_end_;
  PutNumber((distance << 1) ^ (0 - (distance >> 63)), &spans_);
  PutNumber(open_end_ - open_start_, &spans_);
  closed_end_ = open_end_;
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
  if (open_ && open_end_ == offset) {
    open_end_ += length;
    return;
  }
  if (open_) CloseSpan();
  open_ = true;
  open_start_ = offset;
  open_end_ = offset + length;
}

ContentFingerprint ContentFingerprinter::Fingerprint(uint32_t offset, const uint8_t* held,
                                                     uint32_t length) {
  HandOnRun();
  uint64_t sum = sum_;
  uint64_t taken = bytes_taken_;
  const auto leave_out = [&](uint64_t start, uint64_t end) {
    for (uint32_t i = 0; i < length; ++i) {
      const uint64_t at = static_cast<uint64_t>(offset) + i;
      if (at < start || at >= end) continue;
      sum -= ByteTerm(at, held[i]);
      --taken;
    }
  };
  uint64_t span_end = 0;
  for (size_t at = 0; at < spans_.size();) {
    const uint64_t zigzag = GetNumber(spans_, &at);
    const uint64_t start = span_end + ((zigzag >> 1) ^ (0 - (zigzag & 1)));
    span_end = start + GetNumber(spans_, &at);
    leave_out(start, span_end);
  }
  if (open_) leave_out(open_start_, open_end_);
  ContentFingerprint fingerprint;
  fingerprint.size = end() >= 0 ? end() : ContentFingerprint::kSizeUnseen;
  fingerprint.hash = Mix(sum ^ Mix(taken));
  return fingerprint;
}

}  // namespace kestrino
