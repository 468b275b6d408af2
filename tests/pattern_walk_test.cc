// Patterns with wildcards in folder names, over the fake platform: which
// paths the walk gives and in which order, what it does with links, folders
// it cannot read and folders that go while it walks, and what the program
// prints and returns for them.

#include "walk/pattern_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/kestrino_main.h"
#include "flight/files_in_flight.h"
#include "support/fake_platform.h"
#include "support/run_main.h"
#include "support/tiff_builder.h"
#include "walk/listings_ahead.h"
#include "walk/process_pattern.h"

namespace kestrino {
namespace {

using test::ByteOrder;
using test::FakePlatform;

// Builds a tree below the fake's current directory, "/cwd/", from lines
// that each name one thing there: "a/b/" a folder, "a/x.nef" a file (any
// bytes), "a/l -> target" a symbolic link (relative targets start from the
// link's folder, as on POSIX).
void Build(FakePlatform* fake, const std::vector<std::string>& tree) {
  for (const std::string& line : tree) {
    const size_t arrow = line.find(" -> ");
    if (arrow != std::string::npos) {
      fake->AddLink("/cwd/" + line.substr(0, arrow), line.substr(arrow + 4));
    } else if (line.back() == '/') {
      fake->AddFolder("/cwd/" + line.substr(0, line.size() - 1));
    } else {
      fake->AddFile("/cwd/" + line, {1, 2, 3});
    }
  }
}

// Everything a walk told: the paths, the folders entered, and the folders
// it could not read.
class RecordingObserver final : public WalkObserver {
 public:
  void EnteringFolder(const std::string& folder) override { entered.push_back(folder); }
  void FolderNotListed(const std::string& folder, const std::string& reason) override {
    failures.push_back(folder + ": " + reason);
  }
  std::vector<std::string> entered;
  std::vector<std::string> failures;
};

struct Walked {
  std::vector<std::string> paths;
  std::vector<std::string> entered;
  std::vector<std::string> failures;
  bool all_listed;
};

// With ahead, the folders are read ahead of the walk by those rules.
Walked Walk(FakePlatform* fake, const std::string& pattern,
            const ListingsAheadPolicy* ahead = nullptr) {
  Platform platform = fake->platform();
  EXPECT_TRUE(PatternWalk::NeedsWalk(platform.directory, pattern)) << pattern;
  RecordingObserver observer;
  static const StopRequest never{0};
  std::unique_ptr<ListingsAhead> listings;
  if (ahead != nullptr) {
    listings.reset(new ListingsAhead(platform.directory, platform.clock, *ahead, never));
  }
  PatternWalk walk(platform.directory, pattern, &observer, listings.get());
  Walked walked;
  for (std::string path; walk.Next(&path);) walked.paths.push_back(path);
  walked.entered = observer.entered;
  walked.failures = observer.failures;
  walked.all_listed = walk.all_listed();
  // Nothing is left open once the walk is over.
  EXPECT_EQ(0, fake->open_listings);
  return walked;
}

struct WalkCase {
  const char* name;
  std::vector<std::string> tree;
  std::string pattern;
  std::vector<std::string> paths;
};

class WalkTableTest : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkTableTest, GivesEachMatchingPathOnceInWalkOrder) {
  const WalkCase& c = GetParam();
  FakePlatform fake;
  Build(&fake, c.tree);
  const Walked walked = Walk(&fake, c.pattern);
  EXPECT_EQ(c.paths, walked.paths);
  EXPECT_TRUE(walked.failures.empty());
  EXPECT_TRUE(walked.all_listed);
}

// A tree with files at every depth, folders whose names sort before and
// after the files' and each other in byte order, and a folder that no
// pattern below asks for.
const std::vector<std::string> kOrderTree = {
    "p/c.nef",     "p/0.nef",   "p/b/1.nef",   "p/a/2.nef",
    "p/a/z/3.nef", "p/B/4.nef", "p/notes.txt", "p/empty/",
};

// Folders named raw at several depths, and a raw inside a raw.
const std::vector<std::string> kRawTree = {
    "p/raw/0.nef",          "p/2009/raw/1.nef", "p/2009/x/raw/2.nef",
    "p/2009/raw/raw/3.nef", "p/other/4.nef",    "p/2009/5.nef",
};

// Links: to a folder beside them, to their own folder's parent (a loop), to
// a file, and to nothing.
const std::vector<std::string> kLinkTree = {
    "p/top.nef", "p/a/x.nef", "p/l -> a", "p/a/up -> ..", "p/fl -> top.nef", "p/dl -> none",
};

INSTANTIATE_TEST_SUITE_P(
    Table, WalkTableTest,
    ::testing::Values(
        // Files first, in the search's order, then the folders in ascending
        // byte order, each walked whole before the next.
        WalkCase{"AnyDepthAtTheEnd",
                 kOrderTree,
                 "p/**/*.nef",
                 {"p/0.nef", "p/c.nef", "p/B/4.nef", "p/a/2.nef", "p/a/z/3.nef", "p/b/1.nef"}},
        WalkCase{"AnyDepthAtTheStartIsRelative",
                 {"top.nef", "s/x.nef", "s/t/y.nef"},
                 "**/*.nef",
                 {"top.nef", "s/x.nef", "s/t/y.nef"}},
        WalkCase{"AnyDepthInTheMiddle",
                 kRawTree,
                 "p/**/raw/*.nef",
                 {"p/2009/raw/1.nef", "p/2009/raw/raw/3.nef", "p/2009/x/raw/2.nef", "p/raw/0.nef"}},
        WalkCase{"AnyDepthTwiceAroundAName",
                 {"p/x/g.nef", "p/x/x/f.nef", "p/x/y/i.nef", "p/y/x/h.nef", "p/y/j.nef"},
                 "p/**/x/**/*.nef",
                 {"p/x/g.nef", "p/x/x/f.nef", "p/x/y/i.nef", "p/y/x/h.nef"}},
        WalkCase{"AnyDepthTwiceInARow",
                 kOrderTree,
                 "p/**/**/*.nef",
                 {"p/0.nef", "p/c.nef", "p/B/4.nef", "p/a/2.nef", "p/a/z/3.nef", "p/b/1.nef"}},
        WalkCase{"AnyDepthThreeTimes",
                 {"a/b/c/x.nef", "a/x.nef"},
                 "**/**/a/**/*.nef",
                 {"a/x.nef", "a/b/c/x.nef"}},
        WalkCase{
            "StarForOneFolder", kOrderTree, "p/*/*.nef", {"p/B/4.nef", "p/a/2.nef", "p/b/1.nef"}},
        WalkCase{
            "StarsForTwoFolders", kOrderTree, "*/*/*.nef", {"p/B/4.nef", "p/a/2.nef", "p/b/1.nef"}},
        WalkCase{
            "QuestionMarks",
            {"p/2009/a.nef", "p/2010/b.nef", "p/209/c.nef", "p/20100/d.nef", "p/2009.06/e.nef"},
            "p/20?\?/*.nef",
            {"p/2009/a.nef", "p/2010/b.nef"}},
        // Folder names match as file names do: ASCII letters in either case,
        // and the path takes the name as the folder has it.
        WalkCase{"LettersInEitherCase",
                 {"p/Raw/a.nef", "p/x/RAW/b.nef", "p/x/raw2/c.nef"},
                 "p/**/r?w/*.nef",
                 {"p/Raw/a.nef", "p/x/RAW/b.nef"}},
        WalkCase{"PlainNameAfterAWildcard",
                 {"p/2009/raw/a.nef", "p/2009/RAW/b.nef", "p/2010/jpeg/c.nef"},
                 "p/*/raw/*.nef",
                 {"p/2009/RAW/b.nef", "p/2009/raw/a.nef"}},
        WalkCase{"DotsInNamesAndFolders",
                 {"p/2009.06/a.edited.nef", "p/2009.06/b.nef.bak", "p/2009.07/c.nef"},
                 "p/2009.0?/*.nef",
                 {"p/2009.06/a.edited.nef", "p/2009.07/c.nef"}},
        WalkCase{
            "DotAndDotDotInTheFixedPart", {"p/a/x.nef"}, "./p/../p/*/*.nef", {"./p/../p/a/x.nef"}},
        WalkCase{"FromTheParentFolder", {"p/a/x.nef"}, "../cwd/p/*/*.nef", {"../cwd/p/a/x.nef"}},
        WalkCase{"AbsoluteWithAWildcardNextToTheRoot",
                 {"p/a/x.nef"},
                 "/c?d/p/*/*.nef",
                 {"/cwd/p/a/x.nef"}},
        // Separators stay as typed, runs of them too.
        WalkCase{"SeparatorsAsTyped", {"p/a/x.nef"}, "p//*//*.nef", {"p//a//x.nef"}},
        WalkCase{"ScriptsAtDepth",
                 {u8"zdjęcia/写真/\U0001F985/żółw.nef", u8"zdjęcia/写真/写真.nef"},
                 u8"zdjęcia/**/*.nef",
                 {u8"zdjęcia/写真/写真.nef", u8"zdjęcia/写真/\U0001F985/żółw.nef"}},
        // A folder wildcard follows links to folders; "**" follows none, so
        // a link to its own folder's parent ends.
        WalkCase{"StarFollowsLinksToFolders", kLinkTree, "p/*/*.nef", {"p/a/x.nef", "p/l/x.nef"}},
        WalkCase{"AnyDepthFollowsNoLink", kLinkTree, "p/**/*.nef", {"p/top.nef", "p/a/x.nef"}},
        WalkCase{"StarThroughALoopThenAnyDepth",
                 kLinkTree,
                 "p/*/*/**/*.nef",
                 {"p/a/up/top.nef", "p/a/up/a/x.nef", "p/l/up/top.nef", "p/l/up/a/x.nef"}},
        WalkCase{"FolderNamesAreNotFileNames", {"p/x.dir", "p/y/z.nef"}, "p/x*/*.nef", {}},
        // Folders named like files are matched by the file pattern, as in a
        // pattern without folder wildcards.
        WalkCase{
            "FolderNamedLikeAFile", {"p/a/folder.nef/inner.nef"}, "p/*/*.nef", {"p/a/folder.nef"}},
        WalkCase{"TypedFolderNotThere", kOrderTree, "none/*/*.nef", {}},
        WalkCase{"PlainNameNotThere", kOrderTree, "p/*/none/*.nef", {}}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

TEST(PatternWalkTest, NeedsAWalkOnlyForWildcardsInFolderNamesAfterTheRoot) {
  FakePlatform fake;
  DirectoryApi* directory = fake.platform().directory;
  const std::pair<const char*, bool> cases[] = {
      {"*.nef", false},     {"p/*.nef", false},   {"/cwd/p/?.nef", false}, {"*/x.nef", true},
      {"p/**/x.nef", true}, {"/c?d/x.nef", true}, {"p/a?/b/x.nef", true},  {"2009.06/*.nef", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.second, PatternWalk::NeedsWalk(directory, c.first)) << c.first;
}

TEST(PatternWalkTest, TellsEachFolderAsItIsEntered) {
  FakePlatform fake;
  Build(&fake, kOrderTree);
  EXPECT_EQ((std::vector<std::string>{"p", "p/B", "p/a", "p/a/z", "p/b", "p/empty"}),
            Walk(&fake, "p/**/*.nef").entered);
  EXPECT_EQ((std::vector<std::string>{".", "p", "p/B", "p/a", "p/b", "p/empty"}),
            Walk(&fake, "*/*/*.nef").entered);
  EXPECT_EQ((std::vector<std::string>{"/", "/cwd"}), Walk(&fake, "/*/*.nef").entered);
}

// A folder is searched for files only where the pattern's file part is due,
// and listed only where folder components are left; no folder is read twice
// for the same purpose.
TEST(PatternWalkTest, ReadsEachFolderOnlyAsTheComponentsLeftAsk) {
  FakePlatform fake;
  Build(&fake, kRawTree);
  Walk(&fake, "p/*/raw/*.nef");
  EXPECT_EQ((std::vector<std::string>{"list p/", "list p/2009/", "search p/2009/raw/*.nef",
                                      "list p/other/", "list p/raw/"}),
            fake.directory_log);
}

// One listing per level of the walk at most, and the search of the folder
// in hand: the deepest chain of folders sets the bound, a folder with many
// folders does not raise it.
TEST(PatternWalkTest, HoldsOneListingPerLevel) {
  constexpr int kDepth = 64;
  constexpr int kWidth = 1000;
  FakePlatform fake;
  std::string chain = "/cwd/d";
  for (int level = 0; level < kDepth; ++level) {
    chain += "/" + std::to_string(level);
    fake.AddFile(chain + "/f.nef", {1});
  }
  for (int i = 0; i < kWidth; ++i) fake.AddFile("/cwd/d/w/" + std::to_string(i) + "/f.nef", {1});
  const Walked walked = Walk(&fake, "d/**/*.nef");
  EXPECT_EQ(static_cast<size_t>(kDepth + kWidth), walked.paths.size());
  EXPECT_TRUE(walked.all_listed);
  // d and each chain folder above the deepest hold their listings while the
  // deepest one is searched.
  EXPECT_EQ(kDepth + 1, fake.most_open_listings);
}

struct FailureCase {
  const char* name;
  std::string pattern;
  std::vector<std::string> paths;
  std::vector<std::string> failures;
};

class WalkFailureTest : public ::testing::TestWithParam<FailureCase> {};

// A folder that cannot be read is named with the reason; the walk goes on
// with everything else.
TEST_P(WalkFailureTest, NamesTheFolderAndGoesOn) {
  const FailureCase& c = GetParam();
  FakePlatform fake;
  Build(&fake, {"p/a/1.nef", "p/b/2.nef", "p/b/c/3.nef", "p/c/4.nef", "p/d/5.nef", "p/d/6.nef",
                "p/d/e/7.nef"});
  fake.unlistable["/cwd/p/b"] = "Permission denied";
  fake.breaking_listings["/cwd/p/d"] = "Input/output error";
  const Walked walked = Walk(&fake, c.pattern);
  EXPECT_EQ(c.paths, walked.paths);
  EXPECT_EQ(c.failures, walked.failures);
  EXPECT_FALSE(walked.all_listed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WalkFailureTest,
    ::testing::Values(FailureCase{"OneLevel",
                                  "p/*/*.nef",
                                  {"p/a/1.nef", "p/c/4.nef", "p/d/5.nef"},
                                  {"p/b: Permission denied", "p/d: Input/output error"}},
                      // Named once, although both its files and its folders were due.
                      FailureCase{"AnyDepth",
                                  "p/**/*.nef",
                                  {"p/a/1.nef", "p/c/4.nef", "p/d/5.nef"},
                                  {"p/b: Permission denied", "p/d: Input/output error"}},
                      // What a listing gave before it failed is walked.
                      FailureCase{"ListingOnly",
                                  "p/*/*/*.nef",
                                  {"p/d/e/7.nef"},
                                  {"p/b: Permission denied", "p/d: Input/output error"}},
                      FailureCase{"TheFixedPart", "p/b/*/*.nef", {}, {"p/b: Permission denied"}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(PatternWalkTest, CurrentDirectoryThatCannotBeReadIsNamedAsDot) {
  FakePlatform fake;
  Build(&fake, {"p/x.nef"});
  fake.unlistable["/cwd"] = "Permission denied";
  const Walked walked = Walk(&fake, "*/*.nef");
  EXPECT_EQ((std::vector<std::string>{".: Permission denied"}), walked.failures);
  EXPECT_FALSE(walked.all_listed);
}

// A folder that a listing showed and that is gone when the walk comes to it
// was taken away meanwhile: its files were missed, and that is said. The
// folders after it are walked.
TEST(PatternWalkTest, FolderRemovedWhileWalkedIsNamed) {
  FakePlatform fake;
  Build(&fake, {"p/a/1.nef", "p/b/2.nef", "p/b/c/3.nef", "p/c/4.nef"});
  fake.on_list = [&fake](const std::string& folder) {
    if (folder == "p/a/") fake.RemoveFolder("/cwd/p/b");
  };
  const Walked walked = Walk(&fake, "p/**/*.nef");
  EXPECT_EQ((std::vector<std::string>{"p/a/1.nef", "p/c/4.nef"}), walked.paths);
  EXPECT_EQ((std::vector<std::string>{"p/b: No such file or directory"}), walked.failures);
  EXPECT_FALSE(walked.all_listed);
}

// A link to a folder that is gone when the walk comes to it leads nowhere,
// as a link that led nowhere from the start: nothing is missed, nothing is
// said, and the exit status stays 0.
TEST(PatternWalkTest, LinkWhoseFolderWentWhileWalkedIsNoFailure) {
  FakePlatform fake;
  Build(&fake, {"p/a/1.nef", "p/l -> ../t", "t/2.nef", "p/m/3.nef"});
  fake.on_list = [&fake](const std::string& folder) {
    if (folder == "p/a/") fake.RemoveFolder("/cwd/t");
  };
  const Walked walked = Walk(&fake, "p/*/*.nef");
  EXPECT_EQ((std::vector<std::string>{"p/a/1.nef", "p/m/3.nef"}), walked.paths);
  EXPECT_TRUE(walked.failures.empty());
  EXPECT_TRUE(walked.all_listed);
  EXPECT_EQ((std::vector<std::string>{"p", "p/a", "p/l", "p/m"}), walked.entered);

  FakePlatform program;
  program.AddFile("/cwd/p/a/1.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  program.AddFile("/cwd/t/2.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  program.AddLink("/cwd/p/l", "../t");
  program.on_list = [&program](const std::string& folder) {
    if (folder == "p/a/") program.RemoveFolder("/cwd/t");
  };
  const test::MainRun run = test::RunMain(&program, {"p/*/*.nef"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ("p/a/1.nef D3->D700\n", run.out);
  EXPECT_EQ("", run.err);
}

// The same folder taken away before the walk began is simply not there.
TEST(PatternWalkTest, FolderRemovedBeforeItWasListedIsNoFailure) {
  FakePlatform fake;
  Build(&fake, {"p/a/1.nef", "p/b/2.nef", "p/c/4.nef"});
  fake.on_list = [&fake](const std::string& folder) {
    if (folder == "p/") fake.RemoveFolder("/cwd/p/b");
  };
  const Walked walked = Walk(&fake, "p/*/*.nef");
  EXPECT_EQ((std::vector<std::string>{"p/a/1.nef", "p/c/4.nef"}), walked.paths);
  EXPECT_TRUE(walked.failures.empty());
  EXPECT_TRUE(walked.all_listed);
}

// The program: the report on standard output, the folders it could not
// read on standard error, and the exit status.
using Outcome = test::MainRun;
using test::RunMain;

struct ProgramCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string out;
  std::string err;
};

class WalkProgramTest : public ::testing::TestWithParam<ProgramCase> {};

TEST_P(WalkProgramTest, ReportsOnStandardOutputAndFailuresOnStandardError) {
  const ProgramCase& c = GetParam();
  FakePlatform fake;
  fake.AddFile("/cwd/p/a/1.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  fake.AddFile("/cwd/p/a.edited.nef", test::CameraLikeNef(ByteOrder::kLittle, "NIKON D700"));
  fake.AddFile("/cwd/p/b/2.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  fake.AddFile("/cwd/p/c/3.nef", {1, 2, 3});
  fake.AddFile("/cwd/p/c/d/4.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D300"));
  fake.AddFile("/cwd/p/c/d/5.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D700"));
  fake.unlistable["/cwd/p/b"] = "Permission denied";
  const Outcome outcome = RunMain(&fake, c.args);
  EXPECT_EQ(c.status, outcome.status);
  EXPECT_EQ(c.out, outcome.out);
  EXPECT_EQ(c.err, outcome.err);
}

const char kUsage[] = "Kestrino filename [D3 | D700]\n";
const char kCannotListB[] = "kestrino: cannot list folder 'p/b': Permission denied\n";

INSTANTIATE_TEST_SUITE_P(
    Table, WalkProgramTest,
    ::testing::Values(
        ProgramCase{"AnyDepth",
                    {"p/**/*.nef", "D700"},
                    1,
                    "p/a.edited.nef Already D700\n"
                    "p/a/1.nef D3->D700\n"
                    "p/c/3.nef Model not found.\n"
                    "p/c/d/4.nef p/c/d/5.nef Already D700\n",
                    kCannotListB},
        ProgramCase{"UsageStatusStays",
                    {"p/*/*.nef", "show"},
                    -1,
                    std::string(kUsage) + "p/a/1.nef Already D3\np/c/3.nef Model not found.\n",
                    kCannotListB},
        ProgramCase{"EveryFolderRead",
                    {"p/c/**/*.nef"},
                    0,
                    "p/c/3.nef Model not found.\np/c/d/4.nef p/c/d/5.nef D700->D3\n",
                    ""},
        ProgramCase{"TypedFolderNotThere", {"none/*/*.nef"}, 0, "", ""},
        ProgramCase{"NoMatch", {"p/*/z*.nef"}, 1, "", kCannotListB},
        // Names with a dot before the extension, and "." and "..", by name.
        ProgramCase{"DotPathByName", {"./p/a/1.nef"}, 0, "./p/a/1.nef D3->D700\n", ""},
        ProgramCase{"DotDotPathByName", {"../cwd/p/a/1.nef"}, 0, "../cwd/p/a/1.nef D3->D700\n", ""},
        ProgramCase{"DotInTheNameByName", {"p/a.edited.nef"}, 0, "p/a.edited.nef D700->D3\n", ""},
        ProgramCase{"DotPathThroughAPattern", {"./p/a/*.nef"}, 0, "./p/a/1.nef D3->D700\n", ""},
        ProgramCase{"DotDotPathThroughAPattern",
                    {"../cwd/p/?.edited.nef"},
                    0,
                    "../cwd/p/a.edited.nef D700->D3\n",
                    ""}),
    [](const ::testing::TestParamInfo<ProgramCase>& info) { return info.param.name; });

// Once a stop is requested, the walk ends at the next file it would add:
// no further file is read, and no further folder.
TEST(WalkStopTest, EndsAtTheNextFileAfterAStop) {
  FakePlatform fake;
  for (const char* path : {"/cwd/p/a/1.nef", "/cwd/p/b/2.nef", "/cwd/p/c/3.nef"}) {
    fake.AddFile(path, test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  }
  fake.on_read_open = [&fake](const std::string&) { fake.RequestStop(42); };
  const Outcome outcome = RunMain(&fake, {"p/*/*.nef"});
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ("p/a/1.nef D3->D700\n", outcome.out);
  EXPECT_EQ(42, fake.ended_with);
  EXPECT_EQ((std::vector<std::string>{"p/a/1.nef"}), fake.read_opens);
  EXPECT_EQ((std::vector<std::string>{"list p/", "search p/a/*.nef", "search p/b/*.nef"}),
            fake.directory_log);
}

// A tree of dated folders as an archive holds them, with folders that cannot
// be read, a listing that breaks half-way, links and a file beside folders.
const std::vector<std::string> kArchiveTree = {
    "archive/top.nef",
    "archive/2009-06-14/DSC_0001.nef",
    "archive/2009-06-14/DSC_0002.nef",
    "archive/2009-06-14/raw/DSC_0003.nef",
    "archive/2009-07-01/DSC_0004.nef",
    "archive/2009-07-01/notes.txt",
    "archive/2009-08-02/DSC_0005.nef",
    "archive/2009-09-09/DSC_0006.nef",
    "archive/2009-09-09/a/raw/DSC_0007.nef",
    "archive/2009-09-09/b/DSC_0008.nef",
    "archive/2010/01/DSC_0009.nef",
    "archive/2010/02/DSC_0010.nef",
    "archive/2010/02/raw/DSC_0011.nef",
    "archive/2010/03/DSC_0012.nef",
    "archive/2010/04/",
    "archive/best -> 2009-06-14",
    "archive/gone -> none",
    "archive/z/y/x/w/DSC_0013.nef",
};

// Makes the folders read first the slowest: reads that began in the walk's
// order end in another.
void SlowFirst(FakePlatform* fake, const std::vector<std::string>& folders) {
  int delay_us = 400 * static_cast<int>(folders.size());
  for (const std::string& folder : folders) {
    fake->listing_delays[folder] = delay_us;
    delay_us -= 400;
  }
}

struct AheadCase {
  const char* name;
  std::string pattern;
};

class WalkAheadTest : public ::testing::TestWithParam<AheadCase> {};

// Folders read ahead, side by side, finishing out of order: the paths, the
// folders entered and the folders that could not be read are those of the
// walk that reads one folder at a time, for every number of folders held.
TEST_P(WalkAheadTest, GivesWhatTheWalkAloneGives) {
  const AheadCase& c = GetParam();
  const auto build = [](FakePlatform* fake) {
    Build(fake, kArchiveTree);
    fake->unlistable["/cwd/archive/2009-08-02"] = "Permission denied";
    fake->breaking_listings["/cwd/archive/2010"] = "Input/output error";
    fake->unlistable["/cwd/archive/z/y"] = "Permission denied";
  };
  FakePlatform alone;
  build(&alone);
  const Walked expected = Walk(&alone, c.pattern);
  EXPECT_FALSE(expected.paths.empty());

  for (const size_t window : {1, 3, 16}) {
    SCOPED_TRACE(window);
    FakePlatform fake;
    build(&fake);
    SlowFirst(&fake, {"archive/2009-06-14/", "archive/2009-07-01/", "archive/2009-08-02/",
                      "archive/2009-09-09/", "archive/2009-09-09/a/", "archive/2010/",
                      "archive/2010/01/", "archive/2010/02/", "archive/best/"});
    ListingsAheadPolicy policy;
    policy.threads = 4;
    policy.window = window;
    const Walked walked = Walk(&fake, c.pattern, &policy);
    EXPECT_EQ(expected.paths, walked.paths);
    EXPECT_EQ(expected.entered, walked.entered);
    EXPECT_EQ(expected.failures, walked.failures);
    EXPECT_EQ(expected.all_listed, walked.all_listed);
    // Never more at once than the threads and the walk, which reads a
    // folder no thread has begun yet itself.
    EXPECT_GE(policy.threads + 1, fake.most_listings_in_progress);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, WalkAheadTest,
                         ::testing::Values(AheadCase{"AnyDepth", "archive/**/*.nef"},
                                           AheadCase{"Dated", "archive/2009-*/DSC_????.nef"},
                                           AheadCase{"OneLevel", "archive/*/*.nef"},
                                           AheadCase{"AnyDepthRaw", "archive/**/raw/*.nef"},
                                           AheadCase{"BelowOnly", "archive/*/**/*.nef"},
                                           AheadCase{"TwoLevels", "*/*/*/*.nef"}),
                         [](const ::testing::TestParamInfo<AheadCase>& info) {
                           return info.param.name;
                         });

// While folder reads are quick, the walk reads each folder itself, one at a
// time, as it comes to it; once three in a row are slow, it reads ahead,
// side by side. Slow and quick are the run's clock's, which only the fake's
// delays move.
TEST(WalkAheadPolicyTest, ReadsAheadOnlyOnceReadsAreSlow) {
  ListingsAheadPolicy policy;
  policy.threads = 4;
  policy.window = 16;
  policy.alone_while_under_us = 1000;
  const std::vector<std::string> tree = {"p/a/1.nef", "p/b/2.nef", "p/c/3.nef", "p/d/4.nef",
                                         "p/e/5.nef", "p/f/6.nef", "p/g/7.nef"};
  FakePlatform quick;
  Build(&quick, tree);
  Walk(&quick, "p/*/*.nef", &policy);
  EXPECT_EQ(1, quick.most_listings_in_progress);
  EXPECT_EQ(0, quick.listings_beside_the_walk);

  FakePlatform slow;
  Build(&slow, tree);
  for (const char* folder : {"p/", "p/a/", "p/b/", "p/c/", "p/d/", "p/e/", "p/f/", "p/g/"}) {
    slow.listing_delays[folder] = 2000;
  }
  // Once reading ahead, the walk's own reads wait for a thread's to begin,
  // so that a thread reads a folder however the machine schedules them: the
  // folder itself and p/a/ and p/b/ are read by the walk while it finds
  // them slow. Whether two reads then overlap in time is the scheduler's
  // choice, and an emulated machine may run each to its end alone.
  slow.walk_waits_after = 3;
  const Walked walked = Walk(&slow, "p/*/*.nef", &policy);
  EXPECT_EQ(7u, walked.paths.size());
  EXPECT_LT(0, slow.listings_beside_the_walk);
}

// Records reports and folder messages in the one order a user sees them in
// when both streams go to one file.
class Interleaved final : public ReportSink, public WalkObserver {
 public:
  void FileDone(const char* path, const Report&, FileOutcome) override {
    lines.push_back(std::string("file ") + path);
  }
  void FolderNotListed(const std::string& folder, const std::string& reason) override {
    lines.push_back("cannot list " + folder + ": " + reason);
  }
  void EnteringFolder(const std::string& folder) override { lines.push_back("in " + folder); }
  std::vector<std::string> lines;
};

// Files side by side and folders read ahead: each folder's message, and each
// folder entered, comes among the reports where one job puts it.
TEST(WalkInOrderTest, FolderMessagesStandAmongTheReportsAsWithOneJob) {
  const auto run = [](int jobs, std::vector<std::string>* lines) {
    FakePlatform fake;
    Build(&fake, kArchiveTree);
    fake.unlistable["/cwd/archive/2009-08-02"] = "Permission denied";
    fake.breaking_listings["/cwd/archive/2010"] = "Input/output error";
    // The first files are slow, so that later files and folders are done
    // long before their turn.
    fake.open_delays["archive/top.nef"] = 20000;
    fake.open_delays["archive/2009-06-14/DSC_0001.nef"] = 10000;
    static const StopRequest never{0};
    Interleaved seen;
    testing::internal::CaptureStderr();
    {
      FilesInFlight files(fake.platform(), kD3ToD700, JobCount{jobs, 0}, never, &seen);
      EXPECT_FALSE(ProcessPattern(fake.platform(), "archive/**/*.nef", &files, &seen));
    }
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        "kestrino: cannot list folder 'archive/2009-08-02': Permission denied\n"
        "kestrino: cannot list folder 'archive/2010': Input/output error\n",
        err);
    *lines = seen.lines;
  };
  std::vector<std::string> one_job;
  run(1, &one_job);
  std::vector<std::string> eight_jobs;
  run(8, &eight_jobs);
  EXPECT_EQ(one_job, eight_jobs);
  EXPECT_EQ(25u, one_job.size());
}

// A stop while folders are read ahead: the files started are a prefix, each
// reported, and no thread begins a folder after it, although the walk goes
// on through folders without files until its next file.
TEST(WalkStopTest, StopsReadingAheadAndReportsAPrefix) {
  FakePlatform fake;
  std::vector<std::string> expected;
  for (char folder = 'a'; folder <= 'z'; ++folder) {
    const std::string name = std::string("p/") + folder + "/";
    fake.listing_delays[name] = 5000;
    if (folder > 'b' && folder < 'z') {
      fake.AddFolder("/cwd/" + name.substr(0, name.size() - 1));
      continue;
    }
    fake.AddFile("/cwd/" + name + "1.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
    expected.push_back(name + "1.nef D3->D700\n");
  }
  const std::thread::id walker = std::this_thread::get_id();
  int ahead_after_stop = 0;
  bool stopped = false;
  fake.on_read_open = [&fake, &stopped](const std::string& path) {
    if (path != "p/b/1.nef") return;
    stopped = true;
    fake.RequestStop(42);
  };
  fake.on_list = [&stopped, &ahead_after_stop, walker](const std::string&) {
    if (stopped && std::this_thread::get_id() != walker) ++ahead_after_stop;
  };
  const Outcome outcome = RunMain(&fake, {"--jobs", "8", "p/*/*.nef"});
  EXPECT_EQ(0, outcome.status);
  EXPECT_EQ(42, fake.ended_with);
  // Every file opened was reported, in order, from the first on.
  std::string prefix;
  for (size_t i = 0; i < fake.read_opens.size(); ++i) prefix += expected[i];
  EXPECT_EQ(prefix, outcome.out);
  // Only the threads' reads begun before the stop end after it.
  EXPECT_GE(4, ahead_after_stop);
}

}  // namespace
}  // namespace kestrino
