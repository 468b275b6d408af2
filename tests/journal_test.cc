#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "journal/crc32c.h"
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
  header.run = std::string(32, 'a');
  header.version = "1.0";
  header.started_us = 1765000000123456;
  header.cwd = "/home/p\xff";
  header.command = {"kestrino", "archive/**/*.nef", "D700"};
  return header;
}

// The checksum is CRC-32C as iSCSI and LevelDB have it, and continues.
TEST(JournalFormatTest, ChecksumIsCrc32c) {
  EXPECT_EQ(0xE3069283u, Crc32c("123456789", 9));
  EXPECT_EQ(0u, Crc32c("", 0));
  const uint32_t first = Crc32c("12345", 5);
  EXPECT_EQ(0xE3069283u, Crc32cExtend(first, "6789", 4));
  const std::string zeros(32, '\0');
  EXPECT_EQ(0x8A9136AAu, Crc32c(zeros.data(), zeros.size()));
}

// Names of any bytes, the program's version, the time, the command, the
// run's identity and an undo's closing line come back as they went in.
TEST(JournalFormatTest, LinesReadBackExactly) {
  FakePlatform fake;
  JournalHeader header = Header();
  header.undo = true;
  header.undoes = "/state/kestrino/kestrino-000007-20251206-054640.jsonl";
  header.undoes_run = std::string(32, 'b');
  const std::vector<std::string> paths = {"/p/DSC_0001.NEF", "/p/caf\xc3\xa9 \"x\"\n.nef",
                                          "/p/\xff\xfe.nef", std::string("/p/\xed\xa0\x80.nef")};
  LineChain chain;
  std::string text = JournalHeaderLine(header, &chain);
  for (const std::string& path : paths) text += JournalChangeLine(Change(path), &chain);
  text += JournalClosingLine(header.undoes_run, 2, &chain);
  Journal journal;
  size_t line = 0;
  std::string why;
  ASSERT_TRUE(ParseJournal(text, fake.platform().directory, &journal, &line, &why))
      << line << ": " << why;
  EXPECT_EQ(kJournalFormat, journal.header.format);
  EXPECT_EQ(header.run, journal.header.run);
  EXPECT_EQ("1.0", journal.header.version);
  EXPECT_EQ("2025-12-06T05:46:40.123456Z", journal.header.started);
  EXPECT_EQ(header.cwd, journal.header.cwd);
  EXPECT_EQ(header.command, journal.header.command);
  EXPECT_TRUE(journal.header.undo);
  EXPECT_EQ(header.undoes, journal.header.undoes);
  EXPECT_EQ(header.undoes_run, journal.header.undoes_run);
  EXPECT_TRUE(journal.closing.present);
  EXPECT_EQ(2u, journal.closing.left);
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
  // One line each, readable as text, the checksum last: that of the line's
  // bytes before it, continued from the line before.
  EXPECT_EQ(2 + paths.size(), static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
  LineChain fresh;
  const std::string head = JournalHeaderLine(Header(), &fresh);
  const std::string body =
      "{\"path\":\"/p/a.nef\",\"size\":9122,\"fingerprint\":\"0123456789abcdef\","
      "\"offset\":483,\"before\":\"330000\",\"after\":\"373030\"";
  const uint32_t head_crc = Crc32c(head.data(), head.size() - 19);
  char expected[16];
  std::snprintf(expected, sizeof expected, "%08x",
                Crc32cExtend(head_crc, body.data(), body.size()));
  EXPECT_EQ(body + ",\"crc\":\"" + expected + "\"}\n",
            JournalChangeLine(Change("/p/a.nef"), &fresh));
}

// A journal of the format written before checksums and identities is still
// read, whole, torn or refused by the same rules on bytes and names.
TEST(JournalFormatTest, JournalsOfTheEarlierFormatStillRead) {
  FakePlatform fake;
  const std::string header =
      "{\"kestrino_journal\":1,\"version\":\"1.0\",\"started\":\"2025-12-06T05:46:40.123456Z\","
      "\"cwd\":\"/home/p\",\"command\":[\"kestrino\",\"*.nef\"]}\n";
  const std::string change =
      "{\"path\":\"/home/p/a.nef\",\"size\":9122,\"fingerprint\":\"0123456789abcdef\","
      "\"offset\":483,\"before\":\"330000\",\"after\":\"373030\"}\n";
  Journal journal;
  size_t line = 0;
  std::string why;
  ASSERT_TRUE(ParseJournal(header + change + change.substr(0, 9), fake.platform().directory,
                           &journal, &line, &why))
      << why;
  EXPECT_EQ(kJournalFormatUnchecked, journal.header.format);
  EXPECT_EQ("", journal.header.run);
  ASSERT_EQ(1u, journal.changes.size());
  EXPECT_EQ("/home/p/a.nef", journal.changes[0].path);
  EXPECT_EQ(3u, journal.torn.line);
  const std::string undo =
      "{\"kestrino_journal\":1,\"version\":\"1.0\",\"started\":\"2025-12-06T05:46:40.123456Z\","
      "\"cwd\":\"/home/p\",\"command\":[\"kestrino\",\"--undo\"],\"undoes\":\"/s/k.jsonl\"}\n";
  ASSERT_TRUE(ParseJournal(undo, fake.platform().directory, &journal, &line, &why)) << why;
  EXPECT_EQ("/s/k.jsonl", journal.header.undoes);
  for (const auto& damage :
       std::vector<std::pair<std::string, std::string>>{{"\"330000\"", "\"414243\""},
                                                        {"\"373030\"", "\"330000\""},
                                                        {"/home/p/a.nef", "a.nef"},
                                                        {"/home/p/a.nef", "/home/p/a.txt"}}) {
    std::string damaged = change;
    damaged.replace(damaged.find(damage.first), damage.first.size(), damage.second);
    EXPECT_FALSE(ParseJournal(header + damaged, fake.platform().directory, &journal, &line, &why))
        << damage.second;
    EXPECT_EQ(2u, line) << damage.second;
  }
}

// A journal torn by a power cut: whatever follows its last whole line (part
// of a line, zeros where the system had made room for bytes it never wrote,
// or both) is set apart with the line it begins in, and every whole line
// before it is read.
TEST(JournalFormatTest, TornEndsAreSetApart) {
  FakePlatform fake;
  LineChain chain;
  const std::string header = JournalHeaderLine(Header(), &chain);
  const std::string change = JournalChangeLine(Change("/p/a.nef"), &chain);
  const std::string second = JournalChangeLine(Change("/p/a.nef"), &chain);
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
      {"cut last line", header + change + second.substr(0, 40), 1, {3, 40}},
      {"cut last line end",
       header + change.substr(0, change.size() - 1),
       0,
       {2, change.size() - 1}},
      {"zeros", header + change + zeros, 1, {3, zeros.size()}},
      {"cut line and zeros", header + change.substr(0, 7) + zeros, 0, {2, 7 + zeros.size()}},
      {"lines of a batch never synced", header + change + second + change.substr(0, 1), 2, {4, 1}},
  };
  for (const Case& c : cases) {
    Journal journal;
    size_t line = 0;
    std::string why;
    ASSERT_TRUE(ParseJournal(c.text, fake.platform().directory, &journal, &line, &why))
        << c.name << ": " << why;
    EXPECT_EQ(c.changes, journal.changes.size()) << c.name;
    EXPECT_EQ(c.torn.line, journal.torn.line) << c.name;
    EXPECT_EQ(c.torn.bytes, journal.torn.bytes) << c.name;
  }
}

