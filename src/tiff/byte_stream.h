#ifndef KESTRINO_TIFF_BYTE_STREAM_H_
#define KESTRINO_TIFF_BYTE_STREAM_H_

#include <cstdint>
#include <cstring>

namespace kestrino {

class FileApi;

// Keeps what a FileStream reads from its file, for whoever takes account of
// it (the journal's fingerprint): reads that follow one another make a run,
// and each run is handed on whole, since most reads are of one to four
// bytes and a call for each would cost more than the read. A read costs a
// copy of its bytes and a few operations here. It changes nothing the
// stream does.
class ReadTap {
 public:
  ReadTap() = default;
  ReadTap(const ReadTap&) = delete;
  ReadTap& operator=(const ReadTap&) = delete;
  virtual ~ReadTap() = default;

  // The stream's calls, as it makes them: an open, a seek with the
  // platform's arguments and result (-1 when it failed), a read that
  // brought count > 0 bytes.
  void Opening();
  void Sought(int32_t offset, int32_t origin, int32_t result);
  void Read(const void* buffer, uint32_t count);
  // Hands on the run held, if any.
  void HandOnRun();

  // The end a seek from the end gave (the file's size), or -1.
  int64_t end() const { return end_; }

 protected:
  // A file is being opened: what was taken before is of another.
  virtual void Restart() = 0;
  // Bytes read one after another, from offset on, in the order of the
  // reads; bytes read again come again.
  virtual void Took(uint64_t offset, const uint8_t* bytes, uint32_t length) = 0;

 private:
  // Every other read: one that starts a run, or of another size.
  void ReadElsewhere(const uint8_t* bytes, uint32_t count);

  // Where the next read lands, by the platform's results (-1 after a failed
  // seek, when no read is taken).
  int64_t position_ = 0;
  int64_t end_ = -1;
  // The run held: its bytes, where it starts, and where a read must land
  // to go on with it (kNoRun: none can).
  static constexpr int64_t kNoRun = INT64_MIN;
  uint8_t run_[512];
  uint32_t run_length_ = 0;
  int64_t run_start_ = 0;
  int64_t run_end_ = kNoRun;
};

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
  virtual int32_t open(const char* path);

  // The platform's descriptor, or -1 while no file is open.
  int32_t descriptor;

 protected:
  // One platform read at the file pointer, position advanced by what came.
  // Returns the platform's result: the bytes transferred, 0 at the end, -1.
  // REQUIRES: position != -1.
  int32_t Transfer(void* buffer, uint32_t count);
  // read()'s result for a transfer of n of count bytes.
  static int32_t ReadResult(int32_t n, uint32_t count) {
    if (n >= 0 && static_cast<uint32_t>(n) == count) return 0;
    return n == 0 ? -1 : n;
  }

 private:
  FileApi* api_;
};

// A FileStream whose every open, seek and read its tap keeps as well. A
// stream of its own, so that a stream without a tap pays nothing for one.
class TappedFileStream final : public FileStream {
 public:
  // REQUIRES: api and tap outlive the stream.
  TappedFileStream(FileApi* api, ReadTap* tap) : FileStream(api), tap_(tap) {}

  int32_t open(const char* path) override;
  int32_t seek(int32_t offset, int32_t origin) override;
  int32_t read(void* buffer, uint32_t count) override;

 private:
  ReadTap* const tap_;
};

}  // namespace kestrino

#endif  // KESTRINO_TIFF_BYTE_STREAM_H_
