#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "journal/journal_folder.h"
#include "journal/journal_reader.h"
#include "journal/journal_writer.h"
#include "support/fake_platform.h"
#include "support/mixed_folder.h"
#include "support/run_main.h"
#include "support/tiff_builder.h"
#include "swap/content_fingerprint.h"
#include "tiff/byte_stream.h"

namespace kestrino {
namespace {

using test::ByteOrder;
using test::FakePlatform;

constexpr int64_t kDayUs = 86400LL * 1000000;

ChangeRecord Change(const std::string& path) {
  ChangeRecord change;
  change.path = path;
  change.fingerprint.size = 9122;
  change.fingerprint.hash = 0x0123456789ABCDEFULL;
  change.offset = 483;
  std::memcpy(change.before, "3\0\0", 3);
  std::memcpy(change.after, "700", 3);
  return change;
}

JournalHeader Header() {
  JournalHeader header;
  header.version = "1.0";
  header.started_us = 1765000000123456;
  header.cwd = "/home/p\xff";
  header.command = {"kestrino", "archive/**/*.nef", "D700"};
  return header;
}

// Names of any bytes, the program's version, the time and the command come
// back as they went in.
TEST(JournalFormatTest, LinesReadBackExactly) {
  JournalHeader header = Header();
  header.undo = true;
  header.undoes = "/state/kestrino/kestrino-20251206-054640-123456-00.jsonl";
  const std::vector<std::string> paths = {"/p/DSC_0001.NEF", "/p/caf\xc3\xa9 \"x\"\n.nef",
                                          "/p/\xff\xfe.nef", std::string("/p/\xed\xa0\x80.nef")};
  std::string text = JournalHeaderLine(header);
  for (const std::string& path : paths) text += JournalChangeLine(Change(path));
  Journal journal;
  size_t line = 0;
  std::string why;
  ASSERT_TRUE(ParseJournal(text, &journal, &line, &why)) << line << ": " << why;
  EXPECT_EQ("1.0", journal.header.version);
  EXPECT_EQ("2025-12-06T05:46:40.123456Z", journal.header.started);
  EXPECT_EQ(header.cwd, journal.header.cwd);
  EXPECT_EQ(header.command, journal.header.command);
  EXPECT_TRUE(journal.header.undo);
  EXPECT_EQ(header.undoes, journal.header.undoes);
  ASSERT_EQ(paths.size(), journal.changes.size());
  for (size_t i = 0; i < paths.size(); ++i) {
    const ChangeRecord& change = journal.changes[i];
    EXPECT_EQ(paths[i], change.path);
    EXPECT_EQ(9122, change.fingerprint.size);
    EXPECT_EQ(0x0123456789ABCDEFULL, change.fingerprint.hash);
    EXPECT_EQ(483u, change.offset);
    EXPECT_EQ(0, std::memcmp(change.before, "3\0\0", 3));
    EXPECT_EQ(0, std::memcmp(change.after, "700", 3));
  }
  // One line each, readable as text.
  EXPECT_EQ(1 + paths.size(), static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
  EXPECT_NE(std::string::npos,
            JournalChangeLine(Change("/p/a.nef"))
                .find("{\"path\":\"/p/a.nef\",\"size\":9122,\"fingerprint\":\"0123456789abcdef\","
                      "\"offset\":483,\"before\":\"330000\",\"after\":\"373030\"}"));
}

// A journal torn by a power cut: whatever follows its last whole line (part
// of a line, zeros where the system had made room for bytes it never wrote,
// or both) is set apart with the line it begins in, and every whole line
// before it is read.
TEST(JournalFormatTest, TornEndsAreSetApart) {
  const std::string header = JournalHeaderLine(Header());
  const std::string change = JournalChangeLine(Change("/p/a.nef"));
  const std::string zeros(4096, '\0');
  struct Case {
    const char* name;
    std::string text;
    size_t changes;
    JournalTail torn;
  };
  const std::vector<Case> cases = {
      {"whole", header + change, 1, {0, 0}},
      {"header alone", header, 0, {0, 0}},
      {"cut last line", header + change + change.substr(0, 40), 1, {3, 40}},
      {"cut last line end",
       header + change.substr(0, change.size() - 1),
       0,
       {2, change.size() - 1}},
      {"zeros", header + change + zeros, 1, {3, zeros.size()}},
      {"cut line and zeros", header + change.substr(0, 7) + zeros, 0, {2, 7 + zeros.size()}},
      {"lines of a batch never synced", header + change + change + change.substr(0, 1), 2, {4, 1}},
  };
  for (const Case& c : cases) {
    Journal journal;
    size_t line = 0;
    std::string why;
    ASSERT_TRUE(ParseJournal(c.text, &journal, &line, &why)) << c.name << ": " << why;
    EXPECT_EQ(c.changes, journal.changes.size()) << c.name;
    EXPECT_EQ(c.torn.line, journal.torn.line) << c.name;
    EXPECT_EQ(c.torn.bytes, journal.torn.bytes) << c.name;
  }
}

// Anything else this program would not have written is refused whole, with
// the number of the first line found wrong.
TEST(JournalFormatTest, MalformedJournalsAreRefusedWithTheirLine) {
  const std::string header = JournalHeaderLine(Header());
  const std::string change = JournalChangeLine(Change("/p/a.nef"));
  auto with = [&](const std::string& from, const std::string& to) {
    std::string line = change;
    const size_t at = line.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return line.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string text;
    size_t line;
  };
  const std::vector<Case> cases = {
      {"empty", "", 1},
      {"cut header", header.substr(0, header.size() - 1), 1},
      {"another program's file", "{\"name\":\"x\"}\n" + change, 1},
      {"not JSON", "#!/bin/sh\n", 1},
      {"later format", "{\"kestrino_journal\":2}\n", 1},
      {"header field of wrong type", std::string(header).replace(header.find("\"1.0\""), 5, "1.0"),
       1},
      {"command not strings", std::string(header).replace(header.find("[\"kestrino\""), 11, "[7"),
       1},
      {"cut header and zeros", header.substr(0, 30) + std::string(100, '\0'), 1},
      {"zeros before a line", header + std::string(10, '\0') + change, 2},
      {"line too long, cut off", header + std::string(kMaxJournalLineBytes + 1, ' '), 2},
      {"empty line", header + "\n" + change, 2},
      {"array", header + "[1,2]\n", 2},
      {"no path", header + with("\"path\":\"/p/a.nef\",", ""), 2},
      {"empty path", header + with("\"/p/a.nef\"", "\"\""), 2},
      {"path a number", header + with("\"/p/a.nef\"", "7"), 2},
      {"bad path hex", header + with("\"path\":\"/p/a.nef\"", "\"path\":\"x\",\"path_hex\":\"zz\""),
       2},
      {"size negative", header + with("9122", "-1"), 2},
      {"size a string", header + with("9122", "\"9122\""), 2},
      {"size fractional", header + with("9122", "9122.5"), 2},
      {"fingerprint short", header + with("0123456789abcdef", "0123"), 2},
      {"fingerprint upper case", header + with("0123456789abcdef", "0123456789ABCDEF"), 2},
      {"offset beyond 32 bits", header + with("483", "4294967296"), 2},
      {"before of 2 bytes", header + with("\"330000\"", "\"3300\""), 2},
      {"before not hex", header + with("\"330000\"", "\"33000g\""), 2},
      {"after missing", header + with(",\"after\":\"373030\"", ""), 2},
      {"second change bad", header + change + with("483", "true") + change, 3},
      {"line too long", header + std::string(kMaxJournalLineBytes + 1, ' ') + "\n", 2},
  };
  for (const Case& c : cases) {
    Journal journal;
    size_t line = 0;
    std::string why;
    EXPECT_FALSE(ParseJournal(c.text, &journal, &line, &why)) << c.name;
    EXPECT_EQ(c.line, line) << c.name << ": " << why;
    EXPECT_FALSE(why.empty()) << c.name;
  }
}

TEST(JournalNameTest, NamesSortAsTheRunsStartedAndReadBack) {
  const int64_t start = 1765000000123456;
  std::vector<std::string> names = {JournalName(start + 1, 0), JournalName(start, 1),
                                    JournalName(start, 0), JournalName(start + kDayUs * 400, 0),
                                    JournalName(start - 1, 99)};
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ((std::vector<std::string>{names[4], names[2], names[1], names[0], names[3]}), sorted);
  EXPECT_EQ("kestrino-20251206-054640-123456-00.jsonl", JournalName(start, 0));
  int64_t back = 0;
  EXPECT_TRUE(ParseJournalName(names[3], &back));
  EXPECT_EQ(start + kDayUs * 400, back);
  for (const char* other : {"kestrino-20251206-054640-123456-00.json", "notes.txt",
                            "kestrino-20251306-054640-123456-00.jsonl",
                            "kestrino-2025120x-054640-123456-00.jsonl", ""}) {
    EXPECT_FALSE(ParseJournalName(other, &back)) << other;
  }
}

// Journals within the age are kept, and the newest few whatever their age;
// beyond the most that are kept, the oldest go whatever their age. Other
// files are never touched.
TEST(JournalPruneTest, AgeAndNumberAtTheirEdges) {
  const int64_t now = 1765000000000000;
  const int64_t edge = now - kJournalKeepDays * kDayUs;
  auto names_at = [](int64_t newest, size_t count, int64_t step) {
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) {
      names.push_back(JournalName(newest - static_cast<int64_t>(i) * step, 0));
    }
    return names;
  };
  // At the age limit and a microsecond before it, with few journals: all kept.
  EXPECT_TRUE(JournalsToPrune({JournalName(edge, 0), JournalName(edge - 1, 0)}, now).empty());
  // Many old ones: the newest kJournalsKeptAnyway stay, the older go; one
  // exactly at the limit stays.
  {
    std::vector<std::string> names = names_at(edge - 1, kJournalsKeptAnyway + 3, 1000);
    names.push_back(JournalName(edge, 0));
    names.push_back("notes.txt");
    const std::vector<std::string> removed = JournalsToPrune(names, now);
    // edge counts as one of the newest kept, so 4 old ones go.
    ASSERT_EQ(4u, removed.size());
    EXPECT_EQ(names[kJournalsKeptAnyway - 1], removed[0]);
    EXPECT_EQ(names[kJournalsKeptAnyway + 2], removed[3]);
  }
  // Young ones beyond the most kept: the oldest go, exactly as many as are
  // beyond it.
  {
    const std::vector<std::string> names = names_at(now, kMaxJournals + 2, 1000);
    const std::vector<std::string> removed = JournalsToPrune(names, now);
    ASSERT_EQ(2u, removed.size());
    EXPECT_EQ(names[kMaxJournals], removed[0]);
    EXPECT_EQ(names[kMaxJournals + 1], removed[1]);
    EXPECT_TRUE(JournalsToPrune(names_at(now, kMaxJournals, 1000), now).empty());
  }
}

// What one stream reads of a file, fingerprinted.
ContentFingerprint Read(FakePlatform* fake, const std::string& path,
                        const std::vector<std::pair<int32_t, uint32_t>>& reads, uint32_t left_out) {
  ContentFingerprinter fingerprinter;
  TappedFileStream stream(fake->platform().file, &fingerprinter);
  stream.open(path.c_str());
  stream.seek(0, 2);
  uint8_t buffer[64];
  for (const auto& read : reads) {
    stream.seek(read.first, 0);
    stream.read(buffer, read.second);
  }
  std::vector<uint8_t>& bytes = fake->Find(path)->bytes;
  return fingerprinter.Fingerprint(left_out, bytes.data() + left_out, 3);
}

// The fingerprint covers what was read, whatever the order and the cuts,
// and leaves out the changed bytes and what was never read; the reader reads
// a file the same way each time, so a byte read twice counts twice.
TEST(ContentFingerprintTest, CoversTheBytesReadOnly) {
  FakePlatform fake;
  std::vector<uint8_t> bytes(200);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  fake.AddFile("/f", bytes);
  const std::vector<std::pair<int32_t, uint32_t>> reads = {{0, 8}, {40, 30}, {100, 11}};
  const ContentFingerprint first = Read(&fake, "/f", reads, 107);
  EXPECT_EQ(200, first.size);
  // Other cuts, another order: the same.
  EXPECT_EQ(first.hash,
            Read(&fake, "/f", {{100, 5}, {40, 10}, {105, 6}, {0, 8}, {50, 20}}, 107).hash);
  EXPECT_NE(first.hash, Read(&fake, "/f", {{0, 8}, {40, 30}, {100, 11}, {40, 1}}, 107).hash);
  // The changed bytes, and a byte nobody read, may differ.
  fake.Find("/f")->bytes[107] = 'x';
  fake.Find("/f")->bytes[109] = 'y';
  fake.Find("/f")->bytes[150] = 'z';
  EXPECT_EQ(first.hash, Read(&fake, "/f", reads, 107).hash);
  // A byte that was read may not; nor may what was read.
  fake.Find("/f")->bytes[3] ^= 1;
  EXPECT_NE(first.hash, Read(&fake, "/f", reads, 107).hash);
  fake.Find("/f")->bytes[3] ^= 1;
  EXPECT_NE(first.hash, Read(&fake, "/f", {{0, 8}, {40, 31}, {100, 11}}, 107).hash);
  // The size is the file's.
  fake.Find("/f")->bytes.push_back(0);
  EXPECT_EQ(201, Read(&fake, "/f", reads, 107).size);
}

// A fingerprint is kept in journals: the same file read the same way gives
// the value that journals of earlier versions hold, so that they are still
// taken back. The values were recorded by the first version with journals.
TEST(ContentFingerprintTest, JournalsOfEarlierVersionsStillMatch) {
  FakePlatform fake;
  test::AddMixedFolder(&fake);
  ASSERT_EQ(0, test::RunMain(&fake, {"-j", "1", "/p/*.nef"}).status);
  ASSERT_EQ(1u, fake.journal_files.size());
  const std::string& journal = fake.journal_files.begin()->second;
  for (const char* expected :
       {"\"path\":\"/p/a.nef\",\"size\":9122,\"fingerprint\":\"d16dc7a2eed80390\"",
        "\"path\":\"/p/b.nef\",\"size\":9122,\"fingerprint\":\"45146efb14deffbb\"",
        "\"path\":\"/p/e.nef\",\"size\":70,\"fingerprint\":\"ae4543a3d295e016\"",
        "\"path\":\"/p/v10.nef\",\"size\":124,\"fingerprint\":\"6fc10ec1dfa9edf1\""}) {
    EXPECT_NE(std::string::npos, journal.find(expected)) << expected;
  }
}

// A writer whose journal goes to the fake's state folder.
class JournalWriterTest : public ::testing::Test {
 protected:
  JournalWriterTest() { fake_.journal_clock_us = Header().started_us + kDayUs; }

