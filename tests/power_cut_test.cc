// The journal as a write-ahead log: a run cut off by a power loss at any
// moment leaves a journal from which --undo takes back every change that
// reached the archive, whatever the disk kept of the run's last writes.
//
// In the manner of LevelDB's fault-injection environment: the fake keeps, in
// order, what reached each file and each journal and what a sync put on the
// disk (FakePlatform::disk_log). A cut keeps a journal's bytes up to its
// last sync (its name only once that was synced), and any chosen subset of
// the archive's writes, since the system writes dirty pages back in any
// order; a journal's unsynced end may also survive torn mid-line, or as
// zeros where the system had made room for it.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/fake_platform.h"
#include "support/mixed_folder.h"
#include "support/run_main.h"
#include "support/tiff_builder.h"

namespace kestrino {
namespace {

using test::FakePlatform;
using test::MainRun;
using test::RunMain;
using DiskEvent = FakePlatform::DiskEvent;

// Which of the archive's writes before the cut reached the disk.
enum class ArchiveKept { kAll, kNone, kEveryOther };
// What survives of a journal's bytes after its last sync.
enum class Tail { kLost, kTornMidLine, kZeroFilled };

struct Cut {
  size_t after;  // events of the run that happened before the cut
  ArchiveKept archive;
  Tail tail;
};

std::string Describe(const Cut& cut) {
  static const char* const kArchive[] = {"every write kept", "no write kept", "every other write"};
  static const char* const kTail[] = {"unsynced end lost", "unsynced end torn mid-line",
                                      "unsynced end zero-filled"};
  return "cut after " + std::to_string(cut.after) + " events, " +
         kArchive[static_cast<int>(cut.archive)] + ", " + kTail[static_cast<int>(cut.tail)];
}

// The archive as the mixed folder made it, before any run.
struct Archive {
  std::vector<std::string> paths;
  std::map<std::string, std::vector<uint8_t>> bytes;  // by FakeFile::path
};

// The mixed folder with the model in every seventh of its field types and
// byte orders (both orders, both models, seven types): a cut comes after
// every event of the run, and an undo over the whole folder follows each,
// so the folder is kept small.
constexpr size_t kEveryValueCase = 7;

Archive MakeArchive(FakePlatform* fake) {
  Archive archive;
  archive.paths = test::AddMixedFolder(fake, kEveryValueCase);
  for (const std::string& path : archive.paths) {
    const test::FakeFile* file = fake->Find(path);
    archive.bytes[file->path] = file->bytes;
  }
  return archive;
}

// What the disk holds after the cut: the archive with the writes kept, and
// the journals whose names reached the disk, as far as the cut leaves them.
void Restart(const std::vector<DiskEvent>& log, const Cut& cut, FakePlatform* after) {
  const Archive archive = MakeArchive(after);
  for (const auto& file : archive.bytes) after->Find(file.first)->bytes = file.second;
  std::map<std::string, std::string> appended;
  std::map<std::string, size_t> synced;
  std::set<std::string> named;
  size_t writes = 0;
  for (size_t i = 0; i < cut.after; ++i) {
    const DiskEvent& event = log[i];
    switch (event.kind) {
      case DiskEvent::Kind::kFileWrite: {
        const bool kept = cut.archive == ArchiveKept::kAll ||
                          (cut.archive == ArchiveKept::kEveryOther && writes % 2 == 1);
        ++writes;
        if (!kept) break;
        std::vector<uint8_t>& bytes = after->Find(event.path)->bytes;
        std::copy(event.bytes.begin(), event.bytes.end(), bytes.begin() + event.offset);
        break;
      }
      case DiskEvent::Kind::kJournalAppend:
        appended[event.path].append(event.bytes.begin(), event.bytes.end());
        break;
      case DiskEvent::Kind::kJournalSync:
        synced[event.path] = event.length;
        break;
      case DiskEvent::Kind::kJournalName:
        named.insert(event.path);
        break;
    }
  }
  after->journal_folders.insert(after->journal_state_folder);
  for (const std::string& journal : named) {
    const std::string& bytes = appended[journal];
    const size_t on_disk = synced[journal];
    std::string kept = bytes.substr(0, on_disk);
    const size_t unsynced = bytes.size() - on_disk;
    if (cut.tail == Tail::kTornMidLine) kept += bytes.substr(on_disk, unsynced / 2);
    if (cut.tail == Tail::kZeroFilled) kept += std::string(unsynced, '\0');
    after->journal_files[journal] = kept;
  }
}

// One run over the mixed folder, then a cut after every event it made in
// turn, and --undo over what each cut left: every file holds its original
// bytes again. With one job each change waits for its own sync; by default
// the files taken one at a time are read on while their changes wait; with
// 16 jobs many files in flight wait on one sync.
TEST(PowerCutTest, UndoAfterACutAtAnyMomentRestoresEveryFile) {
  for (const std::vector<std::string>& jobs :
       std::vector<std::vector<std::string>>{{"-j", "1"}, {}, {"-j", "16"}}) {
    FakePlatform fake;
    const Archive archive = MakeArchive(&fake);
    std::vector<std::string> args = jobs;
    args.push_back("/p/*.nef");
    const MainRun run = RunMain(&fake, args);
    ASSERT_EQ(0, run.status) << run.err;
    const std::vector<DiskEvent> log = fake.disk_log;
    ASSERT_LT(10u, log.size());
    const std::string jobs_text = jobs.empty() ? "default jobs" : jobs[1] + " jobs";
    const Cut kinds[] = {{0, ArchiveKept::kAll, Tail::kLost},
                         {0, ArchiveKept::kNone, Tail::kLost},
                         {0, ArchiveKept::kEveryOther, Tail::kLost},
                         {0, ArchiveKept::kAll, Tail::kTornMidLine},
                         {0, ArchiveKept::kAll, Tail::kZeroFilled},
                         {0, ArchiveKept::kEveryOther, Tail::kZeroFilled}};
    for (size_t after = 0; after <= log.size(); ++after) {
      for (Cut cut : kinds) {
        cut.after = after;
        SCOPED_TRACE(jobs_text + ", " + Describe(cut));
        FakePlatform restarted;
        Restart(log, cut, &restarted);
        const MainRun undo = RunMain(&restarted, {"--undo"});
        // Taken back (0), or no journal to take back where the cut came
        // before the run's first change (4); never a change left behind.
        EXPECT_TRUE(undo.status == 0 || undo.status == 4) << undo.status << ": " << undo.err;
        for (const auto& file : archive.bytes) {
          EXPECT_EQ(file.second, restarted.Find(file.first)->bytes) << file.first;
        }
        if (::testing::Test::HasFailure()) return;
      }
    }
  }
}

// The sync that would have put changes on the disk fails: none of them is
// written, nor any later one; the run says so and ends with status 2. The
// files written before are exactly those whose records an earlier sync put
// on the disk. Files side by side, or read on while their changes wait,
// may all wait on one sync: there the first one fails.
TEST(PowerCutTest, AFailedSyncWritesNothingItCovered) {
  for (const char* jobs : {"1", "4", ""}) {
    for (const int good_syncs : {0, 2}) {
      if (good_syncs > 0 && std::string(jobs) != "1") continue;
      FakePlatform fake;
      std::vector<std::string> paths;
      std::vector<std::vector<uint8_t>> original;
      for (char name = 'a'; name <= 'h'; ++name) {
        paths.push_back(std::string("/p/") + name + ".nef");
        fake.AddFile(paths.back(), test::CameraLikeNef(test::ByteOrder::kBig, "NIKON D3"));
        original.push_back(fake.Find(paths.back())->bytes);
      }
      fake.journal_syncs_before_failure = good_syncs;
      std::vector<std::string> args = {"/p/*.nef", "D700"};
      if (*jobs != '\0') args.insert(args.begin(), {"--jobs", jobs});
      const MainRun run = RunMain(&fake, args);
      const std::string at = std::string("jobs ") + jobs + ", syncs " + std::to_string(good_syncs);
      EXPECT_EQ(2, run.status) << at;
      ASSERT_EQ(1u, fake.journal_files.size()) << at;
      const std::string journal = fake.journal_files.begin()->first;
      EXPECT_EQ("kestrino: the journal '" + journal +
                    "' could not be written: Input/output error; no file was changed after that\n",
                run.err)
          << at;
      // What the last good sync put on the disk.
      size_t on_disk = 0;
      for (const DiskEvent& event : fake.disk_log) {
        if (event.kind == DiskEvent::Kind::kJournalSync) on_disk = event.length;
      }
      const std::string durable = fake.journal_files[journal].substr(0, on_disk);
      int changed = 0;
      for (size_t i = 0; i < paths.size(); ++i) {
        const bool recorded = durable.find("\"" + paths[i] + "\"") != std::string::npos;
        const bool written = fake.Find(paths[i])->bytes != original[i];
        EXPECT_EQ(recorded, written) << at << ", " << paths[i];
        EXPECT_EQ(written, run.out.find(paths[i] + " D3->D700\n") != std::string::npos) << at;
        changed += written ? 1 : 0;
      }
      // Each good sync covered one change at least; with one job, exactly
      // one.
      EXPECT_EQ(good_syncs, changed) << at;
    }
  }
}

// Files taken one at a time (the default on a fast disk) are read on while
// their changes wait: one sync serves many changes, each batch a few dozen,
// and the report is that of one file after another. With one job each
// change waits for a sync of its own.
TEST(PowerCutTest, ChangesWaitOnOneSyncTogether) {
  constexpr int kFiles = 300;
  for (const bool one_job : {false, true}) {
    FakePlatform fake;
    std::string expected;
    for (int i = 0; i < kFiles; ++i) {
      const std::string path = "/p/" + std::to_string(1000 + i) + ".nef";
      const bool d3 = i % 3 != 0;
      fake.AddFile(path, test::CameraLikeNef(test::ByteOrder::kBig, d3 ? "NIKON D3" : "NIKON D4"));
      expected += path + (d3 ? " D3->D700\n" : " ");
    }
    std::vector<std::string> args = {"/p/*.nef", "D700"};
    if (one_job) args.insert(args.begin(), {"-j", "1"});
    const MainRun run = RunMain(&fake, args);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(expected, run.out);
    const int changes = 2 * kFiles / 3;
    if (one_job) {
      EXPECT_EQ(changes, fake.journal_syncs);
    } else {
      EXPECT_GE(changes / 16, fake.journal_syncs);
    }
  }
}

}  // namespace
}  // namespace kestrino
