/*
 * Lists the journals of a folder in history order and works out which runs have been undone.
 * Load() reads just enough of each journal for its header and indexes the undos by the run they
 * undo; the other methods take positions in that list, so it must come first. Whether an undo
 * counts depends on its closing line, so whole journals are parsed on demand and kept. An undo can
 * itself be undone, which makes the question recursive.
 */
#include "journal/run_history.h"

#include <algorithm>

#include "journal/journal_folder.h"
#include "journal/journal_reader.h"

namespace kestrino {
namespace {

// Undos of undos of ... deeper than this are taken as not closing: no run
// makes such a chain, and a crafted one must not recurse without end.
constexpr int kMaxUndoDepth = 64;

}  // namespace

// The part after the last separator: the whole path when it has none, and empty when it ends in
// one.
std::string BaseName(DirectoryApi* names, const std::string& path) {
  size_t at = path.size();
  while (at > 0 && !names->IsSeparator(path[at - 1])) --at;
  return path.substr(at);
}

RunHistory::RunHistory(JournalApi* api, DirectoryApi* names) : api_(api), names_(names) {}

bool RunHistory::Load(const std::string& folder, std::string* why) {
  folder_ = folder;
  entries_.clear();
  undos_of_.clear();
  whole_.clear();
  read_whole_.clear();
  std::vector<std::string> names;
  if (!api_->List(folder, &names)) {
    *why = "no journal in '" + folder + "'";
    return false;
  }
  std::vector<std::string> journals;
  for (const std::string& name : names) {
    JournalPlace place;
    if (ParseJournalName(name, &place)) journals.push_back(name);
  }
  // Later code relies on this order: NewestOpenRun() walks the entries from the back.
  std::sort(journals.begin(), journals.end(), EarlierInHistory);
  for (const std::string& name : journals) {
    HistoryEntry entry;
    entry.name = name;
    entry.path = folder + api_->Separator() + name;
    std::string text;
    bool whole;
    // A journal that cannot be read still gets an entry, with the reason in why, so that
    // NewestOpenRun() can stop at it instead of passing over it.
    if (!api_->Read(entry.path, kMaxJournalLineBytes + 1, &text, &whole, &entry.why)) {
      entry.why = "the journal '" + entry.path + "' cannot be read: " + entry.why;
    } else if (whole && text.find('\n') == std::string::npos) {
      // Its header reaches the disk before the run's first change: a journal
      // cut off before that recorded a run that changed nothing.
      entry.readable = true;
      entry.empty = true;
    } else if (!ParseJournalHeader(text, &entry.header, &entry.why)) {
      entry.why = "the journal '" + entry.path + "' cannot be read: " + entry.why;
    } else {
      entry.readable = true;
      // Journals of another format are known by their file name. Their undos name a path, which
      // BaseName() below cuts down to the same kind of key.
      entry.run = entry.header.format == kJournalFormat ? entry.header.run : name;
      if (entry.header.undo) {
        entry.undoes_run = entry.header.format == kJournalFormat
                               ? entry.header.undoes_run
                               : BaseName(names_, entry.header.undoes);
        // The size before the push_back below is the index this entry is about to get.
        undos_of_.emplace(entry.undoes_run, entries_.size());
      }
    }
    entries_.push_back(std::move(entry));
  }
  return true;
}

const Journal* RunHistory::Whole(size_t index) {
  if (read_whole_[index]) {
    const auto found = whole_.find(index);
    return found == whole_.end() ? nullptr : found->second.get();
  }
  // Set before the attempt, so a journal that fails to read or parse is not tried again until the
  // next Load(); later calls find nothing in whole_ and return null.
  read_whole_[index] = true;
  std::string text, why;
  bool whole;
  if (!api_->Read(entries_[index].path, kMaxJournalBytes, &text, &whole, &why) || !whole) {
    return nullptr;
  }
  std::unique_ptr<Journal> journal(new Journal);
  size_t line;
  if (!ParseJournal(text, names_, journal.get(), &line, &why)) return nullptr;
  const Journal* kept = journal.get();
  whole_[index] = std::move(journal);
  return kept;
}

bool RunHistory::Closes(size_t undo) {
  const HistoryEntry& entry = entries_[undo];
  // An undo of another format counts as closing without its journal being read.
  if (entry.header.format != kJournalFormat) return true;
  const Journal* journal = Whole(undo);
  return journal != nullptr && journal->closing.present && journal->closing.left == 0;
}

// An undo counts only while it stands. If B undoes A and C undoes B, both closing, then C takes B
// back, and A is no longer taken back.
bool RunHistory::TakenBack(size_t index, int depth) {
  if (depth > kMaxUndoDepth || entries_[index].run.empty()) return false;
  const auto range = undos_of_.equal_range(entries_[index].run);
  for (auto it = range.first; it != range.second; ++it) {
    // An undo that names itself as the run it undoes is passed over, or it would recurse into
    // itself.
    if (it->second == index) continue;
    if (Closes(it->second) && !TakenBack(it->second, depth + 1)) return true;
  }
  return false;
}

RunState RunHistory::StateOf(size_t index) {
  if (TakenBack(index, 0)) return RunState::kTakenBack;
  const auto range = undos_of_.equal_range(entries_[index].run);
  for (auto it = range.first; it != range.second; ++it) {
    // An undo that closes and stands would have ended this method above, so one still standing
    // here did not close. Depth is 1 because the undo is one step below the run.
    if (it->second != index && !TakenBack(it->second, 1)) return RunState::kUnfinished;
  }
  return RunState::kNotTakenBack;
}

bool RunHistory::NewestOpenRun(size_t* index, std::string* why) {
  // The test reads i before lowering it, so the unsigned index ends after 0 without another pass.
  for (size_t i = entries_.size(); i-- > 0;) {
    const HistoryEntry& entry = entries_[i];
    // Whether an unreadable journal holds an open run cannot be told, so the search fails here and
    // does not offer an older run as the newest.
    if (!entry.readable) {
      *why = entry.why;
      return false;
    }
    if (entry.empty || entry.header.undo) continue;
    if (!TakenBack(i, 0)) {
      *index = i;
      return true;
    }
  }
  *why = "no run left to take back in '" + folder_ + "'";
  return false;
}

size_t RunHistory::ChangesOf(size_t index) {
  const Journal* journal = Whole(index);
  // Zero also stands for a journal that could not be read or parsed whole.
  return journal == nullptr ? 0 : journal->changes.size();
}

}  // namespace kestrino