// One bit flipped anywhere in a change line, the checksum's own digits
// included, refuses the journal at that line.
TEST(JournalFormatTest, EveryFlippedBitIsRefusedAtItsLine) {
  FakePlatform fake;
  LineChain chain;
  const std::string header = JournalHeaderLine(Header(), &chain);
  const std::string change = JournalChangeLine(Change("/p/a.nef"), &chain);
  const std::string after = JournalChangeLine(Change("/p/b.nef"), &chain);
  for (size_t at = 0; at + 1 < change.size(); ++at) {
    for (const uint8_t bit : {0x01, 0x20, 0x80}) {
      std::string damaged = change;
      damaged[at] = static_cast<char>(damaged[at] ^ bit);
      Journal journal;
      size_t line = 0;
      std::string why;
      EXPECT_FALSE(
          ParseJournal(header + damaged + after, fake.platform().directory, &journal, &line, &why))
          << at << " " << int{bit};
      EXPECT_EQ(2u, line) << at << " " << int{bit} << ": " << why;
    }
  }
}

// Anything else this program would not have written is refused whole, with
// the number of the first line found wrong, also where every line's
// checksum holds (a journal composed by hand or by another program).
TEST(JournalFormatTest, MalformedJournalsAreRefusedWithTheirLine) {
  FakePlatform fake;
  // The lines sealed in order, as a writer would have sealed them.
  auto sealed = [](const std::vector<std::string>& bodies) {
    LineChain chain;
    std::string text;
    for (const std::string& body : bodies) text += chain.Seal(body);
    return text;
  };
  auto body = [](const std::string& line) { return line.substr(0, line.size() - 19) + "}"; };
  LineChain chain;
  JournalHeader undo_header = Header();
  undo_header.undo = true;
  undo_header.undoes = "/state/kestrino/x.jsonl";
  undo_header.undoes_run = std::string(32, 'b');
  const std::string header = body(JournalHeaderLine(Header(), &chain));
  const std::string undo = body(JournalHeaderLine(undo_header, &chain));
  const std::string a = body(JournalChangeLine(Change("/p/a.nef"), &chain));
  const std::string b = body(JournalChangeLine(Change("/p/b.nef"), &chain));
  const std::string closing = body(JournalClosingLine(undo_header.undoes_run, 0, &chain));
  auto with = [&](const std::string& from, const std::string& to) {
    std::string line = a;
    const size_t at = line.find(from);
    EXPECT_NE(std::string::npos, at) << from;
    return line.replace(at, from.size(), to);
  };
  const std::string whole = sealed({header, a, b});
  const size_t second_end = whole.find('\n', whole.find('\n') + 1) + 1;
  struct Case {
    const char* name;
    std::string text;
    size_t line;
  };
  const std::vector<Case> cases = {
      {"empty", "", 1},
      {"cut header", whole.substr(0, whole.find('\n')), 1},
      {"another program's file", "{\"name\":\"x\"}\n" + sealed({a}), 1},
      {"not JSON", "#!/bin/sh\n", 1},
      {"later format", "{\"kestrino_journal\":3}\n", 1},
      {"no checksum", header + "\n", 1},
      {"checksum of another line",
       header.substr(0, header.size() - 1) + sealed({a}).substr(a.size() - 1), 1},
      {"run not an identity",
       sealed({std::string(header).replace(header.find("\"run\":\"") + 7, 2, "xy")}), 1},
      {"undo without the run it takes",
       sealed({undo.substr(0, undo.find(",\"undoes_run\"")) + "}"}), 1},
      {"header field of wrong type",
       sealed({std::string(header).replace(header.find("\"1.0\""), 5, "1.0")}), 1},
      {"a line removed", whole.substr(0, whole.find('\n') + 1) + whole.substr(second_end), 2},
      {"two lines swapped",
       sealed({header}) + whole.substr(second_end) +
           whole.substr(whole.find('\n') + 1, second_end - whole.find('\n') - 1),
       2},
      {"a line added twice", whole + whole.substr(second_end), 4},
      {"zeros before a line",
       sealed({header}) + std::string(10, '\0') +
           sealed({header, a}).substr(sealed({header}).size()),
       2},
      {"line too long, cut off", sealed({header}) + std::string(kMaxJournalLineBytes + 1, ' '), 2},
      {"empty line", sealed({header}) + "\n", 2},
      {"array", sealed({header, "[1,2]"}), 2},
      {"no path", sealed({header, with("\"path\":\"/p/a.nef\",", "")}), 2},
      {"path a number", sealed({header, with("\"/p/a.nef\"", "7")}), 2},
      {"relative path", sealed({header, with("\"/p/a.nef\"", "\"p/a.nef\"")}), 2},
      {"not a .nef", sealed({header, with("\"/p/a.nef\"", "\"/p/a.nef.txt\"")}), 2},
      {"bad path hex",
       sealed({header, with("\"path\":\"/p/a.nef\"", "\"path\":\"x\",\"path_hex\":\"zz\"")}), 2},
      {"size negative", sealed({header, with("9122", "-1")}), 2},
      {"fingerprint upper case", sealed({header, with("0123456789abcdef", "0123456789ABCDEF")}), 2},
      {"offset beyond 32 bits", sealed({header, with("483", "4294967296")}), 2},
      {"before of 2 bytes", sealed({header, with("\"330000\"", "\"3300\"")}), 2},
      {"before no model's", sealed({header, with("\"330000\"", "\"414243\"")}), 2},
      {"control bytes", sealed({header, with("\"373030\"", "\"070809\"")}), 2},
      {"before and after the same", sealed({header, with("\"373030\"", "\"330000\"")}), 2},
      {"after missing", sealed({header, with(",\"after\":\"373030\"", "")}), 2},
      {"second change bad", sealed({header, a, with("483", "true"), b}), 3},
      {"a run's journal closing", sealed({header, a, closing}), 3},
      {"a line after the closing", sealed({undo, a, closing, b}), 4},
      {"closing another run", sealed({undo, a, std::string(closing).replace(12, 1, "c")}), 3},
  };
  for (const Case& c : cases) {
    Journal journal;
    size_t line = 0;
    std::string why;
    EXPECT_FALSE(ParseJournal(c.text, fake.platform().directory, &journal, &line, &why)) << c.name;
    EXPECT_EQ(c.line, line) << c.name << ": " << why;
    EXPECT_FALSE(why.empty()) << c.name;
  }
  Journal journal;
  size_t line = 0;
  std::string why;
  EXPECT_TRUE(
      ParseJournal(sealed({undo, a, b, closing}), fake.platform().directory, &journal, &line, &why))
      << why;
}

