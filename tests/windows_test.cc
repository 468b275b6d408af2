// What only the Windows build has to show: the share modes between the
// reading stream and the patch writer, the read-only attribute, the creation
// time, the directory search's separators and prefixes, names outside any
// ANSI code page, paths beyond 260 characters, the embedded manifest, and a
// redirected standard error left empty. Run on the real Windows calls, in
// temporary directories, partly through the built program.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "driver/kestrino_main.h"
#include "driver/start_help.h"
#include "platform/directory_api.h"
#include "platform/interrupt_api.h"
#include "platform/interrupt_win32.h"
#include "platform/patch_api.h"
#include "platform/platform.h"
#include "platform/terminal_api.h"
#include "platform/wide_path_win32.h"
#include "support/after_write_patch_api.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/tiff_builder.h"
#include "swap/patch_file_bytes.h"
#include "tiff/byte_stream.h"

namespace kestrino {
namespace {

using test::ByteOrder;
using test::NativeLines;
using test::NativePath;
using test::ReadFileBytes;
using test::RunResult;
using test::TempDir;

const uint8_t kToD700[3] = {'7', '0', '0'};
const std::string kD3(std::string("NIKON D3\0\0", 10));
const std::string kD700("NIKON D700");

// The 10 bytes of the model string in a file's bytes.
std::string ModelIn(const std::vector<uint8_t>& bytes, uint32_t model_at) {
  if (bytes.size() < model_at + 10) return "";
  return std::string(bytes.begin() + model_at, bytes.begin() + model_at + 10);
}

// The built program's path for the Windows calls: under Wine the build hands
// over a host path, "/a/b", which Windows reaches as "Z:\a\b".
std::wstring ProgramForCalls() {
  std::string path = test::ProgramUnderTest();
  if (path.size() > 1 && path[0] == '/' && path[1] != '/') path = "Z:" + path;
  return WideFromUtf8(NativePath(path));
}

// The lines of a run's output, sorted: the search's own order is not fixed.
std::vector<std::string> SortedLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line + "\n");
  std::sort(lines.begin(), lines.end());
  return lines;
}

// What stands in the patch writer's way.
enum class Obstacle { kNone, kReadingStream, kReadOnlyAttribute, kDirectory };

struct PatchCase {
  const char* name;
  Obstacle obstacle;
};

class PatchObstacleTest : public ::testing::TestWithParam<PatchCase> {};

TEST_P(PatchObstacleTest, OnlyAFreeWritableFileIsPatched) {
  const PatchCase& c = GetParam();
  TempDir dir;
  uint32_t model_at = 0;
  std::string path;
  if (c.obstacle == Obstacle::kDirectory) {
    path = dir.MakeDirectory("folder.nef");
  } else {
    path = dir.Write("cam.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3", 0, &model_at));
  }
  if (c.obstacle == Obstacle::kReadOnlyAttribute) test::MakeReadOnly(path);
  const std::vector<uint8_t> before = ReadFileBytes(path);

  FileStream stream;
  if (c.obstacle == Obstacle::kReadingStream) {
    ASSERT_EQ(0, stream.open(path.c_str()));
  }
  const bool patched = PatchFileBytes(path.c_str(), model_at + 7, kToD700, 3);
  stream.reset();

  const bool free = c.obstacle == Obstacle::kNone;
  EXPECT_EQ(free, patched);
  std::vector<uint8_t> expected = before;
  if (free) std::copy(kToD700, kToD700 + 3, expected.begin() + model_at + 7);
  EXPECT_EQ(expected, ReadFileBytes(path));
  EXPECT_EQ(c.obstacle == Obstacle::kDirectory,
            (GetFileAttributesA(NativePath(path).c_str()) & FILE_ATTRIBUTE_DIRECTORY) != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PatchObstacleTest,
    ::testing::Values(PatchCase{"NothingInTheWay", Obstacle::kNone},
                      PatchCase{"HeldByTheReadingStream", Obstacle::kReadingStream},
                      PatchCase{"ReadOnlyAttribute", Obstacle::kReadOnlyAttribute},
                      PatchCase{"Directory", Obstacle::kDirectory}),
    [](const ::testing::TestParamInfo<PatchCase>& info) { return info.param.name; });

// The writer reads as well as writes, and still shares the file with readers
// only: others may read it meanwhile, nobody may write it, and the reading
// stream, which itself shuts writers out, cannot open it.
TEST(PatchShareTest, WriterLetsReadersInAndKeepsWritersOut) {
  TempDir dir;
  const std::string path = dir.Write("cam.nef", {'0', '1', '2', '3'});
  const std::string native = NativePath(path);
  std::unique_ptr<PatchTarget> target = PatchApi::Default()->Open(path.c_str());
  ASSERT_NE(nullptr, target);
  uint8_t buffer[2] = {};
  EXPECT_EQ(2u, target->ReadAt(1, buffer, 2));

  const DWORD any_share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE reader = CreateFileA(native.c_str(), GENERIC_READ, any_share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(INVALID_HANDLE_VALUE, reader);
  if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
  const HANDLE writer = CreateFileA(native.c_str(), GENERIC_WRITE, any_share, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(INVALID_HANDLE_VALUE, writer);
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  FileStream stream;
  EXPECT_NE(0, stream.open(path.c_str()));
  EXPECT_TRUE(target->Close());
}

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(test::ProgramUnderTest().empty()) << "KESTRINO_PROGRAM is not set";
  }

  std::string WriteCamera(const std::string& name, const std::string& model) {
    const std::string path = dir_.Write(name, test::CameraLikeNef(ByteOrder::kLittle, model));
    test::SetPastFileTimes(path);
    return path;
  }

  RunResult Run(const std::vector<std::string>& args, const std::string& directory) {
    RunResult result = test::RunProgram(test::ProgramUnderTest(), args, directory);
    EXPECT_EQ("", result.err);
    return result;
  }

  TempDir dir_;
};

TEST_F(ProgramTest, SwapKeepsCreationAccessAndWriteTimes) {
  const std::string path = WriteCamera("cam.nef", "NIKON D3");
  // A read first: under Wine the host file system may move the access time
  // on the first read after the times were set; the swap must not move any.
  ReadFileBytes(path);
  const test::FileTimes before = test::GetFileTimes(path);
  ASSERT_NE(0, before.creation);
  EXPECT_EQ(NativeLines("cam.nef D3->D700\n"), Run({"cam.nef"}, dir_.path()).out);
  const test::FileTimes after = test::GetFileTimes(path);
  EXPECT_EQ(before.creation, after.creation);
  EXPECT_EQ(before.access, after.access);
  EXPECT_EQ(before.modification, after.modification);
}

