// POSIX only: the built program walking real folders for patterns with
// wildcards in folder names: the files found and the report's order, links
// (a folder that links to its parent included), names in several scripts at
// depth, folder names that hold wildcard characters themselves, and a
// folder that cannot be read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tiff_builder.h"

namespace kestrino {
namespace {

using test::ByteOrder;
using test::ReadFileBytes;
using test::RunResult;
using test::TempDir;

class WalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(test::ProgramUnderTest().empty()) << "KESTRINO_PROGRAM is not set";
  }

  // A camera file with "NIKON D3", at a path below the temporary directory.
  void WriteD3(const std::string& name) {
    dir_.Write(name, test::CameraLikeNef(ByteOrder::kBig, "NIKON D3", 0, &model_at_));
  }

  void Link(const std::string& name, const std::string& target) {
    ASSERT_EQ(0, symlink(target.c_str(), dir_.Join(name).c_str())) << name;
  }

  RunResult Run(const std::vector<std::string>& args) {
    return test::RunProgram(test::ProgramUnderTest(), args, dir_.path());
  }

  std::string ModelOf(const std::string& name) {
    const std::vector<uint8_t> bytes = ReadFileBytes(dir_.Join(name));
    if (bytes.size() < model_at_ + 10) return "";
    return std::string(bytes.begin() + model_at_, bytes.begin() + model_at_ + 10);
  }

  TempDir dir_;
  uint32_t model_at_ = 0;
};

struct OrderCase {
  const char* name;
  std::string pattern;
  std::string out;
};

class WalkOrderTest : public WalkTest, public ::testing::WithParamInterface<OrderCase> {};

