#include "flight/files_in_flight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "driver/kestrino_main.h"
#include "support/fake_platform.h"
#include "support/patterned_faults.h"
#include "support/run_main.h"
#include "support/tiff_builder.h"

namespace kestrino {
namespace {

using test::ByteOrder;
using test::Entry;
using test::FakePlatform;
using test::PatternedFaults;
using test::TiffBuilder;

using test::MainRun;
using test::RunMain;

// A run, and the files' bytes after it.
struct RunResult : MainRun {
  std::map<std::string, std::vector<uint8_t>> files;
};

// A directory whose reading meets the unreadable 0xA1 entry and the
// directory that declares more entries than it holds.
std::vector<uint8_t> FaultyDirectory(const std::string& model) {
  TiffBuilder b(ByteOrder::kBig);
  b.Header(8).Directory(
      8, {b.Shorts(274, {1}), b.Raw(0xA1, 7, 64, {}).Unstored(90000), b.Ascii(272, model, 20)}, 0,
      5);
  return b.bytes();
}

// Every fault that the directory reader warns of, in one directory without
// a model.
std::vector<uint8_t> EveryWarning() {
  TiffBuilder b(ByteOrder::kBig);
  std::vector<Entry> entries;
  for (uint16_t tag = 1; tag <= 6; ++tag) entries.push_back(b.Shorts(tag, {tag}));
  entries.push_back(b.Raw(0xA1, 1, 10, {}).Unstored(99999));
  entries.push_back(b.Raw(0x0E09, 7, 19, {}).At(106));
  b.Header(8).Directory(8, entries, 0);
  const uint32_t ninth = 8 + 2 + 12 * 8;
  b.Put16(ninth, 531).Put16(ninth + 2, 3).Put32(ninth + 4, 1);
  b.PutText(118, "Capture NX 1.0.1ASC");
  return b.bytes();
}

// A folder of every kind of file a run meets, in the search's order.
void AddMixedFolder(FakePlatform* fake) {
  fake->AddFile("/p/a.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  fake->AddFile("/p/b.nef", test::CameraLikeNef(ByteOrder::kLittle, "NIKON D700"));
  fake->AddFile("/p/c.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D4"));  // line open
  fake->AddFile("/p/d.nef", test::CameraLikeNef(ByteOrder::kLittle, "NIKON D3")).read_only = true;
  fake->AddFile("/p/e.nef", FaultyDirectory("NIKON D3"));
  fake->AddFile("/p/f.nef", EveryWarning());
  fake->AddFile("/p/g.nef", {'n', 'o', 't', ' ', 'a', ' ', 'T', 'I', 'F', 'F'});
  fake->AddFile("/p/h.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3")).unreadable = true;
  fake->AddFile("/p/i.nef", test::CameraLikeNef(ByteOrder::kLittle, "NIKON D700"));
  fake->AddFile("/p/j.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON Z 9"));  // line open
  // A second name of a.nef, and a file after it: the second name sees what
  // the first one made of the file.
  fake->AddLink("/p/k.nef", "/p/a.nef");
  fake->AddFile("/p/l.nef", test::CameraLikeNef(ByteOrder::kLittle, "NIKON D3"));
}

const char kToggled[] =
    "/p/a.nef D3->D700\n"
    "/p/b.nef D700->D3\n"
    "/p/c.nef /p/d.nef /p/e.nef Nikon tag xA1 bug.\nToo many tags bug.\nD3->D700\n"
    "/p/f.nef Warning: Nikon Capture bug, too few entries.\nNikon tag xA1 bug.\n"
    "Warning: Nikon Capture NX SoftwareVersion bug.\nWarning: Nikon IFDOffsetNext bug.\n"
    "Model not found.\n"
    "/p/g.nef Model not found.\n"
    "/p/h.nef Model not found.\n"
    "/p/i.nef D700->D3\n"
    "/p/j.nef /p/k.nef D700->D3\n"
    "/p/l.nef D3->D700\n";

