#include "support/captured_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kestrino {
namespace test {
namespace {

// One redirected stream: a file written through the stream's descriptor
// while captured and read back through a descriptor of its own.
class Capture {
 public:
  Capture(int stream, const char* name) : stream_(stream) {
    path_ = ::testing::TempDir() + "kestrino-captured-" + std::to_string(getpid()) + "-" + name;
    // The modes GoogleTest's capture uses: text mode where there is one.
    writer_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    reader_ = open(path_.c_str(), O_RDONLY);
    if (writer_ < 0 || reader_ < 0) {
      std::fprintf(stderr, "cannot make %s for captured output\n", path_.c_str());
      std::abort();
    }
  }
  ~Capture() {
    close(writer_);
    close(reader_);
    std::remove(path_.c_str());
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  void Begin() {
    if (ftruncate(writer_, 0) != 0 || lseek(writer_, 0, SEEK_SET) != 0) std::abort();
    saved_ = dup(stream_);
    if (saved_ < 0 || dup2(writer_, stream_) < 0) std::abort();
  }
  std::string End() {
    dup2(saved_, stream_);
    close(saved_);
    std::string text;
    lseek(reader_, 0, SEEK_SET);
    char buffer[4096];
    for (;;) {
      const int got = static_cast<int>(read(reader_, buffer, sizeof buffer));
      if (got <= 0) break;
      text.append(buffer, static_cast<size_t>(got));
    }
    return text;
  }

 private:
  const int stream_;
  std::string path_;
  int writer_ = -1;
  int reader_ = -1;
  int saved_ = -1;
};

// Made at first use; closed and removed as the program ends.
Capture& Out() {
  static Capture capture(1, "out");
  return capture;
}
Capture& Err() {
  static Capture capture(2, "err");
  return capture;
}

}  // namespace

void CapturedOutput::Begin() {
  std::fflush(stdout);
  std::fflush(stderr);
  Out().Begin();
  Err().Begin();
}

void CapturedOutput::End(std::string* out, std::string* err) {
  std::fflush(stdout);
  std::fflush(stderr);
  *out = Out().End();
  *err = Err().End();
}

}  // namespace test
}  // namespace kestrino