// Many files side by side on the native calls: the report, the files and
// their times are those of one file after another, also for a file held by
// another program, one that is not a NEF, a second name of a file (a hard
// link), and lines left open.
TEST_F(ProgramTest, ManyJobsReportAndChangeAsOneAtATime) {
  std::vector<std::string> paths;
  for (int i = 0; i < 24; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "p%02d.nef", i);
    const char* model = i % 5 == 0 ? "NIKON D4" : (i % 2 == 0 ? "NIKON D3" : "NIKON D700");
    paths.push_back(WriteCamera(name, model));
  }
  dir_.Write("q.nef", {'n', 'o', 't', ' ', 'T', 'I', 'F', 'F'});
  ASSERT_TRUE(CreateHardLinkW(WideFromUtf8(NativePath(dir_.Join("p99.nef"))).c_str(),
                              WideFromUtf8(NativePath(paths[1])).c_str(), nullptr));
  test::ReaderHold held(paths[3]);
  ASSERT_TRUE(held.held());
  std::vector<test::FileTimes> times;
  for (const std::string& path : paths) times.push_back(test::GetFileTimes(path));

  const RunResult alone = Run({"--jobs", "1", "*.nef"}, dir_.path());
  std::vector<std::vector<uint8_t>> after_alone;
  for (const std::string& path : paths) after_alone.push_back(ReadFileBytes(path));
  Run({"--jobs", "1", "*.nef"}, dir_.path());  // toggles everything back
  const RunResult side_by_side = Run({"--jobs", "8", "*.nef"}, dir_.path());
  EXPECT_EQ(alone.exit_status, side_by_side.exit_status);
  EXPECT_EQ(alone.out, side_by_side.out);
  // Reading the files back may move their access times under Wine: the
  // times that writing would move are compared.
  for (size_t i = 0; i < paths.size(); ++i) {
    const test::FileTimes now = test::GetFileTimes(paths[i]);
    EXPECT_EQ(times[i].modification, now.modification) << paths[i];
    EXPECT_EQ(times[i].creation, now.creation) << paths[i];
    EXPECT_EQ(after_alone[i], ReadFileBytes(paths[i])) << paths[i];
  }
  // The held file's line stays open (the search's order is the file
  // system's here); of the two names of one file, the later sees what the
  // earlier made of it, so they change it in opposite directions.
  EXPECT_NE(std::string::npos, alone.out.find("p03.nef "));
  EXPECT_EQ(std::string::npos, alone.out.find("p03.nef D"));
  const bool first_is_earlier = alone.out.find("p01.nef") < alone.out.find("p99.nef");
  EXPECT_NE(std::string::npos,
            alone.out.find(first_is_earlier ? "p01.nef D700->D3" : "p99.nef D700->D3"));
  EXPECT_NE(std::string::npos,
            alone.out.find(first_is_earlier ? "p99.nef D3->D700" : "p01.nef D3->D700"));
}

// Three and four names of one file (hard links) among other files, side by
// side: each name sees what the one before made of the file, as one at a
// time, however the names' reads and writes fall against each other.
TEST_F(ProgramTest, ThreeAndFourNamesOfOneFileAsOneAtATime) {
  for (const int names : {3, 4}) {
    SCOPED_TRACE(names);
    TempDir dir;
    std::vector<std::string> paths;
    for (int i = 0; i < 12; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "n%d_%02d.nef", names, i);
      paths.push_back(dir.Write(name, test::CameraLikeNef(test::ByteOrder::kLittle,
                                                          i % 2 == 0 ? "NIKON D3" : "NIKON D700")));
    }
    for (int i = 1; i < names; ++i) {
      const std::string link =
          dir.Join("n" + std::to_string(names) + "_" + std::to_string(i * 3) + "x.nef");
      ASSERT_TRUE(CreateHardLinkW(WideFromUtf8(NativePath(link)).c_str(),
                                  WideFromUtf8(NativePath(paths[0])).c_str(), nullptr));
    }
    const RunResult alone = Run({"--jobs", "1", "*.nef"}, dir.path());
    std::vector<std::vector<uint8_t>> after_alone;
    for (const std::string& path : paths) after_alone.push_back(ReadFileBytes(path));
    for (int round = 0; round < 3; ++round) {
      Run({"--jobs", "1", "*.nef"}, dir.path());  // toggles everything back
      const RunResult side_by_side = Run({"--jobs", "8", "*.nef"}, dir.path());
      EXPECT_EQ(alone.exit_status, side_by_side.exit_status) << round;
      EXPECT_EQ(alone.out, side_by_side.out) << round;
      for (size_t i = 0; i < paths.size(); ++i) {
        EXPECT_EQ(after_alone[i], ReadFileBytes(paths[i])) << paths[i] << ", round " << round;
      }
    }
  }
}

// The program's standard output and standard error, each into a file of its
// own, as "kestrino.exe ... >out.txt 2>err.txt" leaves them: neither leads
// to a console, whether or not the process has one.
struct RunIntoFiles {
  int exit_code = -1000;
  std::string out;
  std::string err;
};

// A run still going after this long has hung, and fails.
constexpr DWORD kRunLimitMs = 300000;

