#ifndef KESTRINO_TIFF_BYTE_STREAM_H_
#define KESTRINO_TIFF_BYTE_STREAM_H_

#include <cstdint>

namespace kestrino {

class FileApi;

// A positioned byte stream with the reading context every TIFF read shares.
// The plain ByteStream behaves as a stream with no content.
//
// Statuses: 0 is success; -1 a read that found no byte; a positive value the
// byte count of a short read.
class ByteStream {
 public:
  ByteStream();
  ByteStream(const ByteStream&) = delete;
  ByteStream& operator=(const ByteStream&) = delete;
  virtual ~ByteStream();

  // Zeroes swapBytes, baseOffset and position. Returns 0.
  virtual int32_t reset();
  // origin: 0 from baseOffset, 1 from the current offset, 2 from the end.
  // Sets position to offset plus baseOffset for origin 0 (plus 0 otherwise)
  // and returns offset.
  virtual int32_t seek(int32_t offset, int32_t origin);
  // Returns 0 for a count of 0, otherwise -1; position stays.
  virtual int32_t read(void* buffer, uint32_t count);
  // Like read: nothing can be written into a stream without content.
  virtual int32_t write(const void* buffer, uint32_t count);
  // A hint that about count bytes from position on are read next, in reads
  // of any size; it changes no result. Does nothing here.
  virtual void willRead(uint32_t count);

  // Element reads in the file's byte order, converted to host order (the
  // host is little-endian). With swapBytes set, every byte is one read() of
  // its own, so a failure leaves the elements before it complete. Return 0,
  // or the failing read()'s status unchanged.
  // REQUIRES: buffer holds count elements, and count times the element size
  // fits in 32 bits.
  int32_t readShorts(void* buffer, uint32_t count);
  int32_t readLongs(void* buffer, uint32_t count);
  // Two 32-bit halves per element, each converted on its own.
  int32_t readLongPairs(void* buffer, uint32_t count);

  // The current offset relative to the TIFF header: position - baseOffset,
  // wrapping as the file format's unsigned offsets do.
  uint32_t relativeOffset() const {
    return static_cast<uint32_t>(position) - static_cast<uint32_t>(baseOffset);
  }

  // 1: the file's numbers are big-endian and every element is reversed.
  int32_t swapBytes;
  // Absolute file offset of the TIFF header; seeks from origin 0 add it.
  int32_t baseOffset;
  // Absolute file offset of the next transfer, by the stream's bookkeeping;
  // -1 after a seek that failed.
  int32_t position;

 private:
  int32_t ReadElements(void* buffer, uint32_t count, uint32_t size);
};

// The stream over a file, with no buffer of its own: every seek and every
// read is one platform call.
class FileStream : public ByteStream {
 public:
  FileStream();
  // REQUIRES: api outlives the stream.
  explicit FileStream(FileApi* api);
  ~FileStream() override;

  // Closes an open file (returning the close's 0 or -1, or 0 when none was
  // open) and zeroes the fields.
  int32_t reset() override;
  // Returns the new offset relative to baseOffset for origin 0, the new
  // absolute offset otherwise, or -1 when the platform seek fails; position
  // is the platform's result.
  int32_t seek(int32_t offset, int32_t origin) override;
  // Returns 0 when all count bytes came, -1 when none did, else the short
  // count; position advances by what was transferred.
  int32_t read(void* buffer, uint32_t count) override;
  int32_t write(const void* buffer, uint32_t count) override;
  // Passes the hint on to the platform, so that it can fetch the span in
  // one transfer; still no buffer here, and each read stays one call.
  void willRead(uint32_t count) override;

  // Closes any open file, zeroes the fields and opens path read-only, shared
  // with readers only. Returns 0, or the platform's error number; the stream
  // stays closed then and every later seek and read fails.
  int32_t open(const char* path);

  // The platform's descriptor, or -1 while no file is open.
  int32_t descriptor;

 private:
  FileApi* api_;
};

}  // namespace kestrino

#endif  // KESTRINO_TIFF_BYTE_STREAM_H_