const char kToD700[] =
    "/p/a.nef D3->D700\n"
    "/p/b.nef Already D700\n"
    "/p/c.nef /p/d.nef /p/e.nef Nikon tag xA1 bug.\nToo many tags bug.\nD3->D700\n"
    "/p/f.nef Warning: Nikon Capture bug, too few entries.\nNikon tag xA1 bug.\n"
    "Warning: Nikon Capture NX SoftwareVersion bug.\nWarning: Nikon IFDOffsetNext bug.\n"
    "Model not found.\n"
    "/p/g.nef Model not found.\n"
    "/p/h.nef Model not found.\n"
    "/p/i.nef Already D700\n"
    "/p/j.nef /p/k.nef Already D700\n"
    "/p/l.nef D3->D700\n";

// How the fake limits the files open at once; none by default.
struct OpenFileLimit {
  int files = 0;
  int32_t error = EMFILE;
};

RunResult RunOnMixedFolder(std::vector<std::string> args, unsigned delay_seed,
                           OpenFileLimit limit = {}) {
  FakePlatform fake;
  AddMixedFolder(&fake);
  fake.open_file_limit = limit.files;
  fake.limit_error = limit.error;
  if (delay_seed != 0) {
    // Files finish in another order than they began: some wait before their
    // open, long enough that later ones overtake them.
    std::mt19937 random(delay_seed);
    for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l"}) {
      fake.open_delays[std::string("/p/") + name + ".nef"] = static_cast<int>(random() % 3000);
    }
  }
  RunResult run;
  static_cast<MainRun&>(run) = RunMain(&fake, args);
  for (const char* name : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "l"}) {
    const std::string path = std::string("/p/") + name + ".nef";
    run.files[path] = fake.Find(path)->bytes;
  }
  return run;
}

// However the files overtake one another, the report, the files and the
// exit status are those of one file after another.
TEST(FilesInFlightTest, ManyJobsReportAndChangeExactlyAsOneAtATime) {
  struct Case {
    std::vector<std::string> mode;
    const char* expected;
  };
  for (const Case& c : {Case{{}, kToggled}, Case{{"D700"}, kToD700}}) {
    std::vector<std::string> args = {"--jobs", "1", "/p/*.nef"};
    args.insert(args.end(), c.mode.begin(), c.mode.end());
    const RunResult alone = RunOnMixedFolder(args, 0);
    EXPECT_EQ(0, alone.status);
    EXPECT_EQ(c.expected, alone.out);
    for (const char* jobs : {"3", "16"}) {
      for (unsigned seed = 1; seed <= 3; ++seed) {
        args[1] = jobs;
        const RunResult many = RunOnMixedFolder(args, seed);
        EXPECT_EQ(alone.status, many.status) << jobs << " jobs, seed " << seed;
        EXPECT_EQ(alone.out, many.out) << jobs << " jobs, seed " << seed;
        EXPECT_EQ(alone.files, many.files) << jobs << " jobs, seed " << seed;
      }
    }
  }
}

