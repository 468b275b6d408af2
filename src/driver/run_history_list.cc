/*
 * Prints the recorded runs to standard output, one line per history entry, in the order the loaded
 * history holds them. The history must be loaded from the state folder before its entries are
 * read; the state and the change count are then asked of it by entry index. An entry that cannot
 * be read, or that was cut off before its first change, gets a short line that uses none of its
 * header.
 */
#include "driver/run_history_list.h"

#include <cstdio>
#include <string>
#include <vector>

#include "driver/start_help.h"
#include "driver/undo.h"
#include "journal/run_history.h"
#include "platform/name_output.h"

namespace kestrino {
namespace {

std::string Quoted(const std::string& arg) {
  // An empty argument starts out as not plain, so it is shown as '' instead of vanishing from the
  // command.
  bool plain = !arg.empty();
  for (const char c : arg) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      std::string("-_./=:,+@%").find(c) != std::string::npos;
    if (!safe) plain = false;
  }
  return plain ? arg : ShellQuoted(arg);
}

std::string StateText(RunHistory* history, size_t index) {
  const HistoryEntry& entry = history->entries()[index];
  if (!entry.header.undo) {
    switch (history->StateOf(index)) {
      case RunState::kNotTakenBack:
        return "not taken back";
      case RunState::kUnfinished:
        return "undo unfinished";
      case RunState::kTakenBack:
        return "taken back";
    }
  }
  // The run it took back, by name where it is in the folder.
  std::string of = entry.undoes_run;
  // If no listed run has that identity, the recorded identity itself stays in the text.
  for (const HistoryEntry& other : history->entries()) {
    if (!other.header.undo && other.run == entry.undoes_run) of = other.name;
  }
  const Journal* whole = history->WholeOf(index);
  std::string closed = "not closed";
  // A journal in another format counts as closed without a look at its closing line; in the
  // current one, a missing journal or closing line leaves "not closed".
  if (entry.header.format != kJournalFormat) {
    closed = "closed";
  } else if (whole != nullptr && whole->closing.present) {
    closed = whole->closing.left == 0
                 ? "closed"
                 : "closed, " + Grouped(static_cast<size_t>(whole->closing.left)) + " left";
  }
  return "undo of " + of + ", " + closed;
}

}  // namespace

std::string WhenText(const std::string& started) {
  // The first 19 characters run through the seconds, and index 10 is the 'T' between date and
  // time; anything shorter is returned unchanged.
  if (started.size() < 19) return started;
  std::string when = started.substr(0, 19);
  when[10] = ' ';
  return when + " UTC";
}

std::string CommandText(const std::vector<std::string>& command) {
  std::string text;
  for (const std::string& arg : command) text += (text.empty() ? "" : " ") + Quoted(arg);
  return text;
}

std::string Grouped(size_t count) {
  std::string digits = std::to_string(count);
  // Works from the right, so earlier positions stay valid: 1234567 becomes 1234,567, then
  // 1,234,567. Stopping at three digits keeps 300 free of a leading comma.
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return digits;
}

int ListRunHistory(const Platform& platform) {
  std::string folder, why;
  RunHistory history(platform.journal, platform.directory);
  if (!platform.journal->StateFolder(&folder, &why)) {
    std::fprintf(stderr, "kestrino: no run recorded: %s\n", why.c_str());
    return kNoJournalStatus;
  }
  if (!history.Load(folder, &why) || history.entries().empty()) {
    std::fprintf(stderr, "kestrino: no run recorded in '%s'\n",
                 NameOutput::ForErrors()->Shown(folder).c_str());
    return 0;
  }
  for (size_t i = 0; i < history.entries().size(); ++i) {
    const HistoryEntry& entry = history.entries()[i];
    NameOutput* const names = NameOutput::Default();
    std::string line = names->Shown(entry.name) + "  ";
    if (!entry.readable) {
      line += names->Shown(entry.why);
    } else if (entry.empty) {
      line += "cut off before its first change: changed nothing";
    } else {
      const size_t changes = history.ChangesOf(i);
      line += WhenText(entry.header.started) + "  " + Grouped(changes) +
              (changes == 1 ? " change  " : " changes  ") + names->Shown(StateText(&history, i)) +
              "  in " + names->Shown(entry.header.cwd) + ": " +
              names->Shown(CommandText(entry.header.command));
    }
    line += "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return 0;
}

}  // namespace kestrino
