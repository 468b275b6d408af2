// Writes journals of the format a run writes now, each line sealed as the
// writer seals it, into the folder given: the journal reader's fuzzer starts
// from them and the earlier format's seeds that scripts/fuzz.sh writes.

#include <cstdio>
#include <cstring>
#include <string>

#include "journal/journal_format.h"

namespace {

// Succeeds only when all bytes were taken and the close went well, since buffered bytes may not
// reach the file before fclose. The file is closed after a short write too.
bool Write(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  return std::fclose(file) == 0 && written;
}

// Both strings must supply at least kChangedBytes bytes: memcpy takes that many and keeps the
// zeros in "3\0\0", where a string copy would stop.
kestrino::ChangeRecord Change(const char* path, const char* before, const char* after) {
  kestrino::ChangeRecord change;
  change.path = path;
  change.fingerprint.size = 9122;
  change.fingerprint.hash = 0x83339722cdb57d47ULL;
  change.offset = 483;
  std::memcpy(change.before, before, kestrino::kChangedBytes);
  std::memcpy(change.after, after, kestrino::kChangedBytes);
  return change;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s JOURNAL_DIR\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  kestrino::JournalHeader header;
  header.run = "0123456789abcdef0123456789abcdef";
  header.version = "1.0";
  header.started_us = 1767323045000006;
  header.cwd = "/home/p";
  header.command = {"kestrino", "*.nef", "D700"};
  // One chain runs through a journal's lines, so they must be built in the order they are written.
  kestrino::LineChain run_chain;
  std::string run = kestrino::JournalHeaderLine(header, &run_chain);
  run += kestrino::JournalChangeLine(Change("/home/p/a.nef", "3\0\0", "700"), &run_chain);
  // The byte 0xff never occurs in UTF-8, so this seed holds a path that is not valid text.
  run += kestrino::JournalChangeLine(Change("/home/p/\xff.nef", "D00", "3\0\0"), &run_chain);
  header.undo = true;
  header.undoes = "/home/p/.local/state/kestrino/kestrino-000001-20260102-030405.jsonl";
  // Copied before run is replaced, or the undo would name itself.
  header.undoes_run = header.run;
  header.run = "fedcba9876543210fedcba9876543210";
  kestrino::LineChain undo_chain;
  std::string undo = kestrino::JournalHeaderLine(header, &undo_chain);
  undo += kestrino::JournalChangeLine(Change("/home/p/a.nef", "700", "3\0\0"), &undo_chain);
  // The run made two changes and the undo reverts one, which leaves 1.
  undo += kestrino::JournalClosingLine(header.undoes_run, 1, &undo_chain);
  if (!Write(folder + "/run2.jsonl", run) || !Write(folder + "/undo2.jsonl", undo)) {
    std::fprintf(stderr, "cannot write the journal seeds in %s\n", folder.c_str());
    return 1;
  }
  return 0;
}
