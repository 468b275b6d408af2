#include "tiff/byte_stream.h"

#include "platform/file_api.h"

namespace kestrino {
namespace {

// Offsets and positions are 32-bit; sums wrap as the file format's unsigned
// arithmetic does instead of overflowing a signed type.
int32_t AddWrapping(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

}  // namespace

ByteStream::ByteStream() { ByteStream::reset(); }

ByteStream::~ByteStream() { ByteStream::reset(); }

int32_t ByteStream::reset() {
  swapBytes = 0;
  baseOffset = 0;
  position = 0;
  return 0;
}

int32_t ByteStream::seek(int32_t offset, int32_t origin) {
  position = AddWrapping(offset, origin == 0 ? baseOffset : 0);
  return offset;
}

int32_t ByteStream::read(void*, uint32_t count) { return count == 0 ? 0 : -1; }

int32_t ByteStream::write(const void*, uint32_t count) { return count == 0 ? 0 : -1; }

void ByteStream::willRead(uint32_t) {}

int32_t ByteStream::readShorts(void* buffer, uint32_t count) {
  return ReadElements(buffer, count, 2);
}

int32_t ByteStream::readLongs(void* buffer, uint32_t count) {
  return ReadElements(buffer, count, 4);
}

int32_t ByteStream::readLongPairs(void* buffer, uint32_t count) {
  return readLongs(buffer, 2 * count);
}

int32_t ByteStream::ReadElements(void* buffer, uint32_t count, uint32_t size) {
  if (count == 0) return 0;
  if (swapBytes == 0) return read(buffer, count * size);
  // Big-endian: the first file byte of an element lands in its
  // highest-addressed byte, one single-byte read at a time.
  uint8_t* bytes = static_cast<uint8_t*>(buffer);
  for (uint32_t element = 0; element < count; ++element) {
    for (uint32_t i = size; i > 0; --i) {
      const int32_t status = read(bytes + element * size + (i - 1), 1);
      if (status != 0) return status;
    }
  }
  return 0;
}

FileStream::FileStream() : FileStream(FileApi::Default()) {}

FileStream::FileStream(FileApi* api) : descriptor(-1), api_(api) { FileStream::reset(); }

FileStream::~FileStream() { FileStream::reset(); }

int32_t FileStream::reset() {
  int32_t result = 0;
  if (descriptor != -1) {
    result = api_->Close(descriptor) == 0 ? 0 : -1;
    descriptor = -1;
  }
  ByteStream::reset();
  return result;
}

int32_t FileStream::seek(int32_t offset, int32_t origin) {
  // After a failed seek the platform's file pointer is stale: counting from
  // it would land somewhere the caller never asked for.
  if (origin == 1 && position == -1) return -1;
  const int32_t adjustment = origin == 0 ? baseOffset : 0;
  position = api_->Seek(descriptor, AddWrapping(offset, adjustment), origin);
  if (position == -1) return -1;
  return AddWrapping(position, -adjustment);
}

int32_t FileStream::read(void* buffer, uint32_t count) {
  // Never read at a stale file pointer after a failed seek.
  if (position == -1) return -1;
  return ReadResult(Transfer(buffer, count), count);
}

int32_t FileStream::Transfer(void* buffer, uint32_t count) {
  const int32_t n = api_->Read(descriptor, buffer, count);
  position = AddWrapping(position, n);
  return n;
}

int32_t FileStream::write(const void* buffer, uint32_t count) {
  if (position == -1) return -1;
  const int32_t n = api_->Write(descriptor, buffer, count);
  position = AddWrapping(position, n);
  return n >= 0 && static_cast<uint32_t>(n) == count ? 0 : n;
}

void FileStream::willRead(uint32_t count) {
  if (position != -1) api_->WillRead(descriptor, count);
}

int32_t FileStream::open(const char* path) {
  reset();
  int32_t fd = -1;
  const int32_t error = api_->OpenShared(path, &fd);
  descriptor = error == 0 ? fd : -1;
  return error;
}

int32_t TappedFileStream::open(const char* path) {
  tap_->Opening();
  return FileStream::open(path);
}

int32_t TappedFileStream::seek(int32_t offset, int32_t origin) {
  // The platform's arguments and result, as FileStream::seek makes them.
  const bool stale = origin == 1 && position == -1;
  const int32_t result = FileStream::seek(offset, origin);
  if (!stale) tap_->Sought(AddWrapping(offset, origin == 0 ? baseOffset : 0), origin, position);
  return result;
}

int32_t TappedFileStream::read(void* buffer, uint32_t count) {
  if (position == -1) return -1;
  const int32_t n = Transfer(buffer, count);
  if (n > 0) tap_->Read(buffer, static_cast<uint32_t>(n));
  return ReadResult(n, count);
}

void ReadTap::Opening() {
  position_ = 0;
  end_ = -1;
  run_length_ = 0;
  run_end_ = kNoRun;
  Restart();
}

void ReadTap::Sought(int32_t offset, int32_t origin, int32_t result) {
  position_ = result;
  if (origin == 2 && offset == 0 && result >= 0) end_ = result;
}

void ReadTap::Read(const void* buffer, uint32_t count) {
  // A read of 1, 2 or 4 bytes that goes on with the run, as most do, is a
  // copy of a known size: no call, nothing to keep in registers.
  if (position_ != run_end_ || count > 4 || count == 3 || sizeof run_ - run_length_ < 4) {
    ReadElsewhere(static_cast<const uint8_t*>(buffer), count);
    return;
  }
  uint8_t* to = run_ + run_length_;
  if (count == 1) {
    *to = *static_cast<const uint8_t*>(buffer);
  } else if (count == 2) {
    std::memcpy(to, buffer, 2);
  } else {
    std::memcpy(to, buffer, 4);
  }
  run_length_ += count;
  run_end_ += count;
  position_ += count;
}

void ReadTap::ReadElsewhere(const uint8_t* bytes, uint32_t count) {
  if (position_ < 0) return;
  if (position_ != run_end_) {
    HandOnRun();
    run_start_ = position_;
    run_end_ = position_;
  }
  for (uint32_t done = 0; done < count;) {
    uint32_t room = static_cast<uint32_t>(sizeof run_) - run_length_;
    if (room == 0) {
      HandOnRun();
      room = sizeof run_;
    }
    const uint32_t chunk = count - done < room ? count - done : room;
    std::memcpy(run_ + run_length_, bytes + done, chunk);
    run_length_ += chunk;
    run_end_ += chunk;
    position_ += chunk;
    done += chunk;
  }
}

void ReadTap::HandOnRun() {
  if (run_length_ > 0) Took(static_cast<uint64_t>(run_start_), run_, run_length_);
  // A read right behind it still goes on with the same bytes read.
  run_start_ = run_end_;
  run_length_ = 0;
}

}  // namespace kestrino
