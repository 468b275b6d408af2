// --json and --dry-run over a folder of every kind of file, one job and many.

#include "driver/json_report.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "journal/json_line.h"
#include "support/fake_platform.h"
#include "support/model_value_cases.h"
#include "support/run_main.h"
#include "support/tiff_builder.h"

namespace kestrino {
namespace {

using test::ByteOrder;
using test::Entry;
using test::FakeFile;
using test::FakePlatform;
using test::MainRun;
using test::RunMain;
using test::TiffBuilder;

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

// A D3 model behind the unreadable 0xA1 entry, in a directory that declares
// more entries than it holds.
std::vector<uint8_t> WarningsThenD3() {
  TiffBuilder b(ByteOrder::kBig);
  b.Header(8).Directory(
      8, {b.Shorts(274, {1}), b.Raw(0xA1, 7, 64, {}).Unstored(90000), b.Ascii(272, "NIKON D3", 20)},
      0, 5);
  return b.bytes();
}

// One file of the folder: its name, and what --json says of it.
struct MixedFile {
  std::string name;
  const char* outcome;
  const char* reason;  // for "not written"
  std::vector<std::string> warnings;
};

const std::vector<std::string> kEveryWarning = {
    "Warning: Nikon Capture bug, too few entries.", "Nikon tag xA1 bug.",
    "Warning: Nikon Capture NX SoftwareVersion bug.", "Warning: Nikon IFDOffsetNext bug."};

// In the search's order (ascending bytes). Held and changed-since files are
// refused by another program only in a real run; a dry run cannot see them.
const std::vector<MixedFile> kMixed = {
    {"/p/a.nef", "changed", nullptr, {}},
    {"/p/b with blanks.nef", "changed", nullptr, {}},
    {"/p/c\nnewline.nef", "changed", nullptr, {}},
    {"/p/d.nef", "other camera", nullptr, {}},
    {"/p/e.nef", "not written", "read-only", {}},
    {"/p/f.nef", "not written", "not the owner", {}},
    {"/p/g.nef", "not written", "held by another program", {}},
    {"/p/h.nef", "not written", "changed since it was read", {}},
    {"/p/i.nef", "no model", nullptr, kEveryWarning},
    {"/p/j.nef", "changed", nullptr, {"Nikon tag xA1 bug.", "Too many tags bug."}},
    {"/p/k.nef", "not a TIFF", nullptr, {}},
    {"/p/l.nef", "cannot open", nullptr, {}},
    {"/p/m.nef", "already", nullptr, {}},
    {"/p/n.nef", "already", nullptr, {}},  // a second name of a.nef, changed by then
    {"/p/\xE9t\xE9-latin1.nef", "changed", nullptr, {}},
};

// others: another program holds g.nef and rewrites h.nef as the run comes
// to write them.
void AddMixedFolder(FakePlatform* fake, bool others) {
  fake->AddFile("/p/a.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  fake->AddFile("/p/b with blanks.nef", test::CameraLikeNef(ByteOrder::kLittle, "NIKON D3"));
  fake->AddFile("/p/c\nnewline.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  fake->AddFile("/p/d.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D4"));
  fake->AddFile("/p/e.nef", test::CameraLikeNef(ByteOrder::kLittle, "NIKON D3")).read_only = true;
  fake->AddFile("/p/f.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3")).not_owner = true;
  fake->AddFile("/p/g.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  fake->AddFile("/p/h.nef", test::CameraLikeNef(ByteOrder::kLittle, "NIKON D3"));
  fake->AddFile("/p/i.nef", EveryWarning());
  fake->AddFile("/p/j.nef", WarningsThenD3());
  fake->AddFile("/p/k.nef", {'n', 'o', 't', ' ', 'a', ' ', 'T', 'I', 'F', 'F'});
  fake->AddFile("/p/l.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3")).unreadable = true;
  fake->AddFile("/p/m.nef", test::CameraLikeNef(ByteOrder::kLittle, "NIKON D700"));
  fake->AddLink("/p/n.nef", "/p/a.nef");
  fake->AddFile("/p/\xE9t\xE9-latin1.nef", test::CameraLikeNef(ByteOrder::kBig, "NIKON D3"));
  if (!others) return;
  FakeFile* held = fake->Find("/p/g.nef");
  FakeFile* rewritten = fake->Find("/p/h.nef");
  fake->on_patch_open = [held, rewritten](FakeFile* file) {
    if (file == held && file->readers == 0) ++file->readers;  // never let go
    if (file == rewritten) {
      for (uint8_t& byte : file->bytes) {
        if (byte == 'N') byte = 'n';  // every "NIKON" is another program's now
      }
    }
  };
}

struct FolderRun {
  MainRun main;
  std::map<std::string, std::vector<uint8_t>> bytes;
  std::map<std::string, std::vector<uint64_t>> times;
  std::vector<std::string> patch_log;
};

FolderRun RunOnMixedFolder(std::vector<std::string> args, bool others, unsigned delay_seed) {
  FakePlatform fake;
  AddMixedFolder(&fake, others);
  std::mt19937 random(delay_seed);
  for (const MixedFile& file : kMixed) {
    if (delay_seed != 0) fake.open_delays[file.name] = static_cast<int>(random() % 2000);
  }
  FolderRun run;
  run.main = RunMain(&fake, args);
  for (const MixedFile& file : kMixed) {
    const FakeFile* found = fake.Find(file.name);
    run.bytes[file.name] = found->bytes;
    run.times[file.name] = std::vector<uint64_t>(found->times, found->times + 3);
  }
  run.patch_log = fake.patch_log;
  return run;
}

std::vector<Json> Lines(const std::string& out) {
  std::vector<Json> objects;
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = out.find('\n', start);
    EXPECT_NE(std::string::npos, end) << "the last line is not ended";
    if (end == std::string::npos) break;
    Json object;
    EXPECT_TRUE(ParseJsonLine(out.substr(start, end - start), &object))
        << out.substr(start, end - start);
    objects.push_back(object);
    start = end + 1;
  }
  return objects;
}

// The text report that the objects stand for, byte for byte.
std::string TextOf(const std::vector<Json>& objects) {
  std::string text;
  for (const Json& object : objects) {
    std::string path;
    EXPECT_TRUE(GetPath(object, &path));
    text += path + " ";
    for (const Json& warning : object["warnings"]) text += warning.get<std::string>() + "\n";
    const std::string outcome = object["outcome"].get<std::string>();
    if (outcome == "changed") {
      text += object["model_before"] == "NIKON D3" ? "D3->D700\n" : "D700->D3\n";
    } else if (outcome == "already") {
      text += "Already " + object["model_before"].get<std::string>().substr(6) + "\n";
    } else if (outcome == "no model" || outcome == "not a TIFF" || outcome == "cannot open") {
      text += "Model not found.\n";
    }
  }
  return text;
}

// Every line parses and names its file byte for byte, in match order, with
// its outcome, warnings and reason; the same run in words, on a copy of the
// folder, says the same. One job and many, files finishing out of order.
TEST(JsonReportTest, EveryFileOfAMixedFolderIsOneExactLine) {
  const FolderRun text = RunOnMixedFolder({"--jobs", "1", "/p/*.nef", "D700"}, true, 0);
  for (const char* jobs : {"1", "4"}) {
    for (unsigned seed = 0; seed <= (jobs[0] == '1' ? 0u : 2u); ++seed) {
      SCOPED_TRACE(std::string(jobs) + " jobs, seed " + std::to_string(seed));
      const FolderRun json =
          RunOnMixedFolder({"--json", "--jobs", jobs, "/p/*.nef", "D700"}, true, seed);
      EXPECT_EQ(text.main.status, json.main.status);
      EXPECT_EQ(text.main.err, json.main.err);
      EXPECT_TRUE(text.bytes == json.bytes);
      const std::vector<Json> objects = Lines(json.main.out);
      ASSERT_EQ(kMixed.size(), objects.size()) << json.main.out;
      for (size_t i = 0; i < kMixed.size(); ++i) {
        const MixedFile& file = kMixed[i];
        const Json& object = objects[i];
        std::string path;
        ASSERT_TRUE(GetPath(object, &path));
        EXPECT_EQ(file.name, path);
        EXPECT_EQ(file.outcome, object["outcome"]) << file.name;
        EXPECT_EQ(file.warnings, object["warnings"].get<std::vector<std::string>>()) << file.name;
        if (file.reason != nullptr) {
          EXPECT_EQ(file.reason, object["reason"]) << file.name;
        } else {
          EXPECT_FALSE(object.contains("reason")) << file.name;
        }
        const std::string outcome = file.outcome;
        if (outcome == "changed") {
          EXPECT_NE(object["model_before"], object["model_after"]) << file.name;
        } else if (outcome == "already" || outcome == "other camera" || outcome == "not written") {
          EXPECT_EQ(object["model_before"], object["model_after"]) << file.name;
        } else {
          EXPECT_TRUE(object["model_before"].is_null()) << file.name;
        }
      }
      EXPECT_EQ("NIKON D4", objects[3]["model_before"]);
      EXPECT_EQ(text.main.out, TextOf(objects));
    }
  }
}

// A dry run prints exactly what the real run then prints, where every due
// write succeeds, in words and in JSON, and leaves every byte and time
// alone, the change time too: no file is opened for writing at all.
TEST(DryRunTest, ReportsWhatTheRealRunThenDoesAndTouchesNothing) {
  // A run that matches nothing leaves the folder as it was made.
  const FolderRun untouched = RunOnMixedFolder({"/p/none*.nef"}, false, 0);
  for (const char* format : {"", "--json"}) {
    for (const char* mode : {"", "D700", "D3"}) {
      for (const char* jobs : {"1", "4"}) {
        SCOPED_TRACE(std::string(format) + " " + mode + ", " + jobs + " jobs");
        std::vector<std::string> options = {"--jobs", jobs};
        if (*format != '\0') options.push_back(format);
        std::vector<std::string> dry = options;
        dry.insert(dry.begin(), "-n");
        dry.push_back("/p/*.nef");
        std::vector<std::string> real = options;
        real.push_back("/p/*.nef");
        if (*mode != '\0') {
          dry.push_back(mode);
          real.push_back(mode);
        }
        const FolderRun dry_run = RunOnMixedFolder(dry, false, jobs[0] == '1' ? 0 : 5);
        const FolderRun real_run = RunOnMixedFolder(real, false, 0);
        EXPECT_EQ(real_run.main.out, dry_run.main.out);
        EXPECT_EQ(real_run.main.status, dry_run.main.status);
        EXPECT_TRUE(untouched.bytes == dry_run.bytes);
        EXPECT_TRUE(untouched.times == dry_run.times);
        for (const std::string& call : dry_run.patch_log) EXPECT_EQ("query", call);
      }
    }
  }
  // Nothing was due in D3 mode but the one D700 file.
  EXPECT_NE(untouched.bytes.at("/p/m.nef"),
            RunOnMixedFolder({"/p/*.nef", "D3"}, false, 0).bytes.at("/p/m.nef"));
}

// A second name of a file reads, in a dry run, as the real run would have
// left it, for a model value of every field type in both byte orders: a
// big-endian value of wide elements, say, reads as neither model once
// changed.
TEST(DryRunTest, SecondNameSeesTheChangeTheFirstWouldHaveMade) {
  for (const test::ModelValueCase& c : test::ModelValueCases()) {
    for (const char* jobs : {"1", "3"}) {
      std::string out[2];
      for (const bool dry : {false, true}) {
        FakePlatform fake;
        fake.AddFile("/p/a.nef", c.file);
        fake.AddLink("/p/b.nef", "/p/a.nef");
        fake.AddLink("/p/c.nef", "/p/a.nef");
        std::vector<std::string> args = {"--jobs", jobs, "/p/*.nef"};
        if (dry) args.insert(args.begin(), "--dry-run");
        if (!c.mode_word.empty()) args.push_back(c.mode_word);
        out[dry] = RunMain(&fake, args).out;
        if (dry) {
          EXPECT_EQ(c.file, fake.Find("/p/a.nef")->bytes) << c.name;
        }
      }
      EXPECT_EQ(out[0], out[1]) << c.name << ", " << jobs << " jobs";
    }
  }
}

// On a terminal the summary says that nothing was written, also for a
// single file.
TEST(DryRunTest, SummarySaysNothingWasWritten) {
  for (const char* name : {"/p/*.nef", "/p/a.nef"}) {
    FakePlatform fake;
    AddMixedFolder(&fake, false);
    fake.terminal_facts.error_is_terminal = true;
    RunMain(&fake, {"--dry-run", name});
    ASSERT_FALSE(fake.terminal_log.empty()) << name;
    const std::string& summary = fake.terminal_log.back();
    EXPECT_NE(std::string::npos, summary.find("\nkestrino: a dry run: nothing was written\n"))
        << summary;
  }
  // A real run does not say it.
  FakePlatform fake;
  AddMixedFolder(&fake, false);
  fake.terminal_facts.error_is_terminal = true;
  RunMain(&fake, {"/p/*.nef"});
  EXPECT_EQ(std::string::npos, fake.terminal_log.back().find("dry run"));
}

}  // namespace
}  // namespace kestrino
