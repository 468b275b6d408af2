#ifndef KESTRINO_JOURNAL_RUN_HISTORY_H_
#define KESTRINO_JOURNAL_RUN_HISTORY_H_

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "journal/journal_format.h"
#include "platform/directory_api.h"
#include "platform/journal_api.h"

namespace kestrino {

// What became of a recorded run.
enum class RunState {
  kNotTakenBack,  // no undo of it was begun
  kUnfinished,    // an undo of it began, and none went through every change for good
  kTakenBack,     // an undo went through every change and left none for a later try
};

// One journal of the state folder, in the history's order.
struct HistoryEntry {
  std::string name;  // in the folder
  std::string path;
  // False where its header could not be read; *why says why.
  bool readable = false;
  std::string why;
  // Cut off before its first line reached the disk: the run changed nothing.
  bool empty = false;
  JournalHeader header;
  // The run's identity (the journal's name for the earlier form, which has
  // none), and for an undo the identity of the run it takes back.
  std::string run;
  std::string undoes_run;
};

// The state folder's journals as a history of runs and their undos. A run
// counts as taken back once an undo of it closed with no change left (and
// that undo was not itself taken back in turn); an undo of the earlier form,
// which has no closing line, counts as closed, as that version decided.
class RunHistory {
 public:
  // REQUIRES: api and names outlive this.
  RunHistory(JournalApi* api, DirectoryApi* names);
  RunHistory(const RunHistory&) = delete;
  RunHistory& operator=(const RunHistory&) = delete;

  // Lists the folder and reads every journal's header. False, with *why,
  // where the folder cannot be listed.
  bool Load(const std::string& folder, std::string* why);

  // Oldest first.
  const std::vector<HistoryEntry>& entries() const { return entries_; }

  RunState StateOf(size_t index);

  // The newest run, by the history's order, that is no undo and not taken
  // back. False where there is none, or where a journal after it cannot be
  // read (passing over it could take back an older run than the one the
  // user means); *why says which.
  bool NewestOpenRun(size_t* index, std::string* why);

  // The changes a journal records (0 where it cannot be read whole).
  size_t ChangesOf(size_t index);

  // The journal read whole and checked, once; null where it cannot be.
  const Journal* WholeOf(size_t index) { return Whole(index); }

 private:
  const Journal* Whole(size_t index);
  bool TakenBack(size_t index, int depth);
  bool Closes(size_t undo);

  JournalApi* const api_;
  DirectoryApi* const names_;
  std::string folder_;
  std::vector<HistoryEntry> entries_;
  // The undos of each run, by its identity.
  std::multimap<std::string, size_t> undos_of_;
  std::map<size_t, std::unique_ptr<Journal>> whole_;
  std::map<size_t, bool> read_whole_;
};

// The base name of a path: the part after its last separator.
std::string BaseName(DirectoryApi* names, const std::string& path);

}  // namespace kestrino

#endif  // KESTRINO_JOURNAL_RUN_HISTORY_H_
