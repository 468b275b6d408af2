#include "swap/content_fingerprint.h"

namespace kestrino {
namespace {

// SplitMix64's finaliser: every input bit reaches every output bit.
uint64_t Mix(uint64_t value) {
  value += 0x9E3779B97F4A7C15ULL;
  value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
  value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
  return value ^ (value >> 31);
}

// One byte at its offset: one multiplication, as it is taken for every byte
// read; the sum is mixed whole at the end. A sum of these depends on neither
// the order of the reads nor how they were cut; a byte read twice counts
// twice.
uint64_t ByteTerm(uint64_t offset, uint8_t byte) {
  const uint64_t term = ((offset << 8) | byte) * 0x9E3779B97F4A7C15ULL;
  return term ^ (term >> 29);
}

}  // namespace

int32_t FingerprintingFileApi::OpenShared(const char* path, int32_t* descriptor) {
  position_ = 0;
  end_ = -1;
  sum_ = 0;
  bytes_taken_ = 0;
  spans_.clear();
  return inner_->OpenShared(path, descriptor);
}

int32_t FingerprintingFileApi::Seek(int32_t descriptor, int32_t offset, int32_t origin) {
  const int32_t result = inner_->Seek(descriptor, offset, origin);
  position_ = result;
  if (origin == 2 && offset == 0 && result >= 0) end_ = result;
  return result;
}

int32_t FingerprintingFileApi::Read(int32_t descriptor, void* buffer, uint32_t count) {
  const int32_t result = inner_->Read(descriptor, buffer, count);
  if (result > 0 && position_ >= 0) {
    const int64_t end = position_ + result;
    Take(static_cast<uint64_t>(position_), static_cast<const uint8_t*>(buffer),
         static_cast<uint32_t>(result));
    position_ = end;
  }
  return result;
}

int32_t FingerprintingFileApi::Write(int32_t descriptor, const void* buffer, uint32_t count) {
  return inner_->Write(descriptor, buffer, count);
}

void FingerprintingFileApi::WillRead(int32_t descriptor, uint32_t length) {
  inner_->WillRead(descriptor, length);
}

bool FingerprintingFileApi::Identify(int32_t descriptor, FileIdentity* identity) {
  return inner_->Identify(descriptor, identity);
}

int32_t FingerprintingFileApi::Close(int32_t descriptor) { return inner_->Close(descriptor); }

void FingerprintingFileApi::Take(uint64_t offset, const uint8_t* bytes, uint32_t length) {
  for (uint32_t i = 0; i < length; ++i) sum_ += ByteTerm(offset + i, bytes[i]);
  bytes_taken_ += length;
  if (!spans_.empty() && spans_.back().second == offset) {
    spans_.back().second += length;
  } else {
    spans_.emplace_back(offset, offset + length);
  }
}

ContentFingerprint FingerprintingFileApi::Fingerprint(uint32_t offset, const uint8_t* held,
                                                      uint32_t length) const {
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
  fingerprint.size = end_ >= 0 ? end_ : ContentFingerprint::kSizeUnseen;
  fingerprint.hash = Mix(sum ^ Mix(taken));
  return fingerprint;
}

}  // namespace kestrino
