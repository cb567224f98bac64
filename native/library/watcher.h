#pragma once
// Keeps a source's index current after its first scan: an inotify watcher on
// the root and every folder below it feeds the changed paths into a channel,
// and the source's watch thread applies them after a quiet moment and sends
// "library-changed".
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sys/inotify.h>

#include "base/result.h"
#include "library/index.h"

namespace fennlow {

// How long a change set gathers after its last path, and its size cap.
inline constexpr std::chrono::milliseconds kWatchQuiet{500};
inline constexpr size_t kChangeSetMax = 10001;
// Put on the channel when the system lost changes: the source is walked again.
inline constexpr const char* kResyncPath = "";

// An unbounded first-in first-out queue of paths, from the watcher to the
// watch thread. Closing it wakes the reader.
class PathChannel {
 public:
  void push(std::string path);
  void close();
  // The next path; none once the channel is closed and empty, or when the
  // deadline passed first.
  std::optional<std::string> recv(std::optional<std::chrono::steady_clock::time_point> deadline);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool closed_ = false;
};

// Watches a folder and every folder below it (up to the walk's depth, never
// through links or into skipped folders) with inotify. Dropping it stops its
// notification thread and closes the channel.
class FolderWatcher {
 public:
  static Result<std::unique_ptr<FolderWatcher>> start(const std::string& root, std::shared_ptr<PathChannel> channel);
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // The number of folders watched (for tests).
  size_t watched_folders() const;

 private:
  FolderWatcher(std::string root, std::shared_ptr<PathChannel> channel, int inotify_fd, int wake_fd);
  void run();
  void handle(const struct inotify_event& event);
  // Watches a folder (opened as `fd`) and the folders below it, each opened
  // from its parent without following links; `depth` is the folder's depth
  // below the root.
  void add_tree(int fd, const std::string& folder, int depth);
  void forget_tree(const std::string& folder);
  int depth_of(const std::string& folder) const;

  std::string root_;
  std::shared_ptr<PathChannel> channel_;
  int inotify_fd_ = -1;
  int wake_fd_ = -1;
  mutable std::mutex m_;                          // "watch table lock": only the notification thread and tests take it
  std::unordered_map<int, std::string> folders_;  // watch descriptor → folder
  std::map<std::string, int> descriptors_;        // folder → watch descriptor
  std::thread thread_;
};

// The end of the indexer thread: creates the watcher, puts it into the
// index's slot and starts the watch thread. A watch that cannot start leaves
// the index without live updates.
void start_watching(const std::shared_ptr<LibraryContext>& context, const std::shared_ptr<SourceIndex>& index);

// The body of the watch thread.
void apply_watch_events(const std::shared_ptr<PathChannel>& channel, const std::shared_ptr<LibraryContext>& context,
                        const std::shared_ptr<SourceIndex>& index);

// Applies one change set to the index: all its removals in one pass over the
// index and one transaction, then the files and folders that are there.
// Answers whether anything changed.
bool apply_change_set(SourceIndex& index, std::vector<std::string> paths);

}  // namespace fennlow