RunIntoFiles RunWithStreamsInFiles(const std::vector<std::string>& args,
                                   const std::string& directory, const TempDir& streams) {
  RunIntoFiles run;
  SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
  const std::string paths[2] = {streams.Join("out.txt"), streams.Join("err.txt")};
  HANDLE files[2];
  for (int i = 0; i < 2; ++i) {
    files[i] =
        CreateFileW(WideFromUtf8(NativePath(paths[i])).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                    &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (files[i] == INVALID_HANDLE_VALUE) {
      ADD_FAILURE() << "cannot create " << paths[i];
      return run;
    }
  }
  const HANDLE no_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = no_input;
  startup.hStdOutput = files[0];
  startup.hStdError = files[1];
  // The arguments here hold no blanks or quotes.
  std::wstring command_line = L"\"" + ProgramForCalls() + L"\"";
  for (const std::string& arg : args) command_line += L" " + WideFromUtf8(arg);
  const std::wstring native_directory = WideFromUtf8(NativePath(directory));
  PROCESS_INFORMATION process = {};
  const BOOL started =
      CreateProcessW(ProgramForCalls().c_str(), &command_line[0], nullptr, nullptr, TRUE, 0,
                     nullptr, native_directory.c_str(), &startup, &process);
  CloseHandle(files[0]);
  CloseHandle(files[1]);
  if (no_input != INVALID_HANDLE_VALUE) CloseHandle(no_input);
  if (!started) {
    ADD_FAILURE() << "CreateProcessW failed";
    return run;
  }
  if (WaitForSingleObject(process.hProcess, kRunLimitMs) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the program ran beyond " << kRunLimitMs << " ms; ended";
    TerminateProcess(process.hProcess, 1);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  run.exit_code = static_cast<int>(code);
  const std::vector<uint8_t> out = ReadFileBytes(paths[0]);
  const std::vector<uint8_t> err = ReadFileBytes(paths[1]);
  run.out.assign(out.begin(), out.end());
  run.err.assign(err.begin(), err.end());
  return run;
}

// Standard error redirected to a file gets nothing, over a pattern and for
// one file, whatever the run's outcome; the report in the other file is the
// one that every run gives.
TEST_F(ProgramTest, RedirectedStandardErrorStaysEmpty) {
  WriteCamera("photos/a.nef", "NIKON D3");
  WriteCamera("photos/b.nef", "NIKON D700");
  dir_.Write("photos/d.nef", {'h', 'i'});
  TempDir streams;
  const std::string usage = "Kestrino filename [D3 | D700]\n";
  struct Case {
    std::vector<std::string> args;
    int entry_result;
    std::vector<std::string> lines;  // sorted: the search's own order is not fixed
  };
  const Case cases[] = {
      {{"photos\\*.nef", "D700"},
       0,
       {"photos\\a.nef D3->D700\n", "photos\\b.nef Already D700\n",
        "photos\\d.nef Model not found.\n"}},
      {{"photos\\*.nef", "show"},
       -1,
       {usage, "photos\\a.nef Already D700\n", "photos\\b.nef Already D700\n",
        "photos\\d.nef Model not found.\n"}},
      {{"photos\\a.nef", "D3"}, 0, {"photos\\a.nef D700->D3\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const RunIntoFiles run = RunWithStreamsInFiles(c.args, dir_.path(), streams);
    EXPECT_EQ(test::ExitStatusOf(c.entry_result), run.exit_code);
    EXPECT_EQ("", run.err);
    std::vector<std::string> expected;
    for (const std::string& line : c.lines) expected.push_back(NativeLines(line));
    EXPECT_EQ(expected, SortedLines(run.out));
  }
}

// Files dropped on the program, several at once, as Explorer hands them on:
// the usage line, the hint, and no wait where input and output are
// redirected (the run ends by itself, and no prompt joins the output).
TEST_F(ProgramTest, RedirectedRunNeverWaitsForEnter) {
  EXPECT_FALSE(WaitsBeforeClosing(TerminalApi::Default()->Console()));
  const std::string a = WriteCamera("photos/a.nef", "NIKON D3");
  const std::string b = WriteCamera("photos/b.nef", "NIKON D3");
  const RunResult result = test::RunProgram(test::ProgramUnderTest(), {a, b}, dir_.path());
  EXPECT_EQ(test::ExitStatusOf(-1), result.exit_status);
  EXPECT_EQ(NativeLines("Kestrino filename [D3 | D700]\n" + a + " Already D3\n"), result.out);
  EXPECT_NE(std::string::npos, result.err.find("the shell expanded a pattern")) << result.err;
  EXPECT_EQ(std::string::npos, result.out.find("Press Enter")) << result.out;
}

struct PatternCase {
  const char* name;
  const char* run_in;  // below the temporary directory; "" for itself
  std::string pattern;
  // In front of each match's name; "*" stands for the current directory.
  std::string prefix;
};

class PatternTest : public ProgramTest, public ::testing::WithParamInterface<PatternCase> {};

TEST_P(PatternTest, EachMatchIsNamedByTheDirectoryTheSearchLookedIn) {
  const PatternCase& c = GetParam();
  dir_.MakeDirectory("other");
  WriteCamera("photos/a.nef", "NIKON D3");
  WriteCamera("photos/b.NEF", "NIKON D700");
  WriteCamera("photos/c.tif", "NIKON D3");
  // Decoys of the same names where a wrong prefix would lead.
  WriteCamera("a.nef", "NIKON D700");
  WriteCamera("other/a.nef", "NIKON D700");
  const std::string run_in = dir_.Join(c.run_in);
  std::string prefix = c.prefix;
  if (prefix == "*") prefix = NativePath(run_in) + "\\";
  if (prefix == "drive") prefix = run_in.substr(0, 2);
  std::string pattern = c.pattern;
  if (pattern.compare(0, 5, "drive") == 0) pattern = run_in.substr(0, 2) + pattern.substr(5);

  // Had the start-up code expanded the "*" itself, the program would see
  // two file names and print its usage line.
  const RunResult result = Run({pattern, "D700"}, run_in);
  EXPECT_EQ(0, result.exit_status);
  EXPECT_EQ(SortedLines(NativeLines(prefix + "a.nef D3->D700\n" + prefix + "b.NEF Already D700\n")),
            SortedLines(result.out));
}

INSTANTIATE_TEST_SUITE_P(
    Table, PatternTest,
    ::testing::Values(PatternCase{"Backslashes", "", "photos\\*.nef", "photos\\"},
                      PatternCase{"ForwardSlashes", "", "photos/*.nef", "photos/"},
                      PatternCase{"MixedSeparators", "other", "..\\other/../photos/?.nef",
                                  "..\\other/../photos/"},
                      PatternCase{"NoDirectory", "photos", "*.nef", "*"},
                      PatternCase{"DriveAndColon", "photos", "drive*.nef", "drive"}),
    [](const ::testing::TestParamInfo<PatternCase>& info) { return info.param.name; });

// Names in UTF-8 all the way: through the command line, the reading and
// writing calls, the directory search (the pattern's directory part and the
// current directory included) and the report, whose bytes are the name's
// UTF-8 when output goes to a pipe. Each case's letters lie outside the
// others' ANSI code pages; the emoji lies outside the Basic Multilingual
// Plane, in a surrogate pair.
struct NameCase {
  const char* name;
  std::string folder;
  std::string file;
};

class NameTest : public ProgramTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(NameTest, ChangedByNameAndThroughPatternsAndReportedAsTyped) {
  const NameCase& c = GetParam();
  uint32_t model_at = 0;
  const std::string path = dir_.Write(
      c.folder + "/" + c.file, test::CameraLikeNef(ByteOrder::kLittle, "NIKON D3", 0, &model_at));
  const std::string relative = c.folder + "\\" + c.file;

  RunResult result = Run({relative}, dir_.path());
  EXPECT_EQ(0, result.exit_status);
  EXPECT_EQ(NativeLines(relative + " D3->D700\n"), result.out);
  EXPECT_EQ(kD700, ModelIn(ReadFileBytes(path), model_at));

  result = Run({c.folder + "\\*.nef"}, dir_.path());
  EXPECT_EQ(0, result.exit_status);
  EXPECT_EQ(NativeLines(relative + " D700->D3\n"), result.out);
  EXPECT_EQ(kD3, ModelIn(ReadFileBytes(path), model_at));

  const std::string folder = dir_.Join(c.folder);
  result = Run({"*.nef", "D700"}, folder);
  EXPECT_EQ(0, result.exit_status);
  EXPECT_EQ(NativeLines(NativePath(folder) + "\\" + c.file + " D3->D700\n"), result.out);
  EXPECT_EQ(kD700, ModelIn(ReadFileBytes(path), model_at));
}

INSTANTIATE_TEST_SUITE_P(
    Table, NameTest,
    ::testing::Values(NameCase{"WesternEuropean", u8"Müller", u8"Müller café.nef"},
                      NameCase{"Polish", u8"zdjęcia", u8"żółw.nef"},
                      NameCase{"Japanese", u8"写真", u8"写真.nef"},
                      NameCase{"EmojiOutsideTheBmp", u8"\U0001F4F7", u8"\U0001F985 kestrel.NEF"}),
    [](const ::testing::TestParamInfo<NameCase>& info) { return info.param.name; });

// A file below folders nested so deep that its path passes 260 characters,
// whether written relative to the current directory or absolute. The test
// builds and removes the folders with the "\\?\" form itself.
class LongTree {
 public:
  explicit LongTree(const std::string& root) {
    for (const std::string& folder : {std::string("first-") + std::string(90, 'a'),
                                      std::string("second-") + std::string(90, 'b'),
                                      std::string(u8"ścieżka-長いパス-") + std::string(80, 'c')}) {
      relative_ += (relative_.empty() ? "" : "\\") + folder;
      folders_.push_back(Long(root + "\\" + relative_));
      CreateDirectoryW(folders_.back().c_str(), nullptr);
    }
    absolute_ = root + "\\" + relative_;
  }
  ~LongTree() {
    DeleteFileW(Long(absolute_ + "\\cam.nef").c_str());
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) RemoveDirectoryW(it->c_str());
  }
  LongTree(const LongTree&) = delete;
  LongTree& operator=(const LongTree&) = delete;

  const std::string& relative() const { return relative_; }
  const std::string& absolute() const { return absolute_; }

  bool WriteFile(const std::vector<uint8_t>& bytes) const {
    const HANDLE file = CreateFileW(Long(absolute_ + "\\cam.nef").c_str(), GENERIC_WRITE, 0,
                                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok =
        ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
  }

  std::vector<uint8_t> ReadFile() const {
    std::vector<uint8_t> bytes;
    const HANDLE file = CreateFileW(Long(absolute_ + "\\cam.nef").c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    uint8_t buffer[4096];
    DWORD n = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) {
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
    CloseHandle(file);
    return bytes;
  }

 private:
  static std::wstring Long(const std::string& absolute) {
    return L"\\\\?\\" + WideFromUtf8(absolute);
  }

  std::string relative_;
  std::string absolute_;
  std::vector<std::wstring> folders_;
};

struct LongPathCase {
  const char* name;
  bool absolute;
  bool pattern;
  bool forward_slashes;
};

class LongPathTest : public ProgramTest, public ::testing::WithParamInterface<LongPathCase> {};

TEST_P(LongPathTest, FileBeyond260CharactersIsChanged) {
  const LongPathCase& c = GetParam();
  const LongTree tree(NativePath(dir_.path()));
  uint32_t model_at = 0;
  ASSERT_TRUE(tree.WriteFile(test::CameraLikeNef(ByteOrder::kBig, "NIKON D3", 0, &model_at)));
  std::string folder = c.absolute ? tree.absolute() : tree.relative();
  if (c.forward_slashes) std::replace(folder.begin(), folder.end(), '\\', '/');
  const std::string file = folder + (c.forward_slashes ? "/" : "\\") + "cam.nef";
  ASSERT_GT(file.size(), 260u);

  const RunResult result =
      Run({c.pattern ? folder + (c.forward_slashes ? "/" : "\\") + "*.nef" : file}, dir_.path());
  EXPECT_EQ(0, result.exit_status);
  EXPECT_EQ(NativeLines(file + " D3->D700\n"), result.out);
  EXPECT_EQ(kD700, ModelIn(tree.ReadFile(), model_at));
}

INSTANTIATE_TEST_SUITE_P(
    Table, LongPathTest,
    ::testing::Values(LongPathCase{"AbsoluteByName", true, false, false},
                      LongPathCase{"RelativeByName", false, false, false},
                      LongPathCase{"AbsolutePattern", true, true, false},
                      LongPathCase{"RelativePattern", false, true, false},
                      LongPathCase{"RelativeWithForwardSlashes", false, true, true}),
    [](const ::testing::TestParamInfo<LongPathCase>& info) { return info.param.name; });

// True when the report's paths come as a walk gives them, whatever order the
// search has within one folder: each folder's own files before anything
// below it, and everything below a folder together.
bool InWalkOrder(const std::string& out) {
  std::vector<std::string> folders;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const std::string path = line.substr(0, line.find(' '));
    folders.push_back(path.substr(0, path.find_last_of("\\/") + 1));
  }
  auto below = [](const std::string& folder, const std::string& above) {
    return folder.compare(0, above.size(), above) == 0;
  };
  for (size_t i = 0; i < folders.size(); ++i) {
    for (size_t j = i + 1; j < folders.size(); ++j) {
      // A folder's own file after a file below it.
      if (folders[i] != folders[j] && below(folders[i], folders[j])) return false;
      for (size_t k = j + 1; k < folders.size(); ++k) {
        for (size_t end = folders[i].find_first_of("\\/"); end != std::string::npos;
             end = folders[i].find_first_of("\\/", end + 1)) {
          const std::string above = folders[i].substr(0, end + 1);
          if (below(folders[k], above) && !below(folders[j], above)) return false;
        }
      }
    }
  }
  return true;
}

struct WalkCase {
  const char* name;
  std::string pattern;             // "drive" stands for the temporary directory's drive
  std::vector<std::string> paths;  // in any order; "drive" as above
};

class WalkTest : public ProgramTest, public ::testing::WithParamInterface<WalkCase> {};

// Folder wildcards and "**" on the native search: every path as typed, with
// the separators typed, in the walk's order.
TEST_P(WalkTest, FindsTheFilesAndNamesThemAsTyped) {
  const WalkCase& c = GetParam();
  for (const char* name : {"photos/top.nef", "photos/2009/a.nef", "photos/2009/raw/b.nef",
                           "photos/2010/c.NEF", "photos/2009.06/d.nef", "photos/2009/x.tif"}) {
    WriteCamera(name, "NIKON D3");
  }
  dir_.Write("photos/x.dir", {1});
  const std::string drive = dir_.path().substr(0, 2);
  std::string pattern = c.pattern;
  if (pattern.compare(0, 5, "drive") == 0) pattern = drive + pattern.substr(5);
  const RunResult result = Run({pattern, "D700"}, dir_.path());
  EXPECT_EQ(0, result.exit_status);
  std::string expected;
  for (std::string path : c.paths) {
    if (path.compare(0, 5, "drive") == 0) path = drive + path.substr(5);
    expected += path + " D3->D700\n";
  }
  EXPECT_EQ(SortedLines(NativeLines(expected)), SortedLines(result.out));
  EXPECT_TRUE(InWalkOrder(result.out)) << result.out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WalkTest,
    ::testing::Values(
        WalkCase{"AnyDepth",
                 "photos\\**\\*.nef",
                 {"photos\\top.nef", "photos\\2009\\a.nef", "photos\\2009\\raw\\b.nef",
                  "photos\\2009.06\\d.nef", "photos\\2010\\c.NEF"}},
        WalkCase{"SeparatorsAsTyped",
                 "photos/*\\*.nef",
                 {"photos/2009\\a.nef", "photos/2009.06\\d.nef", "photos/2010\\c.NEF"}},
        WalkCase{"QuestionMarks",
                 "photos\\20?\?\\*.nef",
                 {"photos\\2009\\a.nef", "photos\\2010\\c.NEF"}},
        WalkCase{"AnyDepthFirst", "**/RAW/*.nef", {"photos/2009/raw/b.nef"}},
        WalkCase{"DriveRelative", "drive*\\2009\\*.nef", {"drivephotos\\2009\\a.nef"}},
        WalkCase{"FileIsNoFolder", "photos\\x*\\*.nef", {}},
        WalkCase{"TypedFolderNotThere", "none\\*\\*.nef", {}}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

TEST_F(ProgramTest, AbsolutePatternWithAFolderWildcard) {
  WriteCamera("photos/2009/a.nef", "NIKON D3");
  const std::string root = NativePath(dir_.path());
  const RunResult result = Run({root + "\\ph*\\2009\\*.nef"}, dir_.path());
  EXPECT_EQ(0, result.exit_status);
  EXPECT_EQ(NativeLines(root + "\\photos\\2009\\a.nef D3->D700\n"), result.out);
}

// The search also matches 8.3 short names; a folder wildcard is matched
// against the long name alone, so a pattern that only a folder's short name
// fits finds nothing. Typed in full, the short name is a path like any other.
TEST_F(ProgramTest, FolderWildcardsNeverMatchShortNames) {
  WriteCamera("photos/LongFolderName2009/a.nef", "NIKON D3");
  const std::wstring folder = WideFromUtf8(NativePath(dir_.Join("photos/LongFolderName2009")));
  std::vector<wchar_t> buffer(32768);
  const DWORD length =
      GetShortPathNameW(folder.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  const std::wstring short_path(buffer.data(), length);
  const std::string short_name = Utf8FromWide(short_path.c_str() + short_path.rfind(L'\\') + 1,
                                              short_path.size() - short_path.rfind(L'\\') - 1);
  if (length == 0 || short_name == "LongFolderName2009") {
    GTEST_SKIP() << "this volume keeps no short names";
  }
  // Fits the short name only: its length is not the long name's.
  const std::string only_short = "?" + short_name.substr(1);
  RunResult result = Run({"photos\\" + only_short + "\\*.nef"}, dir_.path());
  EXPECT_EQ(0, result.exit_status);
  EXPECT_EQ("", result.out);

  result = Run({"photos\\Long*\\*.nef"}, dir_.path());
  EXPECT_EQ(NativeLines("photos\\LongFolderName2009\\a.nef D3->D700\n"), result.out);
  result = Run({"photos\\" + short_name + "\\*.nef"}, dir_.path());
  EXPECT_EQ(NativeLines("photos\\" + short_name + "\\a.nef D700->D3\n"), result.out);
}

// A directory symbolic link back to the folder above: "**" does not follow
// it, so the walk ends; a folder wildcard does.
TEST_F(ProgramTest, AnyDepthFollowsNoLinkAndAFolderWildcardDoes) {
  WriteCamera("photos/top.nef", "NIKON D3");
  WriteCamera("photos/a/x.nef", "NIKON D3");
  const std::wstring link = WideFromUtf8(NativePath(dir_.Join("photos/a/up")));
  const std::wstring target = WideFromUtf8(NativePath(dir_.Join("photos")));
  // 2: SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE, for Developer Mode.
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY | 2)) {
    GTEST_SKIP() << "no symbolic links here: error " << GetLastError();
  }
  // Wine's call reports success and makes nothing.
  const DWORD attributes = GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    GTEST_SKIP() << "the symbolic link was not made";
  }
  // The link goes before the temporary directory, which is removed whole.
  struct RemoveLink {
    const std::wstring& link;
    ~RemoveLink() { RemoveDirectoryW(link.c_str()); }
  } remove_link{link};

  RunResult result = Run({"photos\\**\\*.nef", "D3"}, dir_.path());
  EXPECT_EQ(0, result.exit_status);
  EXPECT_EQ(SortedLines(NativeLines("photos\\top.nef Already D3\nphotos\\a\\x.nef Already D3\n")),
            SortedLines(result.out));
  result = Run({"photos\\*\\*\\*.nef", "D3"}, dir_.path());
  EXPECT_EQ(0, result.exit_status);
  EXPECT_EQ(NativeLines("photos\\a\\up\\top.nef Already D3\n"), result.out);
}

// Makes folder a junction to target (an absolute path); false where the
// file system takes none.
bool MakeJunction(const std::wstring& folder, const std::wstring& target) {
  if (!CreateDirectoryW(folder.c_str(), nullptr)) return false;
  const HANDLE handle =
      CreateFileW(folder.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  // The mount point reparse buffer: tag, data length, reserved, then the
  // substitute name ("\??\" and the path) and the print name, each
  // with its terminator.
  const std::wstring substitute = L"\\??\\" + target;
  const size_t names = (substitute.size() + 1 + target.size() + 1) * sizeof(wchar_t);
  std::vector<uint8_t> buffer(8 + 8 + names);
  const auto put16 = [&buffer](size_t at, size_t value) {
    buffer[at] = static_cast<uint8_t>(value);
    buffer[at + 1] = static_cast<uint8_t>(value >> 8);
  };
  const uint32_t tag = IO_REPARSE_TAG_MOUNT_POINT;
  for (int i = 0; i < 4; ++i) buffer[i] = static_cast<uint8_t>(tag >> (8 * i));
  put16(4, 8 + names);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, target.size() * sizeof(wchar_t));
  std::memcpy(&buffer[16], substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(&buffer[16 + (substitute.size() + 1) * sizeof(wchar_t)], target.c_str(),
              (target.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  const BOOL made =
      DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                      static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  CloseHandle(handle);
  if (!made) RemoveDirectoryW(folder.c_str());
  return made != 0;
}

// A junction whose folder is gone leads nowhere, as a link to nothing does:
// the walk passes over it without a word, and the exit status stays 0.
TEST_F(ProgramTest, JunctionToAFolderThatIsGoneIsNoFailure) {
  WriteCamera("photos/a/x.nef", "NIKON D3");
  WriteCamera("photos/m/y.nef", "NIKON D3");
  dir_.MakeDirectory("target");
  const std::wstring junction = WideFromUtf8(NativePath(dir_.Join("photos/j")));
  const std::wstring target = WideFromUtf8(NativePath(dir_.Join("target")));
  if (!MakeJunction(junction, target)) {
    GTEST_SKIP() << "no junctions here: error " << GetLastError();
  }
  struct RemoveJunction {
    const std::wstring& junction;
    ~RemoveJunction() { RemoveDirectoryW(junction.c_str()); }
  } remove_junction{junction};
  ASSERT_TRUE(RemoveDirectoryW(target.c_str())) << GetLastError();

  for (const char* pattern : {"photos\\*\\*.nef", "photos\\**\\*.nef"}) {
    const RunResult result = Run({pattern, "D3"}, dir_.path());
    EXPECT_EQ(0, result.exit_status) << pattern;
    EXPECT_EQ(
        SortedLines(NativeLines("photos\\a\\x.nef Already D3\nphotos\\m\\y.nef Already D3\n")),
        SortedLines(result.out))
        << pattern;
  }
}

TEST_F(ProgramTest, NamesInSeveralScriptsAtDepthThroughAWalk) {
  const std::vector<std::string> names = {u8"zdjęcia\\żółw.nef",
                                          u8"zdjęcia\\写真\\二〇〇九\\写真.nef",
                                          u8"zdjęcia\\写真\\\U0001F4F7\\\U0001F985 kestrel.NEF"};
  std::string expected;
  for (const std::string& name : names) {
    std::string written = name;
    std::replace(written.begin(), written.end(), '\\', '/');
    WriteCamera(written, "NIKON D3");
    expected += name + " D3->D700\n";
  }
  const RunResult result = Run({u8"zdjęcia\\**\\*.nef"}, dir_.path());
  EXPECT_EQ(0, result.exit_status);
  EXPECT_EQ(SortedLines(NativeLines(expected)), SortedLines(result.out));
  EXPECT_TRUE(InWalkOrder(result.out)) << result.out;
}

// "**" into folders whose paths pass 260 characters.
TEST_F(ProgramTest, AnyDepthBeyond260Characters) {
  const LongTree tree(NativePath(dir_.path()));
  uint32_t model_at = 0;
  ASSERT_TRUE(tree.WriteFile(test::CameraLikeNef(ByteOrder::kBig, "NIKON D3", 0, &model_at)));
  const RunResult result = Run({"first-*\\**\\*.nef"}, dir_.path());
  EXPECT_EQ(0, result.exit_status);
  EXPECT_EQ(NativeLines(tree.relative() + "\\cam.nef D3->D700\n"), result.out);
  EXPECT_EQ(kD700, ModelIn(tree.ReadFile(), model_at));
}

// A run and its undo over names outside the ANSI code page and a path
// beyond 260 characters: the journal (itself named outside the code page)
// keeps every name exactly, and the undo gives every byte back.
TEST_F(ProgramTest, RunAndUndoOverNamesOutsideTheCodePageAndALongPath) {
  const LongTree tree(NativePath(dir_.path()));
  ASSERT_TRUE(tree.WriteFile(test::CameraLikeNef(ByteOrder::kBig, "NIKON D3")));
  const std::vector<std::string> names = {u8"zdjęcia/żółw.nef", u8"写真/\U0001F985 kestrel.NEF"};
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    paths.push_back(dir_.Write(name, test::CameraLikeNef(ByteOrder::kLittle, "NIKON D700")));
  }
  std::vector<std::vector<uint8_t>> before = {tree.ReadFile()};
  for (const std::string& path : paths) before.push_back(ReadFileBytes(path));
  auto now = [&] {
    std::vector<std::vector<uint8_t>> contents = {tree.ReadFile()};
    for (const std::string& path : paths) contents.push_back(ReadFileBytes(path));
    return contents;
  };
  const std::string first = NativePath(dir_.Join(u8"дневник-日誌-1.jsonl"));
  const std::string second = NativePath(dir_.Join(u8"дневник-日誌-2.jsonl"));
  RunResult result = Run({"--journal", first, tree.absolute() + "\\cam.nef"}, dir_.path());
  EXPECT_EQ(0, result.exit_status);
  result = Run({"--jobs", "4", "--journal", second, "*\\*.nef"}, dir_.path());
  EXPECT_EQ(0, result.exit_status);
  EXPECT_EQ(2, std::count(result.out.begin(), result.out.end(), '\n')) << result.out;
  const std::vector<std::vector<uint8_t>> changed = now();
  for (size_t i = 0; i < before.size(); ++i) EXPECT_NE(before[i], changed[i]) << i;

  result = Run({"--no-journal", "--undo", second}, dir_.path());
  EXPECT_EQ(0, result.exit_status);
  EXPECT_NE(std::string::npos, result.out.find(u8"żółw.nef D3->D700")) << result.out;
  EXPECT_NE(std::string::npos, result.out.find(u8"\U0001F985 kestrel.NEF D3->D700"));
  result = Run({"--no-journal", "--undo", first}, dir_.path());
  EXPECT_EQ(0, result.exit_status);
  EXPECT_NE(std::string::npos, result.out.find(tree.relative() + "\\cam.nef D700->D3"))
      << result.out;
  EXPECT_EQ(before, now());
}

// The manifest that makes the C runtime and anything still narrow agree on
// UTF-8 (activeCodePage) and lets paths pass 260 characters without the
// "\\?\" form where the system allows it (longPathAware): resource 1 of
// type RT_MANIFEST in the built program.
TEST(ManifestTest, ProgramEmbedsUtf8CodePageAndLongPathAwareness) {
  ASSERT_FALSE(test::ProgramUnderTest().empty()) << "KESTRINO_PROGRAM is not set";
  const HMODULE module =
      LoadLibraryExW(ProgramForCalls().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(nullptr, module);
  std::string manifest;
  // 1 is CREATEPROCESS_MANIFEST_RESOURCE_ID, 24 is RT_MANIFEST.
  const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  if (resource != nullptr) {
    const HGLOBAL loaded = LoadResource(module, resource);
    const char* bytes =
        loaded != nullptr ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    if (bytes != nullptr) manifest.assign(bytes, SizeofResource(module, resource));
  }
  FreeLibrary(module);
  EXPECT_NE(std::string::npos,
            manifest.find("<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/"
                          "WindowsSettings\">UTF-8</activeCodePage>"))
      << manifest;
  EXPECT_NE(std::string::npos,
            manifest.find("<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                          "WindowsSettings\">true</longPathAware>"))
      << manifest;
}

// Windows programs answer "/?" with their help; on Windows it asks for what
// --help gives, and only alone.
TEST(HelpSwitchTest, SlashQuestionMarkAloneAsksForHelp) {
  ASSERT_FALSE(test::ProgramUnderTest().empty()) << "KESTRINO_PROGRAM is not set";
  TempDir dir;
  const RunResult asked = test::RunProgram(test::ProgramUnderTest(), {"--help"}, dir.path());
  const std::string help = asked.out;
  EXPECT_EQ(0, help.find(test::NativeLines("Kestrino filename [D3 | D700]\n")));
  const RunResult alone = test::RunProgram(test::ProgramUnderTest(), {"/?"}, dir.path());
  EXPECT_EQ(0, alone.exit_status);
  EXPECT_EQ(help, alone.out);
  const RunResult with_mode = test::RunProgram(test::ProgramUnderTest(), {"/?", "D3"}, dir.path());
  EXPECT_EQ(test::ExitStatusOf(-1), with_mode.exit_status);
  EXPECT_EQ("", with_mode.out);
}

struct SplitCase {
  const char* pattern;
  size_t length;
};

TEST(DirectoryApiTest, DirectoryPartEndsAtTheLastSeparatorOrDriveColon) {
  const SplitCase cases[] = {
      {"*.nef", 0},           {"photos\\*.nef", 7},
      {"photos/*.nef", 7},    {"C:*.nef", 2},
      {"C:\\*.nef", 3},       {"a\\b/c*.nef", 4},
      {"a/b\\c*.nef", 4},     {"\\\\server\\s\\*.nef", 11},
      {"C:photos/x?.nef", 9},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(c.length, DirectoryApi::Default()->DirectoryPartLength(c.pattern)) << c.pattern;
  }
}

// What precedes the first folder a pattern may match: a drive, a share, a
// lone leading separator, or a "\\?\" form with its drive, share or volume.
TEST(DirectoryApiTest, RootEndsAfterTheDriveShareOrPrefix) {
  const SplitCase cases[] = {
      {"photos\\*\\x.nef", 0},
      {"\\photos\\*", 1},
      {"/photos/*", 1},
      {"C:", 2},
      {"C:*\\x.nef", 2},
      {"C:\\*\\x.nef", 3},
      {"c:/*/x.nef", 3},
      {"\\\\server\\share\\*\\x.nef", 15},
      {"//server/share/*/x.nef", 15},
      {"\\\\?\\C:\\*\\x.nef", 7},
      {"\\\\.\\C:\\*", 7},
      {"\\??\\C:\\*", 7},
      {"\\\\?\\UNC\\server\\share\\*", 21},
      {"\\\\?\\Volume{1234}\\*", 17},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(c.length, DirectoryApi::Default()->RootLength(c.pattern)) << c.pattern;
  }
  EXPECT_TRUE(DirectoryApi::Default()->IsSeparator('\\'));
  EXPECT_TRUE(DirectoryApi::Default()->IsSeparator('/'));
  EXPECT_FALSE(DirectoryApi::Default()->IsSeparator(':'));
}

TEST(DirectoryApiTest, CurrentDirectoryPrefixEndsInOneBackslash) {
  TempDir dir;
  const std::string nested = NativePath(dir.MakeDirectory("nested"));
  std::vector<char> saved(GetCurrentDirectoryA(0, nullptr));
  ASSERT_NE(0u, GetCurrentDirectoryA(static_cast<DWORD>(saved.size()), saved.data()));

  const std::string cases[][2] = {
      {nested, nested + "\\"},
      {nested.substr(0, 3), nested.substr(0, 3)},  // a drive's root keeps its one backslash
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(SetCurrentDirectoryA(c[0].c_str())) << c[0];
    std::string prefix;
    EXPECT_TRUE(DirectoryApi::Default()->CurrentDirectoryPrefix(&prefix));
    EXPECT_EQ(c[1], prefix);
  }
  SetCurrentDirectoryA(saved.data());
}

TEST(DirectoryApiTest, MatchesComeInTheSearchsOwnOrderWithDirectories) {
  TempDir dir;
  for (const char* name : {"m.nef", "B.NEF", "z.nef", "a.nef", "x.tif"}) dir.Write(name, {1});
  dir.MakeDirectory("k.nef");
  const std::string pattern = NativePath(dir.path()) + "\\*.nef";

  std::vector<std::string> native;
  WIN32_FIND_DATAA data;
  const HANDLE search = FindFirstFileA(pattern.c_str(), &data);
  ASSERT_NE(INVALID_HANDLE_VALUE, search);
  do {
    native.push_back(data.cFileName);
  } while (FindNextFileA(search, &data));
  FindClose(search);

  std::vector<std::string> found;
  std::unique_ptr<DirectorySearch> listing = DirectoryApi::Default()->Search(pattern);
  ASSERT_NE(nullptr, listing);
  for (std::string name; listing->Next(&name);) found.push_back(name);
  EXPECT_EQ(native, found);
  EXPECT_EQ(5u, found.size());
  EXPECT_EQ(nullptr, DirectoryApi::Default()->Search(NativePath(dir.path()) + "\\*.raw"));
}

// The real console control handler, installed and removed for real; only
// the end of the process is recorded instead of made.
class RecordingInterrupts final : public InterruptApi {
 public:
  void Catch(StopRequest* request) override { InterruptApi::Default()->Catch(request); }
  void Release() override { InterruptApi::Default()->Release(); }
  void EndAsRequested(int code) override { ended_with = code; }
  int ended_with = 0;
};

// The real writer; the first time it opens a file, an event is delivered
// first, as the console would while the run works on that file.
class EventAtFirstWrite final : public PatchApi {
 public:
  explicit EventAtFirstWrite(std::function<void()> deliver) : deliver_(std::move(deliver)) {}
  std::unique_ptr<PatchTarget> Open(const char* path, WriteRefusal* refusal) override {
    if (opens++ == 0) deliver_();
    return PatchApi::Default()->Open(path, refusal);
  }
  WriteRefusal WouldRefuse(const char* path) override {
    return PatchApi::Default()->WouldRefuse(path);
  }
  PatchTarget::TimesAfterClose ConfirmTimes(const char* path, const FileTimes& times,
                                            std::string* kept) override {
    return PatchApi::Default()->ConfirmTimes(path, times, kept);
  }
  int opens = 0;

 private:
  std::function<void()> deliver_;
};

TEST(ConsoleControlTest, OnlyACatchingRunTakesTheEvents) {
  EXPECT_FALSE(HandleConsoleControl(CTRL_C_EVENT));
  static StopRequest request;
  request = 0;
  InterruptApi::Default()->Catch(&request);
  EXPECT_FALSE(HandleConsoleControl(0x7F));  // unknown: the next handler's
  EXPECT_FALSE(StopRequestRecorded());
  EXPECT_TRUE(HandleConsoleControl(CTRL_BREAK_EVENT));
  EXPECT_TRUE(StopRequestRecorded());
  EXPECT_NE(0, request);
  InterruptApi::Default()->Release();
  EXPECT_FALSE(HandleConsoleControl(CTRL_C_EVENT));
}

struct ConsoleEventCase {
  const char* name;
  DWORD event;
  bool own_thread;  // delivered as the system does it for this event
};

class ConsoleStopTest : public ::testing::TestWithParam<ConsoleEventCase> {};

DWORD WINAPI DeliverOnThread(void* event) {
  HandleConsoleControl(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event)));
  return 0;
}

// The file in progress when the event comes is finished whole, its line
// printed and flushed; no further file is begun, and the run ends as the
// default handler would have ended it.
TEST_P(ConsoleStopTest, FileInProgressIsFinishedAndNoOtherBegun) {
  const ConsoleEventCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> paths;
  for (const char* name : {"a.nef", "b.nef", "c.nef"}) {
    paths.push_back(dir.Write(name, test::CameraLikeNef(ByteOrder::kLittle, "NIKON D3")));
    test::SetPastFileTimes(paths.back());
    ReadFileBytes(paths.back());  // see SwapKeepsCreationAccessAndWriteTimes
  }
  std::vector<test::FileTimes> times_before;
  for (const std::string& path : paths) times_before.push_back(test::GetFileTimes(path));
  const std::vector<uint8_t> untouched = ReadFileBytes(paths[0]);

  HANDLE thread = nullptr;
  EventAtFirstWrite patch([&c, &thread]() {
    if (!c.own_thread) {
      EXPECT_TRUE(HandleConsoleControl(c.event));
      return;
    }
    // The handler keeps this thread until the run has ended the process;
    // the run goes on once the request is recorded.
    thread = CreateThread(nullptr, 0, DeliverOnThread,
                          reinterpret_cast<void*>(static_cast<uintptr_t>(c.event)), 0, nullptr);
    ASSERT_NE(nullptr, thread);
    // Bounded by a guard of minutes, so that a handler that never records
    // fails instead of hanging, however slowly the machine runs it.
    const ULONGLONG guard = GetTickCount64() + 5 * 60 * 1000;
    while (!StopRequestRecorded() && GetTickCount64() < guard) Sleep(1);
    EXPECT_TRUE(StopRequestRecorded());
  });
  RecordingInterrupts interrupts;
  Platform platform = Platform::Default();
  platform.patch = &patch;
  platform.interrupts = &interrupts;
  std::string pattern = dir.path() + "/*.nef";
  char program[] = "kestrino";
  char* argv[] = {program, &pattern[0], nullptr};
  ::testing::internal::CaptureStdout();
  const int status = KestrinoMain(platform, 2, argv);
  const std::string out = ::testing::internal::GetCapturedStdout();
  if (thread != nullptr) {
    // In a real run the process has ended by now, and the waiting handler
    // with it.
    TerminateThread(thread, 0);
    CloseHandle(thread);
  }

  EXPECT_EQ(0, status);
  EXPECT_NE(0, interrupts.ended_with);
  EXPECT_EQ(1, patch.opens);
  int changed = 0;
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(times_before[i], test::GetFileTimes(paths[i]));
    if (ReadFileBytes(paths[i]) == untouched) continue;
    ++changed;
    // Captured as text: the line end reads back as "\n".
    EXPECT_EQ(paths[i] + " D3->D700\n", out);
  }
  EXPECT_EQ(1, changed);
}

INSTANTIATE_TEST_SUITE_P(Table, ConsoleStopTest,
                         ::testing::Values(ConsoleEventCase{"CtrlC", CTRL_C_EVENT, false},
                                           ConsoleEventCase{"CtrlBreak", CTRL_BREAK_EVENT, false},
                                           ConsoleEventCase{"CloseConsole", CTRL_CLOSE_EVENT, true},
                                           ConsoleEventCase{"Shutdown", CTRL_SHUTDOWN_EVENT, true}),
                         [](const ::testing::TestParamInfo<ConsoleEventCase>& info) {
                           return info.param.name;
                         });

// How the process ends: as the default handler ends it on Ctrl-C, both after
// the run stopped at a file boundary and when a second Ctrl-C forces it.
TEST(ConsoleStopDeathTest, EndsWithTheDefaultHandlersCode) {
  const int code = static_cast<int>(STATUS_CONTROL_C_EXIT);
  EXPECT_EXIT(InterruptApi::Default()->EndAsRequested(CTRL_C_EVENT + 1),
              ::testing::ExitedWithCode(code), "");
  EXPECT_EXIT(
      {
        static StopRequest request;
        InterruptApi::Default()->Catch(&request);
        HandleConsoleControl(CTRL_C_EVENT);
        HandleConsoleControl(CTRL_C_EVENT);
      },
      ::testing::ExitedWithCode(code), "");
}

// The real writer; right after its bytes went in, a second Ctrl-C comes on a
// thread of its own, as the console delivers it, while the run's thread goes
// on to put the times back.
void SecondCtrlCOnItsOwnThread() {
  const HANDLE thread =
      CreateThread(nullptr, 0, DeliverOnThread,
                   reinterpret_cast<void*>(static_cast<uintptr_t>(CTRL_C_EVENT)), 0, nullptr);
  if (thread != nullptr) CloseHandle(thread);
  // Time for the forced end to begin. Should the thread be slower, it begins
  // after the times are back, and the check below passes anyway.
  Sleep(300);
}

// A second Ctrl-C ends the run at once, but never between the write of a
// file's bytes and the restoring of its times.
TEST(ConsoleStopDeathTest, ForcedEndWaitsUntilTheTimesAreBack) {
  // The death test's child runs this body again from the start: the file's
  // place reaches it through the environment.
  const char kVariable[] = "KESTRINO_FORCED_END_TEST_FILE";
  uint32_t model_at = 0;
  test::CameraLikeNef(ByteOrder::kLittle, "NIKON D3", 0, &model_at);
  std::unique_ptr<TempDir> dir;
  char given[MAX_PATH] = {};
  std::string path;
  if (GetEnvironmentVariableA(kVariable, given, MAX_PATH) > 0) {
    path = given;
  } else {
    dir.reset(new TempDir);
    path = dir->Write("cam.nef", test::CameraLikeNef(ByteOrder::kLittle, "NIKON D3"));
    test::SetPastFileTimes(path);
    ReadFileBytes(path);  // see SwapKeepsCreationAccessAndWriteTimes
    ASSERT_TRUE(SetEnvironmentVariableA(kVariable, path.c_str()));
  }
  const test::FileTimes before = test::GetFileTimes(path);

  EXPECT_EXIT(
      {
        static StopRequest request;
        InterruptApi::Default()->Catch(&request);
        HandleConsoleControl(CTRL_C_EVENT);
        test::AfterWritePatchApi api(SecondCtrlCOnItsOwnThread);
        PatchFileBytes(&api, path.c_str(), model_at + 7, kToD700, 3);
        // The end comes from the handler's thread once the hold is left; a
        // guard of minutes, not a window, since an emulated machine under
        // load may take its time.
        Sleep(5 * 60 * 1000);
        ExitProcess(1);
      },
      ::testing::ExitedWithCode(static_cast<int>(STATUS_CONTROL_C_EXIT)), "");
  SetEnvironmentVariableA(kVariable, nullptr);
  EXPECT_EQ(before, test::GetFileTimes(path));
  const std::vector<uint8_t> after = ReadFileBytes(path);
  EXPECT_EQ(std::string("NIKON D700"),
            std::string(after.begin() + model_at, after.begin() + model_at + 10));
}

}  // namespace
}  // namespace kestrino