// In each folder its files first, in ascending byte order, then its folders
// in ascending byte order, each walked whole; every file found changed once.
TEST_P(WalkOrderTest, FindsTheFilesAndReportsThemInWalkOrder) {
  const OrderCase& c = GetParam();
  for (const char* name : {"photos/c.nef", "photos/A.NEF", "photos/2009/x.nef",
                           "photos/2009/06/y.nef", "photos/2009/raw/z.nef", "photos/2009.06/w.nef",
                           "photos/2010/raw/r.nef", "photos/2010/raw/deep/d.nef"}) {
    WriteD3(name);
  }
  dir_.Write("photos/2009/notes.txt", {'n'});
  dir_.MakeDirectory("photos/empty");
  const RunResult result = Run({c.pattern, "D700"});
  EXPECT_EQ(0, result.exit_status);
  EXPECT_EQ(c.out, result.out);
  EXPECT_EQ("", result.err);
  // Each file reported changed was changed, once.
  size_t start = 0;
  for (size_t end; (end = c.out.find(' ', start)) != std::string::npos;
       start = c.out.find('\n', end) + 1) {
    EXPECT_EQ("NIKON D700", ModelOf(c.out.substr(start, end - start)));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, WalkOrderTest,
    ::testing::Values(OrderCase{"AnyDepth", "photos/**/*.nef",
                                "photos/A.NEF D3->D700\n"
                                "photos/c.nef D3->D700\n"
                                "photos/2009/x.nef D3->D700\n"
                                "photos/2009/06/y.nef D3->D700\n"
                                "photos/2009/raw/z.nef D3->D700\n"
                                "photos/2009.06/w.nef D3->D700\n"
                                "photos/2010/raw/r.nef D3->D700\n"
                                "photos/2010/raw/deep/d.nef D3->D700\n"},
                      OrderCase{"AnyDepthFromTheCurrentDirectory", "**/raw/*.nef",
                                "photos/2009/raw/z.nef D3->D700\n"
                                "photos/2010/raw/r.nef D3->D700\n"},
                      OrderCase{"QuestionMarks", "photos/20?\?/*.nef",
                                "photos/2009/x.nef D3->D700\n"},
                      OrderCase{"StarAndDot", "*/2009.*/*.nef", "photos/2009.06/w.nef D3->D700\n"},
                      OrderCase{"StarThenAnyDepth", "photos/*/raw/**/*.NEF",
                                "photos/2009/raw/z.nef D3->D700\n"
                                "photos/2010/raw/r.nef D3->D700\n"
                                "photos/2010/raw/deep/d.nef D3->D700\n"}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

// A folder that links to its parent: "**" does not follow it, so the walk
// ends and gives each file once; a folder wildcard follows it as far as the
// pattern reaches.
TEST_F(WalkTest, ALinkLoopEnds) {
  WriteD3("photos/top.nef");
  WriteD3("photos/a/x.nef");
  Link("photos/a/up", "..");
  Link("photos/b", "a");
  Link("photos/self", ".");
  RunResult result = Run({"photos/**/*.nef", "D700"});
  EXPECT_EQ(0, result.exit_status);
  EXPECT_EQ("photos/top.nef D3->D700\nphotos/a/x.nef D3->D700\n", result.out);
  EXPECT_EQ("", result.err);

  // One file under several names is changed under each, one after another.
  result = Run({"photos/*/*.nef", "D3"});
  EXPECT_EQ(0, result.exit_status);
  EXPECT_EQ(
      "photos/a/x.nef D700->D3\n"
      "photos/b/x.nef Already D3\n"
      "photos/self/top.nef D700->D3\n",
      result.out);

  result = Run({"photos/*/*/**/*.nef", "D3"});
  EXPECT_EQ(0, result.exit_status);
  EXPECT_EQ(
      "photos/a/up/top.nef Already D3\n"
      "photos/a/up/a/x.nef Already D3\n"
      "photos/b/up/top.nef Already D3\n"
      "photos/b/up/a/x.nef Already D3\n"
      "photos/self/a/x.nef Already D3\n"
      "photos/self/b/x.nef Already D3\n"
      "photos/self/self/top.nef Already D3\n"
      "photos/self/self/a/x.nef Already D3\n",
      result.out);
  EXPECT_EQ("", result.err);
}

// Names are bytes; Polish, Japanese and an emoji outside the Basic
// Multilingual Plane, in folders and files at depth.
TEST_F(WalkTest, NamesInSeveralScriptsAtDepth) {
  const std::string polish = u8"zdjęcia/żółw.nef";
  const std::string japanese = u8"zdjęcia/写真/二〇〇九/写真.nef";
  const std::string emoji = u8"zdjęcia/写真/\U0001F4F7/\U0001F985 kestrel.NEF";
  for (const std::string& name : {polish, japanese, emoji}) WriteD3(name);
  RunResult result = Run({u8"zdjęcia/**/*.nef"});
  EXPECT_EQ(0, result.exit_status);
  EXPECT_EQ(polish + " D3->D700\n" + japanese + " D3->D700\n" + emoji + " D3->D700\n", result.out);
  result = Run({u8"*/写?\?\?/*/*.nef", "D3"});
  EXPECT_EQ(0, result.exit_status);
  EXPECT_EQ(japanese + " D700->D3\n" + emoji + " D700->D3\n", result.out);
}

// On POSIX a folder's name may hold '*' and '?' itself: reached through a
// wildcard, it is searched as the folder it is.
TEST_F(WalkTest, FolderNamesWithWildcardCharacters) {
  WriteD3("photos/what?/a.nef");
  WriteD3("photos/*/b.nef");
  const RunResult result = Run({"photos/*/*.nef"});
  EXPECT_EQ(0, result.exit_status);
  EXPECT_EQ("photos/*/b.nef D3->D700\nphotos/what?/a.nef D3->D700\n", result.out);
}

// A chain of folders whose path passes the system's limit (PATH_MAX, 4096
// bytes on Linux), made and taken away by descriptors: a folder that cannot
// be read even by root.
class TooLongChain {
 public:
  TooLongChain(const std::string& base, int levels) {
    int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; level < levels && fd >= 0; ++level) {
      const std::string name = std::to_string(level) + std::string(200, 'n');
      mkdirat(fd, name.c_str(), 0755);
      descriptors_.push_back(fd);
      names_.push_back(name);
      fd = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd >= 0) descriptors_.push_back(fd);
  }
  ~TooLongChain() {
    for (const auto& file : files_) unlinkat(descriptors_[file.first], file.second.c_str(), 0);
    for (size_t i = names_.size(); i-- > 0;) {
      unlinkat(descriptors_[i], names_[i].c_str(), AT_REMOVEDIR);
    }
    for (const int fd : descriptors_) close(fd);
  }
  TooLongChain(const TooLongChain&) = delete;
  TooLongChain& operator=(const TooLongChain&) = delete;

  bool made() const { return descriptors_.size() == names_.size() + 1; }
  // The path below base of the first folder that cannot be read when named
  // by a path of prefix_length bytes before it and a separator after it;
  // *depth gets its depth below base (1: in base).
  std::string FirstTooLong(size_t prefix_length, size_t* depth = nullptr) const {
    std::string path;
    for (size_t i = 0; i < names_.size(); ++i) {
      path += (path.empty() ? "" : "/") + names_[i];
      if (depth != nullptr) *depth = i + 1;
      if (prefix_length + path.size() + 1 >= 4096) return path;
    }
    return "";
  }

  // Writes a file into the chain's folder at the depth (0: base), by
  // descriptor, as its path may be too long to name.
  bool WriteInto(size_t depth, const std::string& name, const std::vector<uint8_t>& bytes) {
    const int fd = openat(descriptors_[depth], name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    files_.emplace_back(depth, name);
    const bool written =
        write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    return close(fd) == 0 && written;
  }

 private:
  std::vector<int> descriptors_;
  std::vector<std::string> names_;
  std::vector<std::pair<size_t, std::string>> files_;
};

TEST_F(WalkTest, AFolderThatCannotBeReadIsNamedAndTheRestWalked) {
  WriteD3("deep/a.nef");
  WriteD3("deep/zz/z.nef");
  const TooLongChain chain(dir_.Join("deep"), 24);
  ASSERT_TRUE(chain.made());
  // Relative to the run's directory, as the walk names it.
  const std::string too_long = "deep/" + chain.FirstTooLong(5);
  ASSERT_NE("deep/", too_long);

  const RunResult result = Run({"deep/**/*.nef", "D700"});
  EXPECT_EQ(1, result.exit_status);
  EXPECT_EQ("deep/a.nef D3->D700\ndeep/zz/z.nef D3->D700\n", result.out);
  EXPECT_EQ("kestrino: cannot list folder '" + too_long + "': File name too long\n", result.err);
}

// Both streams into one file: a folder's line stands among the reports where
// one job puts it, however many files are in flight and folders read ahead.
// The folder that cannot be read comes right after many files in its
// parent, so that the walk meets it while they are still in flight.
TEST_F(WalkTest, FolderLineStandsInMatchOrderWithManyJobs) {
  for (int i = 0; i < 10; ++i) WriteD3("deep/" + std::to_string(100 + i) + ".nef");
  for (int i = 0; i < 10; ++i) WriteD3("deep/zz/" + std::to_string(100 + i) + ".nef");
  TooLongChain chain(dir_.Join("deep"), 24);
  ASSERT_TRUE(chain.made());
  size_t depth = 0;
  ASSERT_NE("", chain.FirstTooLong(5, &depth));
  const std::vector<uint8_t> d3 = test::CameraLikeNef(ByteOrder::kBig, "NIKON D3");
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(chain.WriteInto(depth - 1, std::to_string(100 + i) + ".nef", d3));
  }

  std::string combined[2];
  const char* jobs[2] = {"1", "8"};
  for (int run = 0; run < 2; ++run) {
    // An unknown mode word: every file is reported and none written, so
    // that both runs see the same files; the usage line comes first, and
    // the exit status is the usage failure's.
    const RunResult result =
        test::RunProgram("/bin/sh",
                         {"-c", "exec \"$0\" --jobs \"$1\" 'deep/**/*.nef' show 2>&1",
                          test::ProgramUnderTest(), jobs[run]},
                         dir_.path());
    EXPECT_EQ(255, result.exit_status);
    combined[run] = result.out;
  }
  // The lines are long: where the folder's line stands says what differs.
  long lines_before[2];
  for (int run = 0; run < 2; ++run) {
    const size_t line = combined[run].find("kestrino: cannot list folder");
    ASSERT_NE(std::string::npos, line);
    lines_before[run] = std::count(combined[run].begin(), combined[run].begin() + line, '\n');
  }
  // After the usage line, the 10 files in deep and the 40 in the chain,
  // before the 10 in deep/zz.
  EXPECT_EQ(51, lines_before[0]);
  EXPECT_EQ(51, lines_before[1]);
  EXPECT_TRUE(combined[0] == combined[1]);
}

}  // namespace
}  // namespace kestrino