// The history's order is the sequence number's; journals of the earlier
// form come first, in the order of their names; the time in the name is
// for people.
TEST(JournalNameTest, OrderIsTheSequenceWhateverTheDates) {
  const int64_t start = 1765000000123456;
  EXPECT_EQ("kestrino-000042-20251206-054640.jsonl", JournalName(42, start));
  EXPECT_EQ("kestrino-1234567-20251206-054640.jsonl", JournalName(1234567, start));
  std::vector<std::string> names = {
      JournalName(3, start - 20 * 365 * kDayUs),   // the clock 20 years behind
      JournalName(2, start + 20 * 365 * kDayUs),   // the clock 20 years ahead
      JournalName(1000000, start),                 // wider
      "kestrino-20251206-054640-123456-00.jsonl",  // the earlier form
      "kestrino-20240101-000000-000000-00.jsonl",
      JournalName(1, start)};
  std::sort(names.begin(), names.end(), EarlierInHistory);
  EXPECT_EQ(
      (std::vector<std::string>{
          "kestrino-20240101-000000-000000-00.jsonl", "kestrino-20251206-054640-123456-00.jsonl",
          JournalName(1, start), JournalName(2, start + 20 * 365 * kDayUs),
          JournalName(3, start - 20 * 365 * kDayUs), JournalName(1000000, start)}),
      names);
  EXPECT_EQ(1000001u, NextJournalSequence(names));
  EXPECT_EQ(1u, NextJournalSequence({"kestrino-20251206-054640-123456-00.jsonl", "notes.txt"}));
  JournalPlace place;
  EXPECT_TRUE(ParseJournalName(JournalName(42, start), &place));
  EXPECT_EQ(42u, place.sequence);
  EXPECT_EQ(start - 123456, place.started_us);
  EXPECT_TRUE(ParseJournalName("kestrino-20251206-054640-123456-00.jsonl", &place));
  EXPECT_EQ(0u, place.sequence);
  EXPECT_EQ(start, place.started_us);
  for (const char* other :
       {"kestrino-000042-20251206-054640.json", "notes.txt",
        "kestrino-000000-20251206-054640.jsonl", "kestrino-00042-20251206-054640.jsonl",
        "kestrino-0000042-20251206-054640.jsonl", "kestrino-000042-20251306-054640.jsonl",
        "kestrino-20251306-054640-123456-00.jsonl", "kestrino-2025120x-054640-123456-00.jsonl",
        ""}) {
    EXPECT_FALSE(ParseJournalName(other, &place)) << other;
  }
}

