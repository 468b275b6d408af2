// Runs and their undo through the entry point, over the fake platform: what
// comes back, what is refused, and what the journal does when it cannot be
// kept.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "journal/journal_folder.h"
#include "journal/journal_reader.h"
#include "journal/json_line.h"
#include "support/fake_platform.h"
#include "support/mixed_folder.h"
#include "support/model_value_cases.h"
#include "support/run_main.h"
#include "support/tiff_builder.h"

namespace kestrino {
namespace {

using test::AddMixedFolder;
using test::ByteOrder;
using test::FakePlatform;
using test::MainRun;
using test::RunMain;
using test::TiffBuilder;

// Every file's bytes and times.
struct FileState {
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> times;
  bool operator==(const FileState& other) const {
    return bytes == other.bytes && times == other.times;
  }
};

std::map<std::string, FileState> StateOf(FakePlatform* fake,
                                         const std::vector<std::string>& paths) {
  std::map<std::string, FileState> state;
  for (const std::string& path : paths) {
    const test::FakeFile* file = fake->Find(path);
    if (file == nullptr) continue;
    state[path] = {file->bytes, std::vector<uint64_t>(file->times, file->times + 3)};
  }
  return state;
}

// Standard error without the line by which a bare --undo names its run,
// which must come first.
std::string AfterRunNamed(const std::string& err) {
  const std::string named = "kestrino: taking back the run of ";
  EXPECT_EQ(0u, err.find(named)) << err;
  const size_t end = err.find('\n');
  return end == std::string::npos ? err : err.substr(end + 1);
}

std::string OnlyJournal(FakePlatform* fake) {
  EXPECT_EQ(1u, fake->journal_files.size());
  return fake->journal_files.empty() ? "" : fake->journal_files.begin()->first;
}

// A run and its undo, with one job and with many: every file's bytes and
// times come back, and the undo reports each change it took back.
TEST(UndoTest, MixedFilesComeBackExactly) {
  for (const char* jobs : {"1", "4"}) {
    for (const char* mode : {"", "D700", "D3"}) {
      FakePlatform fake;
      const std::vector<std::string> paths = AddMixedFolder(&fake);
      const auto before = StateOf(&fake, paths);
      std::vector<std::string> args = {"--jobs", jobs, "/p/*.nef"};
      if (*mode != '\0') args.push_back(mode);
      const MainRun run = RunMain(&fake, args);
      EXPECT_EQ(0, run.status);
      EXPECT_EQ("", run.err);
      ASSERT_NE(before, StateOf(&fake, paths));
      const std::string journal = OnlyJournal(&fake);
      const MainRun undo = RunMain(&fake, {"--jobs", jobs, "--undo"});
      EXPECT_EQ(0, undo.status) << undo.err;
      const std::string changes_made = std::string(*mode == '\0'                    ? "52"
                                                   : *mode == 'D' && mode[1] == '7' ? "26"
                                                                                    : "25");
      EXPECT_EQ(
          "kestrino: taking back the run of 2025-12-06 05:46:40 UTC in /cwd: kestrino --jobs " +
              std::string(jobs) + " '/p/*.nef'" + (*mode == '\0' ? "" : " ") + mode + " (" +
              changes_made + " changes)\n",
          undo.err);
      EXPECT_EQ(before, StateOf(&fake, paths)) << jobs << " jobs, mode " << mode;
      // One line per change, the other way round.
      const size_t changes =
          std::count(fake.journal_files[journal].begin(), fake.journal_files[journal].end(), '\n') -
          1;
      size_t lines = 0;
      for (size_t at = undo.out.find("->"); at != std::string::npos;
           at = undo.out.find("->", at + 1)) {
        ++lines;
      }
      EXPECT_EQ(changes, lines) << undo.out;
      if (*mode == '\0') {
        // Two names of one file, changed one after the other, come back
        // the other way round.
        EXPECT_NE(std::string::npos, run.out.find("/p/a.nef D3->D700\n"));
        EXPECT_NE(std::string::npos, run.out.find("/p/g.nef D700->D3\n"));
        EXPECT_LT(undo.out.find("/p/g.nef D3->D700\n"), undo.out.find("/p/a.nef D700->D3\n"));
      }
    }
  }
}

// A file that is not the one changed, or not as the change left it, stays
// untouched and is named with its reason; a byte-identical copy in its
// place and the same file after a remount are taken back.
TEST(UndoTest, ChangedSinceStaysUntouchedAndIsNamed) {
  FakePlatform fake;
  const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g", "h"};
  std::vector<std::string> paths;
  for (const std::string& name : names) {
    paths.push_back("/p/" + name + ".nef");
    fake.AddFile(paths.back(), test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  }
  const auto original = StateOf(&fake, paths);
  ASSERT_EQ(0, RunMain(&fake, {"/p/*.nef", "D700"}).status);
  // a: toggled back by another run already.
  ASSERT_EQ(0, RunMain(&fake, {"--no-journal", "/p/a.nef", "D3"}).status);
  // b: another photo of the same size.
  std::vector<uint8_t> other = test::CameraLikeNef(ByteOrder::kLittle, "NIKON D700");
  ASSERT_EQ(fake.Find("/p/b.nef")->bytes.size(), other.size());
  fake.Find("/p/b.nef")->bytes = other;
  // c: gone. d: cut. e: its model changed by another program.
  fake.AddFile("/p/c.nef", {}).unreadable = true;
  fake.Find("/p/d.nef")->bytes.resize(fake.Find("/p/d.nef")->bytes.size() - 100);
  uint32_t model_at = 0;
  test::CameraLikeNef(ByteOrder::kBig, "NIKON D3", 0, &model_at);
  fake.Find("/p/e.nef")->bytes[model_at + 8] = '1';
  // f: a byte-identical copy put in its place, a new file to the system.
  const std::vector<uint8_t> copy = fake.Find("/p/f.nef")->bytes;
  fake.AddFile("/p/f.nef", copy);
  // g: a directory byte that the reader reads (the first entry's tag).
  fake.Find("/p/g.nef")->bytes[11] ^= 1;
  const auto after_run = StateOf(&fake, paths);
  // And the whole folder after a remount: every file a new identity.
  ++fake.volume_number;

  const MainRun undo = RunMain(&fake, {"--undo"});
  EXPECT_EQ(3, undo.status);
  // The newest change first.
  EXPECT_EQ("/p/h.nef D700->D3\n/p/f.nef D700->D3\n/p/a.nef Already D3\n", undo.out);
  EXPECT_EQ(
      "kestrino: taking back the run of 2025-12-06 05:46:40 UTC in /cwd: kestrino '/p/*.nef' D700 "
      "(8 changes)\n"
      "kestrino: not taken back: '/p/g.nef': another file is in its place\n"
      "kestrino: not taken back: '/p/e.nef': its model was changed since the run\n"
      "kestrino: not taken back: '/p/d.nef': its size changed since the run\n"
      "kestrino: not taken back: '/p/c.nef': it is gone or cannot be read\n"
      "kestrino: not taken back: '/p/b.nef': another file is in its place\n",
      undo.err);
  const auto now = StateOf(&fake, paths);
  for (const char* name : {"b", "d", "e", "g"}) {
    const std::string path = std::string("/p/") + name + ".nef";
    EXPECT_EQ(after_run.at(path), now.at(path)) << path;
  }
  for (const char* name : {"a", "f", "h"}) {
    const std::string path = std::string("/p/") + name + ".nef";
    EXPECT_EQ(original.at(path).bytes, now.at(path).bytes) << path;
  }
}

// Taking back an undo brings the change back; a bare --undo takes the
// newest run that was not taken back, never an undo.
TEST(UndoTest, UndoOfUndoAndBareUndoTwice) {
  FakePlatform fake;
  fake.AddFile("/p/a.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  fake.AddFile("/p/b.nef", test::CameraLikeNef(ByteOrder::kLittle, "NIKON D3"));
  const auto start = StateOf(&fake, {"/p/a.nef", "/p/b.nef"});
  ASSERT_EQ(0, RunMain(&fake, {"/p/a.nef", "D700"}).status);
  fake.journal_clock_us += 1000000;
  const auto after_first = StateOf(&fake, {"/p/a.nef", "/p/b.nef"});
  ASSERT_EQ(0, RunMain(&fake, {"/p/*.nef"}).status);
  ASSERT_EQ(2u, fake.journal_files.size());
  const std::string second = fake.journal_files.rbegin()->first;

  fake.journal_clock_us += 1000000;
  MainRun undo = RunMain(&fake, {"--undo"});
  EXPECT_EQ("/p/b.nef D700->D3\n/p/a.nef D3->D700\n", undo.out);
  EXPECT_EQ(after_first, StateOf(&fake, {"/p/a.nef", "/p/b.nef"}));
  const std::string undo_journal = fake.journal_files.rbegin()->first;
  EXPECT_NE(second, undo_journal);

  // The undo of the undo: the second run's changes again.
  fake.journal_clock_us += 1000000;
  undo = RunMain(&fake, {"--undo", undo_journal});
  EXPECT_EQ(0, undo.status) << undo.err;
  EXPECT_EQ("/p/a.nef D700->D3\n/p/b.nef D3->D700\n", undo.out);
  // Which the first undo took back: the bare --undo now takes the first run.
  fake.journal_clock_us += 1000000;
  ASSERT_EQ(0, RunMain(&fake, {"--undo", second}).status);
  EXPECT_EQ(after_first, StateOf(&fake, {"/p/a.nef", "/p/b.nef"}));
  fake.journal_clock_us += 1000000;
  undo = RunMain(&fake, {"--undo"});
  EXPECT_EQ(0, undo.status) << undo.err;
  EXPECT_EQ("/p/a.nef D700->D3\n", undo.out);
  EXPECT_EQ(start, StateOf(&fake, {"/p/a.nef", "/p/b.nef"}));
  fake.journal_clock_us += 1000000;
  undo = RunMain(&fake, {"--undo"});
  EXPECT_EQ(4, undo.status);
  EXPECT_EQ("", undo.out);
  EXPECT_EQ("kestrino: nothing to take back: no run left to take back in '/state/kestrino'\n",
            undo.err);
}

// A journal that is not well formed is refused whole, before any file is
// touched, with its line.
TEST(UndoTest, MalformedJournalTouchesNothing) {
  FakePlatform fake;
  fake.AddFile("/p/a.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  fake.AddFile("/p/b.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  ASSERT_EQ(0, RunMain(&fake, {"/p/*.nef", "D700"}).status);
  const std::string journal = OnlyJournal(&fake);
  const auto after_run = StateOf(&fake, {"/p/a.nef", "/p/b.nef"});
  fake.journal_files[journal] += "{\"path\":\"/p/c.nef\"}\n";
  fake.patch_log.clear();
  fake.read_opens.clear();
  const MainRun undo = RunMain(&fake, {"--undo", journal});
  EXPECT_EQ(4, undo.status);
  EXPECT_EQ("", undo.out);
  EXPECT_EQ("kestrino: cannot take back '" + journal +
                "': line 4: the line has no checksum at its end; no file was touched\n",
            undo.err);
  EXPECT_TRUE(fake.patch_log.empty());
  EXPECT_TRUE(fake.read_opens.empty());
  EXPECT_EQ(after_run, StateOf(&fake, {"/p/a.nef", "/p/b.nef"}));
  EXPECT_EQ(4, RunMain(&fake, {"--undo", "/p/none.jsonl"}).status);
}

// A journal a power cut tore: every change on a whole line is taken back,
// the torn end is named on standard error and left alone, and the status is
// that of any undo. A journal whose first line is not whole recorded no
// change, and is passed over.
TEST(UndoTest, TornJournalTakesBackItsWholeLines) {
  for (const bool zeros : {false, true}) {
    FakePlatform fake;
    fake.AddFile("/p/a.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
    fake.AddFile("/p/b.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
    const auto before = StateOf(&fake, {"/p/a.nef", "/p/b.nef"});
    ASSERT_EQ(0, RunMain(&fake, {"-j", "1", "/p/*.nef", "D700"}).status);
    const std::string journal = OnlyJournal(&fake);
    std::string& text = fake.journal_files[journal];
    const size_t second = text.rfind("{\"path\"");
    // The second change's line torn, as if its sync never finished.
    const std::string torn = zeros ? std::string(200, '\0') : text.substr(second, 30);
    text = text.substr(0, second) + torn;
    const MainRun undo = RunMain(&fake, {"--undo"});
    EXPECT_EQ(0, undo.status);
    EXPECT_EQ("/p/a.nef D700->D3\n", undo.out);
    EXPECT_EQ("kestrino: the journal '" + journal + "' ends in " + std::to_string(torn.size()) +
                  " bytes cut off at line 3, which never reached the disk: no change they held "
                  "was written; left alone\n",
              AfterRunNamed(undo.err));
    EXPECT_EQ(before.at("/p/a.nef"), StateOf(&fake, {"/p/a.nef"}).at("/p/a.nef"));
    EXPECT_FALSE(before.at("/p/b.nef") == StateOf(&fake, {"/p/b.nef"}).at("/p/b.nef"));
  }
  // A journal cut off before its first line was whole: its run changed
  // nothing, and a bare --undo takes the run before it.
  FakePlatform fake;
  fake.AddFile("/p/a.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  const auto before = StateOf(&fake, {"/p/a.nef"});
  ASSERT_EQ(0, RunMain(&fake, {"/p/a.nef", "D700"}).status);
  const std::string cut = "/state/kestrino/kestrino-000002-20261213-104657.jsonl";
  fake.journal_files[cut] = std::string("{\"kestrino_journal\":2,\"ru") + std::string(64, '\0');
  const MainRun undo = RunMain(&fake, {"--undo"});
  EXPECT_EQ(0, undo.status) << undo.err;
  EXPECT_EQ("/p/a.nef D700->D3\n", undo.out);
  EXPECT_EQ(before, StateOf(&fake, {"/p/a.nef"}));
}

// An undo short of open files, its own doing with many jobs, takes every
// change back as one job would: a file whose open fails so is tried again
// once the files beside it are done, never reported as gone.
TEST(UndoTest, ShortOfOpenFilesTakesEveryChangeBack) {
  for (const int32_t error : {EMFILE, ENFILE, ENOMEM}) {
    FakePlatform fake;
    std::vector<std::string> paths;
    for (char name = 'a'; name <= 'h'; ++name) {
      paths.push_back(std::string("/p/") + name + ".nef");
      fake.AddFile(paths.back(), test::CameraLikeNef(ByteOrder::kLittle, "NIKON D700"));
      fake.open_delays[paths.back()] = (name - 'a') % 3 * 1000;
    }
    const auto original = StateOf(&fake, paths);
    ASSERT_EQ(0, RunMain(&fake, {"--jobs", "1", "/p/*.nef", "D3"}).status);
    fake.open_file_limit = 2;
    fake.limit_error = error;
    const MainRun undo = RunMain(&fake, {"--jobs", "8", "--no-journal", "--undo"});
    EXPECT_EQ(0, undo.status) << undo.err;
    EXPECT_EQ("", AfterRunNamed(undo.err));
    EXPECT_EQ(8, std::count(undo.out.begin(), undo.out.end(), '\n')) << undo.out;
    for (const std::string& path : paths) {
      EXPECT_EQ(original.at(path).bytes, fake.Find(path)->bytes) << path;
    }
  }
}

// A dry run makes no journal, and an undo is never tried first: asked for,
// it changes nothing.
TEST(UndoTest, DryRunRecordsNothingAndUndoesNothing) {
  FakePlatform fake;
  fake.AddFile("/p/a.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  const std::vector<uint8_t> original = fake.Find("/p/a.nef")->bytes;
  EXPECT_EQ(0, RunMain(&fake, {"-n", "--journal", "/p/run.jsonl", "/p/*.nef", "D700"}).status);
  EXPECT_TRUE(fake.journal_files.empty());
  ASSERT_EQ(0, RunMain(&fake, {"/p/*.nef", "D700"}).status);
  const std::vector<uint8_t> changed = fake.Find("/p/a.nef")->bytes;
  ASSERT_NE(original, changed);
  const MainRun undo = RunMain(&fake, {"--dry-run", "--undo"});
  EXPECT_EQ(-1, undo.status);
  EXPECT_EQ("", undo.out);
  EXPECT_EQ("kestrino: --undo takes a run back and cannot be tried first: nothing was changed\n",
            undo.err);
  EXPECT_EQ(changed, fake.Find("/p/a.nef")->bytes);
  // The run is still there to take back.
  EXPECT_EQ(0, RunMain(&fake, {"--undo"}).status);
  EXPECT_EQ(original, fake.Find("/p/a.nef")->bytes);
}

TEST(JournalFailureTest, DefaultJournalThatCannotBeMade) {
  struct Case {
    const char* name;
    void (*fault)(FakePlatform*);
    const char* err;
  };
  const Case cases[] = {
      {"no home", [](FakePlatform* f) { f->journal_state_folder.clear(); },
       "kestrino: this run cannot be undone: neither XDG_STATE_HOME nor HOME names a folder\n"},
      {"read-only", [](FakePlatform* f) { f->journal_folder_fails = true; },
       "kestrino: this run cannot be undone: cannot make the folder '/state/kestrino': Read-only "
       "file system\n"},
      {"no file", [](FakePlatform* f) { f->journal_create_fails = true; },
       "kestrino: this run cannot be undone: cannot create a journal in '/state/kestrino': "
       "Permission denied\n"},
  };
  for (const Case& c : cases) {
    for (const char* name : {"/p/*.nef", "/p/a.nef"}) {
      FakePlatform fake;
      fake.AddFile("/p/a.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
      c.fault(&fake);
      const MainRun run = RunMain(&fake, {name, "D700"});
      EXPECT_EQ(0, run.status) << c.name;
      EXPECT_EQ("/p/a.nef D3->D700\n", run.out) << c.name;
      EXPECT_EQ(c.err, run.err) << c.name;
      // A run that changes nothing has nothing to say.
      EXPECT_EQ("", RunMain(&fake, {name, "D700"}).err) << c.name;
    }
  }
}

// A named journal that cannot be made changes nothing.
TEST(JournalFailureTest, NamedJournalThatCannotBeMade) {
  FakePlatform fake;
  fake.AddFile("/p/a.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  const auto before = StateOf(&fake, {"/p/a.nef"});
  fake.journal_files["/p/run.jsonl"] = "x";
  MainRun run = RunMain(&fake, {"--journal", "/p/run.jsonl", "/p/*.nef", "D700"});
  EXPECT_EQ(2, run.status);
  EXPECT_EQ("", run.out);
  EXPECT_EQ(
      "kestrino: cannot create the journal '/p/run.jsonl': a file of that name exists; nothing "
      "was changed\n",
      run.err);
  fake.journal_create_fails = true;
  run = RunMain(&fake, {"--journal=/p/other.jsonl", "/p/a.nef"});
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(
      "kestrino: cannot create the journal '/p/other.jsonl': Permission denied; nothing was "
      "changed\n",
      run.err);
  EXPECT_EQ(before, StateOf(&fake, {"/p/a.nef"}));
  EXPECT_TRUE(fake.patch_log.empty());
  // Named and made, it holds the run, and it can be taken back.
  fake.journal_create_fails = false;
  run = RunMain(&fake, {"--journal", "/p/other.jsonl", "/p/a.nef"});
  EXPECT_EQ(0, run.status);
  EXPECT_EQ(1u, fake.journal_files.count("/p/other.jsonl"));
  EXPECT_EQ(0, RunMain(&fake, {"--undo", "/p/other.jsonl"}).status);
  EXPECT_EQ(before.at("/p/a.nef").bytes, fake.Find("/p/a.nef")->bytes);
}

// A journal that fails during the run: no change after it, every later due
// change reported as not written, one line on standard error, status 2;
// what the journal holds is exactly what was changed, and comes back.
TEST(JournalFailureTest, JournalThatFailsMidRun) {
  for (const char* jobs : {"1", "4"}) {
    FakePlatform fake;
    std::vector<std::string> paths;
    std::vector<std::vector<uint8_t>> original;
    for (char name = 'a'; name <= 'f'; ++name) {
      paths.push_back(std::string("/p/") + name + ".nef");
      fake.AddFile(paths.back(), test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
      original.push_back(fake.Find(paths.back())->bytes);
    }
    fake.journal_appends_before_failure = 2;
    const MainRun run = RunMain(&fake, {"--jobs", jobs, "/p/*.nef", "D700"});
    EXPECT_EQ(2, run.status);
    const std::string journal = OnlyJournal(&fake);
    EXPECT_EQ("kestrino: the journal '" + journal +
                  "' could not be written: No space left on device; no file was changed after "
                  "that\n",
              run.err);
    int changed = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
      if (fake.Find(paths[i])->bytes != original[i]) {
        ++changed;
        EXPECT_NE(std::string::npos, run.out.find(paths[i] + " D3->D700\n"));
      } else {
        EXPECT_EQ(std::string::npos, run.out.find(paths[i] + " D3->D700\n"));
      }
    }
    // Two batches went in, one change each with one job; files side by side
    // may have had several changes wait on one.
    if (std::string(jobs) == "1") {
      EXPECT_EQ(2, changed);
    } else {
      EXPECT_LE(2, changed);
      EXPECT_GT(6, changed);
    }
    fake.journal_appends_before_failure = -1;
    const MainRun undo = RunMain(&fake, {"--no-journal", "--undo", journal});
    EXPECT_EQ(0, undo.status) << undo.err;
    EXPECT_EQ(changed, std::count(undo.out.begin(), undo.out.end(), '\n'));
    for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(original[i], fake.Find(paths[i])->bytes);
  }
}

// Programs that read JSON lines hear what the text says: a change that the
// journal could not record, and each file of an undo, taken back or not.
TEST(JournalFailureTest, JsonLinesSayWhatTheJournalAndTheUndoDid) {
  FakePlatform fake;
  for (const char* path : {"/p/a.nef", "/p/b.nef", "/p/c.nef"}) {
    fake.AddFile(path, test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  }
  const std::vector<uint8_t> original = fake.Find("/p/a.nef")->bytes;
  fake.journal_appends_before_failure = 2;
  const MainRun run = RunMain(&fake, {"--jobs", "1", "--json", "/p/*.nef", "D700"});
  EXPECT_EQ(2, run.status);
  EXPECT_EQ(
      "{\"path\":\"/p/a.nef\",\"outcome\":\"changed\",\"model_before\":\"NIKON D3\","
      "\"model_after\":\"NIKON D700\",\"warnings\":[]}\n"
      "{\"path\":\"/p/b.nef\",\"outcome\":\"changed\",\"model_before\":\"NIKON D3\","
      "\"model_after\":\"NIKON D700\",\"warnings\":[]}\n"
      "{\"path\":\"/p/c.nef\",\"outcome\":\"not written\",\"model_before\":\"NIKON D3\","
      "\"model_after\":\"NIKON D3\",\"warnings\":[],\"reason\":\"the journal could not record "
      "it\"}\n",
      run.out);
  fake.journal_appends_before_failure = -1;
  const std::string journal = OnlyJournal(&fake);
  // b is gone before the undo, and a is another file of the same size: as
  // files that cannot be opened and that changed since, their models
  // unknown.
  fake.AddFile("/p/b.nef", {}).unreadable = true;
  const std::vector<uint8_t> changed_a = fake.Find("/p/a.nef")->bytes;
  std::vector<uint8_t> other = changed_a;
  other[11] ^= 1;
  fake.Find("/p/a.nef")->bytes = other;
  MainRun undo = RunMain(&fake, {"--no-journal", "--json", "--undo", journal});
  EXPECT_EQ(3, undo.status);
  EXPECT_EQ(
      "{\"path\":\"/p/b.nef\",\"outcome\":\"cannot open\",\"model_before\":null,"
      "\"model_after\":null,\"warnings\":[]}\n"
      "{\"path\":\"/p/a.nef\",\"outcome\":\"not written\",\"model_before\":null,"
      "\"model_after\":null,\"warnings\":[],\"reason\":\"changed since it was read\"}\n",
      undo.out);
  EXPECT_EQ(
      "kestrino: not taken back: '/p/b.nef': it is gone or cannot be read\n"
      "kestrino: not taken back: '/p/a.nef': another file is in its place\n",
      undo.err);
  // a read-only: the model it keeps.
  fake.Find("/p/a.nef")->bytes = changed_a;
  fake.Find("/p/a.nef")->read_only = true;
  undo = RunMain(&fake, {"--no-journal", "--json", "--undo", journal});
  EXPECT_EQ(3, undo.status);
  EXPECT_NE(std::string::npos,
            undo.out.find("{\"path\":\"/p/a.nef\",\"outcome\":\"not written\",\"model_before\":"
                          "\"NIKON D700\",\"model_after\":\"NIKON D700\",\"warnings\":[],"
                          "\"reason\":\"read-only\"}\n"))
      << undo.out;
  fake.Find("/p/a.nef")->read_only = false;
  undo = RunMain(&fake, {"--no-journal", "--json", "--undo", journal});
  EXPECT_EQ(3, undo.status);
  EXPECT_EQ(
      "{\"path\":\"/p/b.nef\",\"outcome\":\"cannot open\",\"model_before\":null,"
      "\"model_after\":null,\"warnings\":[]}\n"
      "{\"path\":\"/p/a.nef\",\"outcome\":\"changed\",\"model_before\":\"NIKON D700\","
      "\"model_after\":\"NIKON D3\",\"warnings\":[]}\n",
      undo.out);
  EXPECT_EQ(original, fake.Find("/p/a.nef")->bytes);
  // Every line is one JSON object.
  for (const std::string* out : std::vector<const std::string*>{&run.out, &undo.out}) {
    size_t start = 0;
    for (size_t end; (end = out->find('\n', start)) != std::string::npos; start = end + 1) {
      Json object;
      EXPECT_TRUE(ParseJsonLine(out->substr(start, end - start), &object));
    }
  }
}

}  // namespace
}  // namespace kestrino