  // The kinds of what reached the disk, in order: "name", "append" and
  // "sync".
  std::vector<std::string> DiskKinds() const {
    std::vector<std::string> kinds;
    for (const FakePlatform::DiskEvent& event : fake_.disk_log) {
      switch (event.kind) {
        case FakePlatform::DiskEvent::Kind::kJournalName:
          kinds.push_back("name");
          break;
        case FakePlatform::DiskEvent::Kind::kJournalAppend:
          kinds.push_back("append");
          break;
        case FakePlatform::DiskEvent::Kind::kJournalSync:
          kinds.push_back("sync");
          break;
        case FakePlatform::DiskEvent::Kind::kFileWrite:
          kinds.push_back("file");
          break;
      }
    }
    return kinds;
  }

  FakePlatform fake_;
};

// Nothing until the first change; then the journal's name goes on the disk,
// and the header and every change recorded before anybody waits go on it
// with one append and one sync; names made absolute; older journals pruned.
TEST_F(JournalWriterTest, MadeAtTheFirstChangeAndSyncedInBatches) {
  const std::string old = "/state/kestrino/" + JournalName(Header().started_us - 200 * kDayUs, 0);
  for (size_t i = 0; i < kJournalsKeptAnyway; ++i) {
    fake_.journal_files["/state/kestrino/" + JournalName(Header().started_us - i - 1, 0)] = "x";
  }
  fake_.journal_files[old] = "x";
  fake_.journal_files["/state/kestrino/notes.txt"] = "x";
  const std::string path = "/state/kestrino/kestrino-20251206-054640-123456-00.jsonl";
  {
    JournalWriter writer(fake_.platform().journal, fake_.platform().directory, Header());
    EXPECT_EQ("", writer.path());
    const uint64_t a = writer.Record(Change("a.nef"));
    const uint64_t b = writer.Record(Change("/p/b.nef"));
    ASSERT_NE(0u, a);
    ASSERT_NE(0u, b);
    EXPECT_EQ(path, writer.path());
    EXPECT_EQ(std::vector<std::string>{"name"}, DiskKinds());
    EXPECT_FALSE(writer.Settled(a));
    EXPECT_TRUE(writer.WaitUntilDurable(a));
    EXPECT_TRUE(writer.Settled(b));
    EXPECT_EQ((std::vector<std::string>{"name", "append", "sync"}), DiskKinds());
    const uint64_t c = writer.Record(Change("/p/c.nef"));
    EXPECT_FALSE(writer.Settled(c));
    EXPECT_TRUE(writer.WaitUntilDurable(c));
    EXPECT_TRUE(writer.WaitUntilDurable(b));
    EXPECT_EQ(2, writer.syncs());
    EXPECT_EQ(3, writer.changes());
  }
  EXPECT_EQ(0u, fake_.journal_files.count(old));
  EXPECT_EQ(1u, fake_.journal_files.count("/state/kestrino/notes.txt"));
  Journal journal;
  size_t line;
  std::string why;
  ASSERT_TRUE(ParseJournal(fake_.journal_files[path], &journal, &line, &why));
  ASSERT_EQ(3u, journal.changes.size());
  EXPECT_EQ("/cwd/a.nef", journal.changes[0].path);
  EXPECT_EQ("/p/b.nef", journal.changes[1].path);
}

// Two runs started in the same microsecond get a journal each.
TEST_F(JournalWriterTest, RunsStartedTogetherNeverShareAJournal) {
  JournalWriter first(fake_.platform().journal, fake_.platform().directory, Header());
  JournalWriter second(fake_.platform().journal, fake_.platform().directory, Header());
  EXPECT_NE(0u, first.Record(Change("/p/a.nef")));
  EXPECT_NE(0u, second.Record(Change("/p/b.nef")));
  EXPECT_NE(first.path(), second.path());
  EXPECT_EQ("/state/kestrino/kestrino-20251206-054640-123456-01.jsonl", second.path());
}

// A journal whose write or sync fails takes nothing more: no record that
// failed is ever durable, and it says why; a default journal that cannot be
// made lets the run go on without one, its records settled at once.
TEST_F(JournalWriterTest, FailuresAreKept) {
  struct Failure {
    int appends;
    int syncs;
    const char* why;
  };
  for (const Failure& f :
       {Failure{1, -1, "No space left on device"}, Failure{-1, 1, "Input/output error"}}) {
    FakePlatform fake;
    fake.journal_appends_before_failure = f.appends;
    fake.journal_syncs_before_failure = f.syncs;
    JournalWriter writer(fake.platform().journal, fake.platform().directory, Header());
    const uint64_t a = writer.Record(Change("/p/a.nef"));
    EXPECT_TRUE(writer.WaitUntilDurable(a));
    const uint64_t b = writer.Record(Change("/p/b.nef"));
    EXPECT_FALSE(writer.WaitUntilDurable(b)) << f.why;
    EXPECT_TRUE(writer.Settled(b));
    EXPECT_TRUE(writer.WaitUntilDurable(a));
    EXPECT_EQ(0u, writer.Record(Change("/p/c.nef")));
    std::string why;
    EXPECT_TRUE(writer.Failed(&why));
    EXPECT_EQ(f.why, why);
    EXPECT_EQ(1, writer.changes());
  }
  for (int fault = 0; fault < 4; ++fault) {
    FakePlatform fake;
    if (fault == 0) fake.journal_state_folder.clear();
    if (fault == 1) fake.journal_folder_fails = true;
    if (fault == 2) fake.journal_create_fails = true;
    if (fault == 3) fake.journal_name_sync_fails = true;
    JournalWriter writer(fake.platform().journal, fake.platform().directory, Header());
    const uint64_t a = writer.Record(Change("/p/a.nef"));
    EXPECT_NE(0u, a);
    EXPECT_TRUE(writer.Settled(a));
    EXPECT_TRUE(writer.WaitUntilDurable(a));
    std::string why;
    EXPECT_TRUE(writer.Unavailable(&why)) << fault;
    EXPECT_FALSE(writer.Failed(&why));
    EXPECT_TRUE(fake.journal_files.empty()) << fault;
  }
}

// With a thread of its own, the journal puts its records on the disk once
// enough wait, without anybody waiting for them.
TEST_F(JournalWriterTest, BackgroundSyncNeedsNoWaiter) {
  JournalWriter writer(fake_.platform().journal, fake_.platform().directory, Header());
  writer.SyncInBackground();
  uint64_t last = 0;
  for (int i = 0; i < JournalWriter::kRecordsPerBackgroundSync; ++i) {
    last = writer.Record(Change("/p/" + std::to_string(i) + ".nef"));
  }
  // A guard of minutes, not a window: the sync must come, however slowly.
  for (int waited = 0; waited < 300000 && !writer.Settled(last); ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(writer.Settled(last));
  EXPECT_EQ(1, writer.syncs());
  EXPECT_EQ(JournalWriter::kRecordsPerBackgroundSync, writer.changes());
}

// A named journal is made at once, its header and name on the disk,
// refused where a file of its name is, and removed again when the run
// changed nothing; so is a default one whose records never reached the
// disk.
TEST_F(JournalWriterTest, NamedJournal) {
  std::string why;
  {
    JournalWriter writer(fake_.platform().journal, fake_.platform().directory, Header());
    ASSERT_TRUE(writer.CreateNamed("/p/run.jsonl", &why)) << why;
    EXPECT_EQ(1u, fake_.journal_files.count("/p/run.jsonl"));
    EXPECT_EQ((std::vector<std::string>{"append", "sync", "name"}), DiskKinds());
    EXPECT_EQ(JournalHeaderLine(Header()), fake_.journal_files["/p/run.jsonl"]);
  }
  EXPECT_EQ(0u, fake_.journal_files.count("/p/run.jsonl"));
  fake_.journal_files["/p/run.jsonl"] = "mine";
  {
    JournalWriter writer(fake_.platform().journal, fake_.platform().directory, Header());
    EXPECT_FALSE(writer.CreateNamed("/p/run.jsonl", &why));
    EXPECT_EQ("a file of that name exists", why);
    EXPECT_EQ("mine", fake_.journal_files["/p/run.jsonl"]);
  }
  // A default journal whose only record nobody waited for: no change was
  // written after it.
  {
    JournalWriter writer(fake_.platform().journal, fake_.platform().directory, Header());
    EXPECT_NE(0u, writer.Record(Change("/p/a.nef")));
    EXPECT_NE("", writer.path());
  }
  EXPECT_EQ(1u, fake_.journal_files.size());
}

}  // namespace
}  // namespace kestrino
