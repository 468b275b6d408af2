/*
 * Folders pass from the walk to worker threads and back through two maps under one mutex:
 * requests_ owns the requests, and waiting_ orders those not begun. Expect() files a request,
 * Work() picks the earliest and reads it with the mutex released, and Take() hands the result
 * over. WantsMore() refuses folders until ahead_ is set, either from the start or by Timed() after
 * slow reads of the walk's own.
 */
#include "walk/listings_ahead.h"

#include <system_error>
#include <utility>

namespace kestrino {
namespace {

// A search read to its end on a thread ahead of the walk: the names and the
// error it ended with, handed out as the search itself would have.
class HeldSearch final : public DirectorySearch {
 public:
  explicit HeldSearch(DirectorySearch* search) {
    std::string name;
    while (search->Next(&name)) names_.push_back(name);
    error_ = search->error();
  }
  bool Next(std::string* name) override {
    if (next_ >= names_.size()) return false;
    *name = names_[next_++];
    return true;
  }
  // Held back until the names are used up: with two names it is empty until the second Next() has
  // returned, and with none it shows at once.
  std::string error() const override { return next_ >= names_.size() ? error_ : std::string(); }

 private:
  std::vector<std::string> names_;
  std::string error_;
  size_t next_ = 0;
};

class HeldListing final : public FolderListing {
 public:
  explicit HeldListing(FolderListing* listing) {
    FolderEntry entry;
    while (listing->Next(&entry)) entries_.push_back(entry);
    error_ = listing->error();
  }
  bool Next(FolderEntry* entry) override {
    if (next_ >= entries_.size()) return false;
    *entry = entries_[next_++];
    return true;
  }
  std::string error() const override { return next_ >= entries_.size() ? error_ : std::string(); }