// The newest journals by the history's order stay whatever their dates; an
// older one goes once it is more than the age before today and before every
// one of them, a date in the future counting as today; beyond the most that
// are kept, the oldest go whatever their age. Other files are never touched.
TEST(JournalPruneTest, OrderAgeAndNumberAtTheirEdges) {
  const int64_t now = 1765000000000000;
  const int64_t edge = now - kJournalKeepDays * kDayUs;
  // count journals, newest first, the newest numbered `newest`, dated by
  // date(i).
  auto history = [](uint64_t newest, size_t count, const std::function<int64_t(size_t)>& date) {
    std::vector<std::string> names;
    for (size_t i = 0; i < count; ++i) names.push_back(JournalName(newest - i, date(i)));
    return names;
  };
  const size_t kept = kJournalsKeptAnyway;
  struct Case {
    const char* name;
    std::vector<std::string> names;
    int64_t now;
    std::vector<size_t> removed;  // indices into names
  };
  const std::vector<Case> cases = {
      {"within the age", history(100, kept + 2, [&](size_t) { return edge; }), now, {}},
      {"beyond it, the newest kept",
       history(100, kept + 2, [&](size_t i) { return i < kept ? now : edge - 1000000; }),
       now,
       {kept, kept + 1}},
      {"the newest all old, kept, and the next measured from them",
       history(100, kept + 1, [&](size_t i) { return edge - 1000000 - static_cast<int64_t>(i); }),
       now,
       {}},
      {"the clock 20 years ahead now: the recent ones stay",
       history(100, kept + 10, [&](size_t i) { return now - static_cast<int64_t>(i) * kDayUs; }),
       now + 20 * 365 * kDayUs,
       {}},
      {"a run made with the clock ahead makes no other go",
       history(100, kept + 10,
               [&](size_t i) {
                 return i == 0 ? now + 20 * 365 * kDayUs : now - static_cast<int64_t>(i) * kDayUs;
               }),
       now,
       {}},
      {"a run made with the clock behind is kept, and so are the rest",
       history(100, kept + 10,
               [&](size_t i) {
                 return i == 0 ? now - 20 * 365 * kDayUs : now - static_cast<int64_t>(i) * kDayUs;
               }),
       now,
       {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names = c.names;
    names.push_back("notes.txt");
    std::vector<std::string> expected;
    for (const size_t i : c.removed) expected.push_back(c.names[i]);
    EXPECT_EQ(expected, JournalsToPrune(names, c.now)) << c.name;
  }
  // Beyond the most kept: the oldest go, exactly as many as are beyond it.
  const std::vector<std::string> many =
      history(kMaxJournals + 2, kMaxJournals + 2, [&](size_t) { return now; });
  EXPECT_EQ((std::vector<std::string>{many[kMaxJournals], many[kMaxJournals + 1]}),
            JournalsToPrune(many, now));
}

// A relative name is made absolute against the working folder's real path,
// its own leading "." and ".." resolved there; the rest is kept as it is.
TEST(JournalNameTest, AbsoluteNamesResolveTheWorkingFoldersDots) {
  FakePlatform fake;
  DirectoryApi* names = fake.platform().directory;
  const std::vector<std::vector<std::string>> cases = {
      {"/home/w/", "a.nef", "/home/w/a.nef"},
      {"/home/w/", "./a.nef", "/home/w/a.nef"},
      {"/home/w/", "../r/a.nef", "/home/r/a.nef"},
      {"/home/w/", ".././../x/./a.nef", "/x/./a.nef"},
      {"/home/w/", "../../../../a.nef", "/a.nef"},
      {"/home/w/", ".//..//r/a.nef", "/home/r/a.nef"},
      {"/home/w/", "..a/b.nef", "/home/w/..a/b.nef"},
      {"/home/w/", "r/../a.nef", "/home/w/r/../a.nef"},
      {"/home/w/", "/abs/../a.nef", "/abs/../a.nef"},
      {"/", "../a.nef", "/a.nef"},
  };
  for (const auto& c : cases) EXPECT_EQ(c[2], AbsoluteName(names, c[0], c[1])) << c[1];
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

// However the reads jump (back, far ahead, over the changed bytes again and
// again), the changed bytes are left out exactly as often as they were
// read: the fingerprint is that of the same reads in another order, and
// holds whatever the changed bytes are. Spans a few bytes apart, as a
// reader of a long table leaves them, take about 2 bytes each.
TEST(ContentFingerprintTest, ManySpansStayExactAndSmall) {
  FakePlatform fake;
  std::vector<uint8_t> bytes(1 << 20);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + (i >> 8));
  fake.AddFile("/f", bytes);
  const uint32_t left_out = 700001;
  std::mt19937 random(7);
  std::vector<std::pair<int32_t, uint32_t>> reads;
  for (int i = 0; i < 20000; ++i) {
    reads.emplace_back(static_cast<int32_t>(random() % (bytes.size() - 64)), 1 + random() % 64);
    if (i % 5000 == 0) reads.emplace_back(static_cast<int32_t>(left_out - i % 3), 9);
  }
  const ContentFingerprint jumping = Read(&fake, "/f", reads, left_out);
  std::sort(reads.begin(), reads.end());
  EXPECT_EQ(jumping.hash, Read(&fake, "/f", reads, left_out).hash);
  for (uint32_t i = 0; i < 3; ++i) fake.Find("/f")->bytes[left_out + i] ^= 0x55;
  EXPECT_EQ(jumping.hash, Read(&fake, "/f", reads, left_out).hash);
  fake.Find("/f")->bytes[left_out + 3] ^= 0x55;
  EXPECT_NE(jumping.hash, Read(&fake, "/f", reads, left_out).hash);

  ContentFingerprinter fingerprinter;
  TappedFileStream stream(fake.platform().file, &fingerprinter);
  stream.open("/f");
  uint8_t entry[10];
  const int32_t kSpans = 80000;
  for (int32_t i = 0; i < kSpans; ++i) {
    stream.seek(i * 12, 0);
    stream.read(entry, sizeof entry);
  }
  EXPECT_LE(fingerprinter.SpanBytesForTesting(), static_cast<size_t>(kSpans) * 4);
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
  const std::string old = "/state/kestrino/" + JournalName(1, Header().started_us - 200 * kDayUs);
  for (size_t i = 0; i < kJournalsKeptAnyway; ++i) {
    fake_.journal_files["/state/kestrino/" + JournalName(2 + i, Header().started_us - i - 1)] = "x";
  }
  fake_.journal_files[old] = "x";
  fake_.journal_files["/state/kestrino/notes.txt"] = "x";
  const std::string path = "/state/kestrino/kestrino-000022-20251206-054640.jsonl";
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
  ASSERT_TRUE(
      ParseJournal(fake_.journal_files[path], fake_.platform().directory, &journal, &line, &why))
      << why;
  ASSERT_EQ(3u, journal.changes.size());
  EXPECT_EQ("/cwd/a.nef", journal.changes[0].path);
  EXPECT_EQ("/p/b.nef", journal.changes[1].path);
}

// Two runs started together get a journal each, in the order they made
// them, each with an identity of its own; a number another run took meanwhile
// is passed over.
TEST_F(JournalWriterTest, RunsStartedTogetherNeverShareAJournal) {
  JournalHeader fresh = Header();
  fresh.run.clear();
  JournalWriter first(fake_.platform().journal, fake_.platform().directory, fresh);
  JournalWriter second(fake_.platform().journal, fake_.platform().directory, fresh);
  EXPECT_NE(0u, first.Record(Change("/p/a.nef")));
  EXPECT_NE(0u, second.Record(Change("/p/b.nef")));
  EXPECT_EQ("/state/kestrino/kestrino-000001-20251206-054640.jsonl", first.path());
  EXPECT_EQ("/state/kestrino/kestrino-000002-20251206-054640.jsonl", second.path());
  EXPECT_EQ(kRunIdentityDigits, first.run().size());
  EXPECT_NE(first.run(), second.run());
  fake_.journal_create_exists_once = true;
  JournalWriter third(fake_.platform().journal, fake_.platform().directory, fresh);
  EXPECT_NE(0u, third.Record(Change("/p/c.nef")));
  EXPECT_EQ("/state/kestrino/kestrino-000004-20251206-054640.jsonl", third.path());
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
    LineChain chain;
    EXPECT_EQ(JournalHeaderLine(Header(), &chain), fake_.journal_files["/p/run.jsonl"]);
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
