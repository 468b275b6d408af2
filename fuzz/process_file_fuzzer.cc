// Runs the whole per-file procedure on a copy of arbitrary bytes on disk, with
// the real platform calls, and checks what it did to the file against what
// the bytes allow: nothing at all, or exactly the 3 payload bytes of a
// recognised model string, and only when the printed outcome says so.
//
// Then runs it once more on the same bytes over the fake platform, where
// nothing else touches the file between the read and the write, and checks
// that a change once decided is written: the writer is called only for a
// change, its check before the write must then pass, and the file's bytes
// afterwards are those read at decision time with the payload at the value's
// offset + 7. Where the value lies in the file's order (bytes, or any
// little-endian value), reading the model again gives the other model's
// form. A big-endian value of 2-, 4- or 8-byte elements is matched after its
// per-element swap, while the payload lands as 3 raw bytes: it does not
// read as the other model afterwards, and nothing asks it to.
//
// Input: the first byte's low two bits are the mode, the rest is the file.
//
// The oracle reads the bytes by itself, with none of the code it checks.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "swap/process_file.h"
#include "tiff/byte_stream.h"
#include "tiff/ifd.h"
#include "tiff/tiff_header.h"

namespace {

std::string g_directory;
std::string g_file;
int g_output = -1;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "process_file_fuzzer: %s\n", what);
  std::abort();
}

