#ifndef KESTRINO_WALK_LISTINGS_AHEAD_H_
#define KESTRINO_WALK_LISTINGS_AHEAD_H_

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/directory_api.h"
#include "platform/platform.h"

namespace kestrino {

// How far ahead of a walk its folders are read.
struct ListingsAheadPolicy {
  // Folders read at once, each on a thread of its own.
  int threads = 1;
  // Folders read ahead and not yet taken by the walk, those waiting their
  // turn included: what bounds the memory, whatever the tree.
  size_t window = 1;
  // Folders are read by the walk itself, one at a time, until
  // kSlowReadsInARow of its reads in a row took longer than this each; then
  // ahead. A local disk lists a folder within a fraction of a millisecond,
  // where threads would only cost; a share waits for round trips. 0: ahead
  // from the first folder.
  int64_t alone_while_under_us = 0;
  static constexpr int kSlowReadsInARow = 3;
};

// Reads the folders that a walk will reach next side by side, ahead of it,
// giving what the walk's own calls would have given (at an earlier moment),
// each folder read once for its files and its folders where the platform
// allows (DirectoryApi::ReadFolder).
// The walk says which folders come next (Expect) in its own order, keyed by
// their place in the walk; threads read the earliest first. Once a stop is
// requested, no further folder is read ahead.
//
// Every call comes from the walk's one thread.
class ListingsAhead {
 public:
  // REQUIRES: policy.threads >= 1, policy.window >= 1; the directory's calls
  // may be made from several threads at once; directory, clock and stop
  // outlive this object. The clock times the walk's own reads.
  ListingsAhead(DirectoryApi* directory, ClockApi* clock, const ListingsAheadPolicy& policy,
                const StopRequest& stop);
  // Drops the folders not begun and waits for those being read.
  ~ListingsAhead();
  ListingsAhead(const ListingsAhead&) = delete;
  ListingsAhead& operator=(const ListingsAhead&) = delete;

  // True once folders are read ahead, and while one more may be expected.
  bool WantsMore();

  // The walk will reach the folder (named as the walk names it, with its
  // separator) at the place given by order (compared as a sequence: a
  // folder's place followed by the index of one of its folders); search
  // for files matching name_pattern when search, list its folders when
  // list. REQUIRES: WantsMore(); the folder is not expected already.
  void Expect(std::vector<uint32_t> order, const std::string& folder, bool search,
              const std::string& name_pattern, bool list);

  // What was read ahead for the folder, waiting for a read in progress.
  // Null when it was not expected, not begun yet (the walk is quicker
  // reading it itself), or dropped after a stop: the walk reads it itself
  // through the calls below.
  std::unique_ptr<FolderRead> Take(const std::string& folder);

  // Waits until no folder is being read ahead, and begins none until
  // Resume(): the walk then reads a folder that ran short of open files or
  // memory once more, with none of these holding any.
  void Pause();
  void Resume();

  // The directory's calls, timed so that slow reads turn reading ahead on.
  std::unique_ptr<DirectorySearch> SearchFolder(const std::string& folder,
                                                const std::string& name_pattern,
                                                FolderError* error);
  std::unique_ptr<FolderListing> ListFolders(const std::string& folder, FolderError* error);

 private:
  struct Request;

  void Timed(int64_t took_us);
  // The threads' loop.
  void Work();
  // Reads the request's folder, with no lock held.
  void Read(Request* request);

  DirectoryApi* const directory_;
  ClockApi* const clock_;
  const ListingsAheadPolicy policy_;
  const StopRequest& stop_;
  bool ahead_;
  int slow_in_a_row_ = 0;

  std::mutex mutex_;
  // Every folder expected and not yet taken, by name; the ones not begun
  // by their place in the walk.
  std::map<std::string, std::unique_ptr<Request>> requests_;
  std::map<std::vector<uint32_t>, Request*> waiting_;
  bool closing_ = false;
  bool paused_ = false;
  int reading_ = 0;  // folders being read now
  std::condition_variable work_added_;
  std::condition_variable read_done_;
  int idle_threads_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace kestrino

#endif  // KESTRINO_WALK_LISTINGS_AHEAD_H_