// Files in flight that take up every file the process may open, or all its
// memory: a file whose open (for reading or for the write) fails for that
// reason waits until the others are done and tries again alone. Only a file
// that fails alone is reported so. The limit counts the folder's search too:
// at 2, one file at a time is all there is room for.
TEST(FilesInFlightTest, FilesShortOfOpenFilesOrMemoryTryAgainAlone) {
  const RunResult alone = RunOnMixedFolder({"--jobs", "1", "/p/*.nef"}, 0);
  ASSERT_EQ(kToggled, alone.out);
  for (const int32_t error : {EMFILE, ENFILE, ENOMEM}) {
    for (const int files : {2, 3, 6}) {
      for (const char* jobs : {"4", "64"}) {
        for (unsigned seed = 0; seed <= 2; ++seed) {
          const RunResult many =
              RunOnMixedFolder({"--jobs", jobs, "/p/*.nef"}, seed, OpenFileLimit{files, error});
          const std::string at = "error " + std::to_string(error) + ", " + std::to_string(files) +
                                 " files, " + jobs + " jobs, seed " + std::to_string(seed);
          EXPECT_EQ(alone.status, many.status) << at;
          EXPECT_EQ(alone.out, many.out) << at;
          EXPECT_EQ(alone.files, many.files) << at;
        }
      }
    }
  }
  // A failure that trying alone does not mend is reported as before: the
  // files open are another holder's here.
  FakePlatform fake;
  fake.AddFile("/p/a.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  auto fill_up = [&fake] { fake.open_file_limit = ++fake.open_files; };
  fake.on_read_open = [&](const std::string&) { fill_up(); };
  EXPECT_EQ("/p/a.nef Model not found.\n", RunMain(&fake, {"-j", "8", "/p/*.nef"}).out);
  EXPECT_EQ(2u, fake.read_opens.size());
  fake.on_read_open = nullptr;
  fake.open_file_limit = 0;
  fake.on_patch_open = [&](test::FakeFile*) { fill_up(); };
  EXPECT_EQ("/p/a.nef ", RunMain(&fake, {"-j", "8", "/p/*.nef"}).out);
  EXPECT_EQ(2, std::count(fake.patch_log.begin(), fake.patch_log.end(), "open"));
}

// A folder that a walk cannot read for want of open files or memory, which
// the files in flight hold, is read once they are done: the report, the
// files and the status are those of one file after another, and nothing is
// said on standard error. The limit leaves room for the deepest folder's
// listings, its search and one file.
TEST(FilesInFlightTest, FoldersShortOfOpenFilesOrMemoryAreReadOnceTheFilesAreDone) {
  auto run = [](const char* jobs, OpenFileLimit limit, RunResult* result) {
    FakePlatform fake;
    std::mt19937 random(5);
    for (const std::string folder : {"/t", "/t/a", "/t/a/b", "/t/c/d/e", "/t/f"}) {
      for (int i = 0; i < 5; ++i) {
        const std::string path = folder + "/" + std::to_string(i) + ".nef";
        fake.AddFile(path, test::CameraLikeNef(ByteOrder::kBig, i % 2 ? "NIKON D3" : "NIKON D700"));
        fake.open_delays[path] = static_cast<int>(random() % 2000);
        result->files[path];
      }
    }
    fake.open_file_limit = limit.files;
    fake.limit_error = limit.error;
    static_cast<MainRun&>(*result) = RunMain(&fake, {"--jobs", jobs, "/t/**/*.nef"});
    for (auto& file : result->files) file.second = fake.Find(file.first)->bytes;
  };
  RunResult alone;
  run("1", OpenFileLimit{}, &alone);
  ASSERT_EQ(0, alone.status);
  for (const int32_t error : {EMFILE, ENOMEM}) {
    for (const int files : {6, 8}) {
      for (const char* jobs : {"4", "32"}) {
        RunResult many;
        run(jobs, OpenFileLimit{files, error}, &many);
        const std::string at = "error " + std::to_string(error) + ", " + std::to_string(files) +
                               " files, " + jobs + " jobs";
        EXPECT_EQ(alone.status, many.status) << at;
        EXPECT_EQ(alone.out, many.out) << at;
        EXPECT_EQ("", many.err) << at;
        EXPECT_EQ(alone.files, many.files) << at;
      }
    }
  }
  // Whoever held them, and whenever: a folder that ran short is read once
  // more once the run's own files and listings let go, also where none of
  // them was in flight by the time the failure was seen.
  for (const char* jobs : {"1", "4"}) {
    FakePlatform fake;
    for (const std::string folder : {"/t", "/t/a", "/t/a/b"}) {
      fake.AddFile(folder + "/0.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
    }
    for (const std::string folder : {"/t/", "/t/a/", "/t/a/b/"}) {
      fake.short_of_resources_once.insert(folder);
    }
    fake.limit_error = ENOMEM;
    const MainRun run = RunMain(&fake, {"--jobs", jobs, "/t/**/*.nef", "D700"});
    EXPECT_EQ("/t/0.nef D3->D700\n/t/a/0.nef D3->D700\n/t/a/b/0.nef D3->D700\n", run.out) << jobs;
    EXPECT_EQ("", run.err) << jobs;
    EXPECT_EQ(0, run.status) << jobs;
    EXPECT_TRUE(fake.short_of_resources_once.empty()) << jobs;
  }
}

// --jobs N works on N files at once, no more: the first opens wait until N
// are under way, and then a moment in which a file beyond them would open
// too.
TEST(FilesInFlightTest, JobsAreTheMostFilesAtOnce) {
  for (const int jobs : {2, 5, 16}) {
    FakePlatform fake;
    for (int i = 0; i < jobs + 1; ++i) {
      fake.AddFile("/p/" + std::to_string(100 + i) + ".nef",
                   test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
    }
    fake.gather_opens = jobs;
    const MainRun run = RunMain(&fake, {"--jobs", std::to_string(jobs), "/p/*.nef", "D700"});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(jobs, fake.most_opens_under_way) << jobs;
    // Each file holds one file open at a time, and the search one more.
    EXPECT_LE(fake.most_open_files, jobs + 1) << jobs;
  }
}

// The report as a user would read it, notes among the files' lines.
class TextSink final : public ReportSink {
 public:
  void FileDone(const char* path, const Report& report, FileOutcome) override {
    text += path;
    text += report.text();
  }
  std::string text;
};

// A run whose memory for files in flight, or whose threads, run out at any
// point goes on with fewer (down to one file at a time on the adding
// thread): the report, with notes in their places, and the files are those
// of one file after another.
TEST(FilesInFlightTest, ARunShortOfThreadsOrMemoryGoesOnWithFewer) {
  const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f",
                                          "g", "h", "i", "j", "k", "l"};
  const std::string expected = std::string("first note\n") + kToggled + "last note\n";
  auto never = [](int) { return false; };
  auto always = [](int) { return true; };
  struct Case {
    const char* what;
    std::function<bool(int)> slot;
    std::function<bool(int)> thread;
  };
  const std::vector<Case> cases = {
      {"no thread starts", never, always},
      {"only the first thread starts", never, [](int n) { return n > 0; }},
      {"every other thread start fails", never, [](int n) { return n % 2 == 1; }},
      {"no slot", always, never},
      {"the third and seventh slots", [](int n) { return n == 2 || n == 7; }, never},
      {"slots from the fifth on", [](int n) { return n >= 4; }, never},
      {"every other slot, no thread", [](int n) { return n % 2 == 0; }, always},
  };
  ModeFlags toggle = kD3ToD700 | kD700ToD3;
  const RunResult alone = RunOnMixedFolder({"--jobs", "1", "/p/*.nef"}, 0);
  for (const Case& c : cases) {
    for (unsigned seed = 0; seed <= 2; ++seed) {
      FakePlatform fake;
      AddMixedFolder(&fake);
      std::mt19937 random(seed);
      for (const std::string& name : names) {
        if (seed != 0) fake.open_delays["/p/" + name + ".nef"] = static_cast<int>(random() % 3000);
      }
      static const StopRequest kNever{0};
      TextSink sink;
      PatternedFaults faults(c.slot, c.thread);
      {
        FilesInFlight files(fake.platform(), toggle, JobCount{8, 0}, kNever, &sink);
        files.InjectFaultsForTesting(&faults);
        files.AddNote([&sink] { sink.text += "first note\n"; });
        for (const std::string& name : names) EXPECT_TRUE(files.Add("/p/" + name + ".nef"));
        files.AddNote([&sink] { sink.text += "last note\n"; });
      }
      EXPECT_EQ(expected, sink.text) << c.what << ", seed " << seed;
      for (const auto& file : alone.files) {
        EXPECT_EQ(file.second, fake.Find(file.first)->bytes) << file.first << ", " << c.what;
      }
    }
  }
}

// No more jobs than the process's limit on open files allows, less those it
// keeps for other files: a number given is lowered with one line on
// standard error, the default silently; the report is the same.
TEST(FilesInFlightTest, JobsAboveTheOpenFileLimitAreLowered) {
  struct Case {
    std::vector<std::string> options;
    int64_t limit;
    int most;
    const char* err;
  };
  const Case cases[] = {
      {{"--jobs", "64"},
       40,
       24,
       "kestrino: --jobs 64 lowered to 24: this process may have only 40 files open at once\n"},
      {{"-j8"},
       12,
       6,
       "kestrino: --jobs 8 lowered to 6: this process may have only 12 files open at once\n"},
      {{"-j", "2"},
       2,
       1,
       "kestrino: --jobs 2 lowered to 1: this process may have only 2 files open at once\n"},
      {{"--jobs=24"}, 40, 24, ""},
      {{"--jobs=24"}, -1, 24, ""},
      {{}, 20, 10, ""},  // the default, 16, once files are slow
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    const int files = c.most + 4;
    for (int i = 0; i < files; ++i) {
      const std::string path = "/p/" + std::to_string(100 + i) + ".nef";
      fake.AddFile(path, test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
      fake.open_delays[path] = 2000;  // slow enough to go side by side by default
    }
    fake.reported_open_file_limit = c.limit;
    // The default takes the first three files alone: gathered from the
    // fourth on.
    if (c.options.empty()) {
      fake.on_read_open = [&](const std::string& path) {
        if (path == "/p/102.nef") fake.gather_opens = c.most;
      };
    } else {
      fake.gather_opens = c.most;
    }
    std::vector<std::string> args = c.options;
    args.push_back("/p/*.nef");
    const MainRun run = RunMain(&fake, args);
    EXPECT_EQ(0, run.status) << c.limit;
    EXPECT_EQ(files, static_cast<int>(std::count(run.out.begin(), run.out.end(), '\n')));
    EXPECT_EQ(c.err, run.err) << c.limit;
    EXPECT_EQ(c.most, fake.most_opens_under_way) << c.limit;
  }
}

// The default starts one file at a time and goes side by side once a file
// is slow; either way the report is the same.
TEST(FilesInFlightTest, DefaultGoesSideBySideOnSlowFilesWithTheSameReport) {
  const RunResult slow = RunOnMixedFolder({"/p/*.nef"}, 7);
  EXPECT_EQ(0, slow.status);
  EXPECT_EQ(kToggled, slow.out);
  EXPECT_EQ(RunOnMixedFolder({"--jobs", "1", "/p/*.nef"}, 0).files, slow.files);
}

// A second name of a file in flight waits for the first, whichever of the
// names the threads reach first: also a third name that is opened before
// the second one is.
TEST(FilesInFlightTest, SecondNameOfAFileWaitsForTheFirst) {
  const std::string changes[] = {" D3->D700\n", " D700->D3\n"};
  for (const bool shut_out : {true, false}) {
    for (const int names : {3, 4}) {
      for (const char* slow : {"", "/p/1.nef", "/p/2.nef", "/p/3.nef", "/p/4.nef"}) {
        for (const char* jobs : {"4", "8"}) {
          FakePlatform fake;
          fake.writers_shut_readers_out = shut_out;
          fake.AddFile("/p/1.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
          std::string expected = "/p/1.nef" + changes[0];
          for (int i = 2; i <= names; ++i) {
            const std::string name = "/p/" + std::to_string(i) + ".nef";
            fake.AddLink(name, "/p/1.nef");
            expected += name + changes[(i - 1) % 2];
          }
          fake.open_delays[slow] = 3000;
          const MainRun run = RunMain(&fake, {"-j", jobs, "/p/*.nef"});
          EXPECT_EQ(expected, run.out) << names << " names, " << slow << " slow, " << jobs
                                       << (shut_out ? ", writers shut readers out" : "");
        }
      }
    }
  }
}

// A file that cannot be opened is tried again, after the files before it,
// only where its refusal may be a writer's share mode (another name of it
// being written): one that is gone, or where nothing but the file refuses
// a reader, is reported at once and holds up no later file. Either way the
// report is that of one file after another.
TEST(FilesInFlightTest, AFileThatCannotBeOpenedIsTriedAgainOnlyWhereAWriterMayHoldIt) {
  struct Case {
    bool shut_out;
    bool unreadable;  // else a link to a file that is gone
    size_t opens;
  };
  for (const Case& c :
       {Case{true, true, 2}, Case{true, false, 1}, Case{false, true, 1}, Case{false, false, 1}}) {
    FakePlatform fake;
    fake.writers_shut_readers_out = c.shut_out;
    fake.AddFile("/p/1.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
    if (c.unreadable) {
      fake.AddFile("/p/2.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3")).unreadable = true;
    } else {
      fake.AddLink("/p/2.nef", "/p/gone.nef");
    }
    fake.AddFile("/p/3.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D700"));
    // The first file is still in flight when the second one fails.
    fake.open_waits_for["/p/1.nef"] = "/p/2.nef";
    const MainRun run = RunMain(&fake, {"-j", "4", "/p/*.nef"});
    EXPECT_EQ("/p/1.nef D3->D700\n/p/2.nef Model not found.\n/p/3.nef D700->D3\n", run.out);
    EXPECT_EQ(c.opens, std::count(fake.read_opens.begin(), fake.read_opens.end(), "/p/2.nef"))
        << c.shut_out << c.unreadable;
  }
}

// A name refused while an earlier name of its file was being written, the
// writer done before the refusal is seen: the name is tried again and
// changes the file as one at a time does, never reported as unreadable.
TEST(FilesInFlightTest, ANameShutOutByAWriterThatIsDoneSinceIsTriedAgain) {
  for (const char* mode : {"", "D700"}) {
    FakePlatform fake;
    fake.AddFile("/p/a.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
    fake.AddLink("/p/b.nef", "/p/a.nef");
    // Both names are opened at once; the refusal of the second is seen
    // only once the first is written and closed.
    fake.gather_opens = 2;
    fake.refused_once.insert("/p/b.nef");
    std::vector<std::string> args = {"-j", "2", "/p/*.nef"};
    if (*mode != '\0') args.push_back(mode);
    const MainRun run = RunMain(&fake, args);
    EXPECT_EQ(std::string("/p/a.nef D3->D700\n/p/b.nef ") +
                  (*mode != '\0' ? "Already D700\n" : "D700->D3\n"),
              run.out)
        << mode;
    EXPECT_EQ(0, run.status);
  }
}

// A stop request while files are in flight: every file started is finished
// and reported, none after them begins, so the report is that of a prefix
// of the matches and lists exactly the files changed.
TEST(FilesInFlightTest, StopFinishesTheFilesInFlightAndStartsNoOther) {
  for (int stop_at : {1, 4, 9}) {
    FakePlatform fake;
    std::vector<std::string> paths;
    for (int i = 0; i < 30; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "/p/%02d.nef", i);
      paths.push_back(name);
      fake.AddFile(name, test::CameraLikeNef(ByteOrder::kLittle, "NIKON D3"));
      fake.open_delays[name] = 300 * (i % 4);
    }
    const std::vector<uint8_t> before = fake.Find(paths[0])->bytes;
    fake.on_read_open = [&](const std::string& path) {
      if (path == paths[static_cast<size_t>(stop_at)]) fake.RequestStop(2);
    };
    const MainRun run = RunMain(&fake, {"--jobs=8", "/p/*.nef"});
    EXPECT_EQ(2, fake.ended_with);
    std::string expected;
    size_t reported = 0;
    while (reported < paths.size() && run.out.size() > expected.size()) {
      expected += paths[reported++] + " D3->D700\n";
    }
    EXPECT_EQ(expected, run.out) << stop_at;
    // The file that saw the request was in flight, and at most the files
    // that the eight threads had already taken.
    EXPECT_GT(reported, static_cast<size_t>(stop_at));
    EXPECT_LE(reported, static_cast<size_t>(stop_at) + 8);
    for (size_t i = 0; i < paths.size(); ++i) {
      EXPECT_EQ(i < reported, fake.Find(paths[i])->bytes != before) << paths[i];
    }
  }
}

// What a file costs through the platform's calls, for each outcome, one at a
// time and side by side: on a share each call below is a request (the first
// open a look-up of the name and the open; the writer's open the open and
// the lock on POSIX, the open and the handle's one query on Windows), while
// the status queries are answered from the attributes the open brought and
// saving the times and setting the position cost none. A changed file costs
// at most 10 requests and one only examined at most 4, and the file is
// opened for writing only where a change is due; every promise stands.
TEST(FilesInFlightTest, RequestsPerFileStayWithinTheBudget) {
  const uint32_t model_at = [] {
    uint32_t at = 0;
    test::CameraLikeNef(ByteOrder::kBig, "NIKON D3", 0, &at);
    return at;
  }();
  struct Case {
    const char* what;
    std::function<void(FakePlatform*)> make;
    int most;
    bool opened_for_writing;
  };
  const auto camera = [](const char* model) {
    return [model](FakePlatform* fake) {
      fake->AddFile("/p/a.nef", test::CameraLikeNef(ByteOrder::kBig, model));
    };
  };
  const std::vector<Case> cases = {
      {"changed", camera("NIKON D3"), 10, true},
      {"already", camera("NIKON D700"), 4, false},
      {"other camera", camera("NIKON D4"), 4, false},
      {"no model",
       [](FakePlatform* fake) {
         fake->AddFile("/p/a.nef", test::CameraLikeNef(ByteOrder::kBig, ""));
       },
       4, false},
      {"not written (held elsewhere)",
       [](FakePlatform* fake) {
         fake->AddFile("/p/a.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
         fake->faults.patch_open_fails = true;
         fake->faults.patch_open_refusal = WriteRefusal::kHeldElsewhere;
       },
       10, true},
      {"read-only",
       [](FakePlatform* fake) {
         fake->AddFile("/p/a.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3")).read_only =
             true;
       },
       10, true},
  };
  for (const Case& c : cases) {
    for (const char* jobs : {"1", "4"}) {
      FakePlatform fake;
      c.make(&fake);
      RunMain(&fake, {"--jobs", jobs, "/p/*.nef", "D700"});
      const std::string at = std::string(c.what) + ", " + jobs + " jobs";
      // The read: look-up and open, the positioned reads, the close.
      int requests = 2 * static_cast<int>(fake.read_opens.size()) + fake.positioned_reads + 1;
      for (const std::string& call : fake.patch_log) {
        if (call == "open") requests += 2;
        if (call.compare(0, 5, "read ") == 0 || call.compare(0, 6, "write ") == 0 ||
            call == "restore" || call == "close") {
          ++requests;
        }
      }
      EXPECT_GE(c.most, requests) << at;
      EXPECT_EQ(c.opened_for_writing,
                std::count(fake.patch_log.begin(), fake.patch_log.end(), "open") > 0)
          << at;
      EXPECT_EQ(1u, fake.read_opens.size()) << at;
      EXPECT_EQ(0, fake.open_descriptors) << at;
      if (std::string(c.what) == "changed") {
        // The check of the model's bytes under the hold, the write, and
        // the times put back.
        EXPECT_EQ((std::vector<std::string>{
                      "open", "save", "read 11 at " + std::to_string(model_at),
                      "position " + std::to_string(model_at + 7), "write 3", "restore", "close"}),
                  fake.patch_log)
            << at;
        EXPECT_EQ(1, fake.positioned_reads) << at;
        EXPECT_EQ(1, fake.size_calls) << at;
      }
    }
  }
}

}  // namespace
}  // namespace kestrino