void RemoveDirectory() {
  unlink(g_file.c_str());
  rmdir(g_directory.c_str());
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::vector<uint8_t> ReadAll(const char* path) {
  std::vector<uint8_t> bytes;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot read the copy back");
  uint8_t chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) Fail("cannot read the copy back");
    if (n == 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  close(fd);
  return bytes;
}

// ---- The oracle: where a model string may be patched, from the bytes alone.

const uint8_t kD3[11] = {'N', 'I', 'K', 'O', 'N', ' ', 'D', '3', 0, 0, 0};
const uint8_t kD700[11] = {'N', 'I', 'K', 'O', 'N', ' ', 'D', '7', '0', '0', 0};
const uint32_t kElementSize[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

struct Bytes {
  const uint8_t* data;
  uint64_t size;
  bool big;

  bool Has(uint64_t at, uint64_t n) const { return at + n <= size; }
  // Bytes past the end read as 0.
  uint8_t At(uint64_t at) const { return at < size ? data[at] : 0; }
  uint16_t U16(uint64_t at) const {
    return big ? static_cast<uint16_t>(At(at) << 8 | At(at + 1))
               : static_cast<uint16_t>(At(at + 1) << 8 | At(at));
  }
  uint32_t U32(uint64_t at) const {
    return big ? static_cast<uint32_t>(U16(at)) << 16 | U16(at + 2)
               : static_cast<uint32_t>(U16(at + 2)) << 16 | U16(at);
  }
};

enum class Expect {
  kNoChange,  // no model value that could be patched
  kAt,        // a loaded model value at valueOffset
  kUnknown,   // the reading went where these rules do not follow it
};

struct Verdict {
  Expect expect = Expect::kNoChange;
  uint32_t valueOffset = 0;
  // With kAt: the bytes of the file that each converted unit of the value
  // comes from, reversed: 1 for bytes and little-endian values, 2 for
  // big-endian SHORT and SSHORT, 4 for the other big-endian numbers (8-byte
  // elements as two 4-byte halves).
  uint32_t unit = 1;
};

// True when the value stored at raw, of which avail bytes are in the file,
// reads as the 11 bytes of form once each unit is reversed. A unit that the
// file's end cuts is not part of the value.
bool ReadsAs(const uint8_t* raw, uint64_t avail, uint32_t unit, const uint8_t* form) {
  const uint64_t needed = (11 + unit - 1) / unit * unit;
  if (avail < needed) return false;
  for (uint32_t i = 0; i < 11; ++i) {
    if (raw[i - i % unit + (unit - 1 - i % unit)] != form[i]) return false;
  }
  return true;
}

// The first directory's first Model entry, as TIFF 6.0 and the known Nikon
// writer faults place it. The header is at file offset 0.
Verdict FindModel(const uint8_t* data, size_t size) {
  Verdict verdict;
  if (size < 8) return verdict;
  Bytes b{data, size, false};
  if (data[0] == 'M' && data[1] == 'M') {
    b.big = true;
  } else if (data[0] != 'I' || data[1] != 'I') {
    return verdict;
  }
  if (b.U16(2) != 42) return verdict;
  const uint32_t ifd = b.U32(4);
  if (ifd > INT32_MAX) {
    // The seek to it fails and the reads go on from wherever the file
    // pointer stood.
    verdict.expect = Expect::kUnknown;
    return verdict;
  }
  if (!b.Has(ifd, 2)) return verdict;
  uint32_t entries = b.U16(ifd);

  // An 8-entry directory followed by (531, SHORT, 1) holds 9 entries, and its
  // out-of-line values lie 12 bytes beyond their stored offsets. The count is
  // compared in its low 16 bits, as far as the file supplies them.
  uint32_t shift = 0;
  const uint64_t probe = static_cast<uint64_t>(ifd) + 2 + 8 * 12;
  if (entries == 8 && b.Has(probe, 4) && b.U16(probe) == 531 && b.U16(probe + 2) == 3) {
    const uint16_t low = b.big ? static_cast<uint16_t>(b.At(probe + 6) << 8 | b.At(probe + 7))
                               : static_cast<uint16_t>(b.At(probe + 5) << 8 | b.At(probe + 4));
    if (low == 1) {
      entries = 9;
      shift = 12;
    }
  }

  uint64_t at = static_cast<uint64_t>(ifd) + 2;
  for (uint32_t i = 0; i < entries; ++i) {
    if (!b.Has(at, 4)) return verdict;  // from here on every read fails
    const uint16_t tag = b.U16(at);
    const uint16_t type = b.U16(at + 2);
    const bool model = tag == 272;
    if (type == 0 || type > 12) {
      // A refused type: an 0xA1 entry is read around, from 4 bytes into it.
      if (tag == 0xA1) {
        at += 4;
        continue;
      }
      return verdict;  // a failing Model entry has no value; others end it
    }
    if (!b.Has(at + 4, 4)) return verdict;
    const uint32_t count = b.U32(at + 4);
    const uint64_t valueSize = static_cast<uint64_t>(count) * kElementSize[type];
    if (valueSize > 0xFFFFFFFFu) {
      if (tag == 0xA1) {
        at += 8;
        continue;
      }
      return verdict;
    }
    if (valueSize <= 4) {
      if (model) return verdict;  // 4 bytes at most: neither model string
      if (!b.Has(at + 8, 4)) return verdict;
      at += 12;
      continue;
    }
    if (!b.Has(at + 8, 4)) return verdict;
    const uint32_t offset = b.U32(at + 8) + shift;
    const bool unloaded = type == 7 && tag != 0xC4A5 && count > 0x4000;
    if (model) {
      if (unloaded) return verdict;
      verdict.expect = Expect::kAt;
      verdict.valueOffset = offset;
      verdict.unit = b.big && kElementSize[type] > 1 ? (kElementSize[type] == 2 ? 2 : 4) : 1;
      return verdict;
    }
    // A value the file cannot supply fails its entry, and the directory ends
    // there unless the entry is one of the read-around faults (0xA1), or
    // marks the end of the real entries (tag 0).
    if (!unloaded && static_cast<uint64_t>(offset) + valueSize > size && tag != 0xA1) {
      return verdict;
    }
    at += 12;
  }
  return verdict;
}

// ---- The check of one run.

void CheckRun(uint8_t mode, const uint8_t* input, size_t size, const std::vector<uint8_t>& after,
              const std::string& printed) {
  if (after.size() != size) Fail("the file's length changed");
  const bool toD700 = printed.find("D3->D700") != std::string::npos;
  const bool toD3 = printed.find("D700->D3") != std::string::npos;
  std::vector<size_t> changed;
  for (size_t i = 0; i < size; ++i) {
    if (after[i] != input[i]) changed.push_back(i);
  }
  if (!toD700 && !toD3) {
    if (!changed.empty()) Fail("bytes changed, but no change was reported");
    return;
  }
  if (toD700 && toD3) Fail("both changes reported");
  if (toD700 && (mode & kestrino::kD3ToD700) == 0) Fail("D3->D700 outside its mode");
  if (toD3 && (mode & kestrino::kD700ToD3) == 0) Fail("D700->D3 outside its mode");

  const Verdict verdict = FindModel(input, size);
  if (verdict.expect == Expect::kNoChange) Fail("a change with no patchable model string");
  uint64_t value;
  if (verdict.expect == Expect::kAt) {
    value = verdict.valueOffset;
  } else if (!changed.empty() && changed.front() >= 7) {
    value = changed.front() - 7;
  } else {
    Fail("a change outside any model string");
  }
  if (value + 11 > size) Fail("a change reported for a model string beyond the file's end");
  const uint8_t* from = toD700 ? kD3 : kD700;
  const uint8_t* to = toD700 ? kD700 : kD3;
  const uint64_t avail = size - value;
  // Where the rules lose the road, the value may have had any type.
  const bool read_as_from = verdict.expect == Expect::kAt
                                ? ReadsAs(input + value, avail, verdict.unit, from)
                                : ReadsAs(input + value, avail, 1, from) ||
                                      ReadsAs(input + value, avail, 2, from) ||
                                      ReadsAs(input + value, avail, 4, from);
  if (!read_as_from) Fail("the model string was not the one changed");
  if (std::memcmp(after.data() + value + 7, to + 7, 3) != 0) Fail("the payload was not written");
  for (size_t i : changed) {
    if (i < value + 7 || i >= value + 10) Fail("a byte outside the payload changed");
  }
}

// ---- The property over the fake platform.

std::string CapturedOutput() {
  std::fflush(stdout);
  std::string printed;
  char chunk[4096];
  ssize_t n;
  off_t at = 0;
  while ((n = pread(g_output, chunk, sizeof chunk, at)) > 0) {
    printed.append(chunk, static_cast<size_t>(n));
    at += n;
  }
  return printed;
}

void StartCapture() {
  std::fflush(stdout);
  if (ftruncate(g_output, 0) != 0) Fail("cannot empty the captured output");
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void CheckDecisionIsWritten(uint8_t mode, const uint8_t* input, size_t size) {
  const char kPath[] = "fake.nef";
  kestrino::test::FakePlatform fake;
  const std::vector<uint8_t> before(input, input + size);
  fake.AddFile(kPath, before);
  StartCapture();
  kestrino::ProcessFile(fake.platform(), kPath, mode);
  const std::string printed = CapturedOutput();
  const std::vector<uint8_t>& after = fake.Find(kPath)->bytes;

  const bool toD700 = EndsWith(printed, "D3->D700\n");
  const bool toD3 = EndsWith(printed, "D700->D3\n");
  // The writer is opened only for a change that was decided.
  if (fake.patch_log.empty()) {
    if (toD700 || toD3) Fail("fake: a change reported without the writer");
    if (after != before) Fail("fake: bytes changed without the writer");
    return;
  }
  // Its check reads the 11 bytes at valueOffset that the decision rested on.
  uint32_t value = 0;
  if (fake.patch_log.size() < 3 ||
      std::sscanf(fake.patch_log[2].c_str(), "read 11 at %u", &value) != 1) {
    Fail("fake: the writer did not check the model's bytes first");
  }
  if (!toD700 && !toD3) Fail("fake: a change was decided, but not written");
  if ((toD700 && (mode & kestrino::kD3ToD700) == 0) ||
      (toD3 && (mode & kestrino::kD700ToD3) == 0)) {
    Fail("fake: a change outside its mode");
  }
  const uint8_t* from = toD700 ? kD3 : kD700;
  const uint8_t* to = toD700 ? kD700 : kD3;
  std::vector<uint8_t> expected = before;
  if (static_cast<uint64_t>(value) + 11 > size) Fail("fake: a write beyond the file's end");
  std::memcpy(expected.data() + value + 7, to + 7, 3);
  if (after != expected) Fail("fake: the file is not what was read with the payload in it");

  // Read the model again, as the per-file procedure reads it.
  if (std::memcmp(input + value, from, 11) != 0) return;  // not in the file's order
  kestrino::FileStream stream(fake.platform().file);
  stream.open(kPath);
  stream.seek(0, 0);
  stream.swapBytes = 1;
  kestrino::TiffHeader header(stream, 0);
  StartCapture();  // warnings, once more
  kestrino::Ifd directory(stream, static_cast<uint32_t>(header.headerOffset),
                          header.firstIfdOffset);
  const kestrino::IfdEntry* model = directory.findEntry(272);
  // The payload may have landed in the structure that led to the value (a
  // value that overlaps its own directory); the road is another one then.
  if (model == nullptr || model->valueOffset != value || model->loadedBytes() < 11) return;
  if (std::memcmp(model->data, to, 11) != 0) Fail("fake: the model does not read as the other one");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/kestrino_fuzz_XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) Fail("cannot make a temporary directory");
  g_directory = name.data();
  g_file = g_directory + "/input.nef";
  std::atexit(RemoveDirectory);

  // Standard output goes to a file of its own, emptied before each run.
  const std::string output = g_directory + "/stdout";
  g_output = open(output.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
  if (g_output < 0 || unlink(output.c_str()) != 0) Fail("cannot capture standard output");
  std::fflush(stdout);
  if (dup2(g_output, STDOUT_FILENO) < 0) Fail("cannot capture standard output");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0] & 3;
  const uint8_t* file = data + 1;
  const size_t fileSize = size - 1;

  const int fd = open(g_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || !WriteAll(fd, file, fileSize) || close(fd) != 0) Fail("cannot write the copy");
  StartCapture();

  kestrino::ProcessFile(kestrino::Platform::Default(), g_file.c_str(), mode);

  const std::string printed = CapturedOutput();
  const std::string prefix = g_file + " ";
  if (printed.compare(0, prefix.size(), prefix) != 0) Fail("the line does not start with the path");
  CheckRun(mode, file, fileSize, ReadAll(g_file.c_str()), printed.substr(prefix.size()));
  CheckDecisionIsWritten(mode, file, fileSize);
  return 0;
}