 private:
  std::vector<FolderEntry> entries_;
  std::string error_;
  size_t next_ = 0;
};

}  // namespace

// Goes from kWaiting to kReading to kDone under mutex_. While it is kReading, only the thread in
// Read() touches read.
struct ListingsAhead::Request {
  enum class State { kWaiting, kReading, kDone };
  std::vector<uint32_t> order;
  std::string folder;
  std::string name_pattern;
  State state = State::kWaiting;
  std::unique_ptr<FolderRead> read;
};

ListingsAhead::ListingsAhead(DirectoryApi* directory, ClockApi* clock,
                             const ListingsAheadPolicy& policy, const StopRequest& stop)
    : directory_(directory),
      clock_(clock),
      policy_(policy),
      stop_(stop),
      ahead_(policy.alone_while_under_us == 0) {}

ListingsAhead::~ListingsAhead() {
  std::unique_lock<std::mutex> lock(mutex_);
  closing_ = true;
  waiting_.clear();
  work_added_.notify_all();
  // Released before joining, since a thread needs the mutex to finish its folder and see closing_.
  lock.unlock();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

bool ListingsAhead::WantsMore() {
  if (!ahead_ || stop_ != 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_.size() < policy_.window;
}

void ListingsAhead::Expect(std::vector<uint32_t> order, const std::string& folder, bool search,
                           const std::string& name_pattern, bool list) {
  std::unique_ptr<Request> request(new Request);
  request->order = std::move(order);
  request->folder = folder;
  request->name_pattern = name_pattern;
  request->read.reset(new FolderRead);
  request->read->searched = search;
  request->read->listed = list;
  std::unique_lock<std::mutex> lock(mutex_);
  // Replacing an entry would free a request that waiting_ or a thread may still point to.
  if (requests_.count(folder) != 0) return;
  waiting_[request->order] = request.get();
  requests_[folder] = std::move(request);
  if (idle_threads_ > 0) {
    work_added_.notify_one();
  } else if (threads_.size() < static_cast<size_t>(policy_.threads)) {
    // A thread that cannot start costs only the reading ahead: the walk
    // reads what no thread took.
    try {
      threads_.emplace_back(&ListingsAhead::Work, this);
    } catch (const std::system_error&) {
    }
  }
}

std::unique_ptr<FolderRead> ListingsAhead::Take(const std::string& folder) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto found = requests_.find(folder);
  if (found == requests_.end()) return nullptr;
  Request* request = found->second.get();
  if (request->state == Request::State::kWaiting) {
    // The key lives in the request, so this entry goes before requests_ frees it.
    waiting_.erase(request->order);
    requests_.erase(found);
    return nullptr;
  }
  while (request->state != Request::State::kDone) read_done_.wait(lock);
  std::unique_ptr<FolderRead> read = std::move(request->read);
  requests_.erase(folder);
  return read;
}

void ListingsAhead::Pause() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Set before the wait, which releases the mutex: otherwise a thread done with one folder could
  // begin the next and keep reading_ above zero.
  paused_ = true;
  while (reading_ > 0) read_done_.wait(lock);
}

void ListingsAhead::Resume() {
  std::lock_guard<std::mutex> lock(mutex_);
  paused_ = false;
  work_added_.notify_all();
}

std::unique_ptr<DirectorySearch> ListingsAhead::SearchFolder(const std::string& folder,
                                                             const std::string& name_pattern,
                                                             FolderError* error) {
  // Only the opening call is timed, not the Next() calls that follow; once ahead_ is set the clock
  // is left alone.
  const int64_t start = ahead_ ? 0 : clock_->NowMicroseconds();
  std::unique_ptr<DirectorySearch> search = directory_->SearchFolder(folder, name_pattern, error);
  if (!ahead_) Timed(clock_->NowMicroseconds() - start);
  return search;
}

std::unique_ptr<FolderListing> ListingsAhead::ListFolders(const std::string& folder,
                                                          FolderError* error) {
  const int64_t start = ahead_ ? 0 : clock_->NowMicroseconds();
  std::unique_ptr<FolderListing> listing = directory_->ListFolders(folder, error);
  if (!ahead_) Timed(clock_->NowMicroseconds() - start);
  return listing;
}

// With a limit of 2000, reads of 2500, 3000, 1000, 2100, 2200 and 2300 bring the count to 1, 2, 0,
// 1, 2 and 3, so the sixth sets ahead_, which is not cleared again.
void ListingsAhead::Timed(int64_t took_us) {
  if (took_us <= policy_.alone_while_under_us) {
    slow_in_a_row_ = 0;
  } else if (++slow_in_a_row_ == ListingsAheadPolicy::kSlowReadsInARow) {
    ahead_ = true;
  }
}

void ListingsAhead::Work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    while ((waiting_.empty() || paused_) && !closing_) {
      ++idle_threads_;
      work_added_.wait(lock);
      --idle_threads_;
    }
    if (closing_) return;
    // The earliest place in the walk first: the walk waits for it soonest.
    // After a stop the walk reads no further folders than it must, and
    // reads those itself.
    if (stop_ != 0) {
      // The requests stay in requests_ as kWaiting, so Take() still finds them and returns null.
      waiting_.clear();
      continue;
    }
    // Vectors compare element by element: {0} comes before {0, 3}, and that before {1}, so a
    // folder's own folders precede its next sibling.
    Request* request = waiting_.begin()->second;
    waiting_.erase(waiting_.begin());
    // Marked while locked, so that Take() waits for the request instead of freeing it under
    // Read().
    request->state = Request::State::kReading;
    ++reading_;
    lock.unlock();
    Read(request);
    lock.lock();
    --reading_;
    request->state = Request::State::kDone;
    read_done_.notify_all();
  }
}

void ListingsAhead::Read(Request* request) {
  FolderRead* read = request->read.get();
  directory_->ReadFolder(request->folder, request->name_pattern, read);
  // Held whole, so that the walk reads no further on the platform's handle
  // (a Windows search reads on as it goes).
  if (read->files != nullptr) read->files.reset(new HeldSearch(read->files.get()));
  // The held copy is complete before reset() deletes the listing it was drained from.
  if (read->folders != nullptr) read->folders.reset(new HeldListing(read->folders.get()));
}

}  // namespace kestrino
