#pragma once
// The library's state: one in-memory index per source that a command has
// named, each kept current by an indexer thread and then a watch thread, and
// mirrored into "library.sqlite".
//
// Lock order: "media lock" before any lock of an index; within an index the
// items "index lock" before the positions "index lock"; "store lock" only with
// no index lock held, or inside the items lock (held for reading while a
// finished scan mirrors the index into the store);
// "watch lock" inside "media lock" when a source is removed.
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "core/sidecar.h"
#include "library/item.h"
#include "library/store.h"

namespace fennlow {

class FolderWatcher;

// Sends a named event to the page's windows; a failure to send is ignored.
using LibraryEmit = std::function<void(const std::string& event, const Json& payload)>;

// What the library borrows from the media engine, handed in by the program's
// wiring so that the library never depends on it: one ffmpeg run to its end
// (or until its caller goes or its time is up), and the duration and picture
// size of a file.
struct ProbeFacts {
  std::optional<double> duration;
  std::optional<uint32_t> width;
  std::optional<uint32_t> height;
};
struct LibraryMediaTools {
  std::function<Status(const std::vector<std::string>& args, const RunWatch& watch)> run_ffmpeg;
  std::function<Result<ProbeFacts>(const std::filesystem::path& path)> probe;
};

// The library's own threads (indexers and watch threads): plain threads of the
// process, all joined when the library goes away.
class LibraryThreads {
 public:
  // Starts a thread unless the library is closing; answers whether it did.
  bool start(std::function<void()> body);
  bool closing() const { return closing_.load(); }
  // Refuses new threads from now on.
  void close();
  // Refuses new threads and waits for every running one.
  void close_and_join();

 private:
  std::mutex m_;
  std::atomic<bool> closing_{false};
  std::vector<std::thread> threads_;
  std::vector<std::thread::id> finished_;
};

struct SourceIndex {
  SourceIndex();
  ~SourceIndex();

  std::string id;
  std::filesystem::path root;  // canonical
  std::string root_text;       // the root as the ids start with it
  std::atomic<bool> stop{false};

  mutable std::shared_mutex items_lock;  // "index lock"
  std::vector<LibraryItem> items;
  mutable std::shared_mutex positions_lock;  // "index lock"
  std::unordered_map<std::string, size_t> positions;

  std::mutex watch_lock;  // "watch lock"
  std::unique_ptr<FolderWatcher> watch;

  std::shared_ptr<LibraryDb> db;
  std::atomic<bool> ready{false};
  std::atomic<bool> started{false};
};

// What the library's threads use of the program.
struct LibraryContext {
  LibraryEmit emit;
  LibraryMediaTools tools;
  LibraryThreads threads;
};

class MediaLibrary {
 public:
  explicit MediaLibrary(LibraryEmit emit, LibraryMediaTools tools = {});
  // Stops every index and waits for the library's threads.
  ~MediaLibrary();
  MediaLibrary(const MediaLibrary&) = delete;
  MediaLibrary& operator=(const MediaLibrary&) = delete;

  const std::shared_ptr<LibraryContext>& context() const { return context_; }
  const LibraryMediaTools& tools() const { return context_->tools; }

  std::shared_mutex media_lock;  // "media lock"
  std::unordered_map<std::string, std::shared_ptr<SourceIndex>> sources;

  // Opened by the first index that is created; none when it could not be opened.
  std::shared_ptr<LibraryDb> database(const std::filesystem::path& cache_dir);

  // Takes the source's index out of the table, stops it and drops its watcher.
  void stop_source(const std::string& id);

 private:
  std::shared_ptr<LibraryContext> context_;
  std::once_flag db_once_;
  std::shared_ptr<LibraryDb> db_;
};

// The folders the library works with.
struct LibraryFolders {
  std::filesystem::path data_dir;
  std::filesystem::path cache_dir;
};

// The open index of a source, opened (from the stored rows when their root is
// still the source's) and its indexer started on first use. not_found for a
// source the list does not hold.
Result<std::shared_ptr<SourceIndex>> source_index(MediaLibrary& library, const LibraryFolders& folders,
                                                  const std::string& id);

std::optional<LibraryItem> get_item(const SourceIndex& index, const std::string& id);
// Puts a freshly read item into the index. An item that kept its size and
// modification time keeps what was filled in later (duration, size, thumbnail).
size_t merge_index_item(SourceIndex& index, LibraryItem item);
size_t index_item_count(const SourceIndex& index);
// Writes the index's copy of one item to the database; failures are ignored.
void upsert_item(SourceIndex& index, const std::string& id);
// Rebuilds positions from items; the caller holds the items lock for writing.
void rebuild_positions(SourceIndex& index);
// The file of an item id that comes back from the page: a canonical path
// under the root of an existing regular media file with no skipped part.
std::optional<std::filesystem::path> item_path(const SourceIndex& index, const std::string& id);

// Builds an index from starting items (for tests and the opening step).
std::shared_ptr<SourceIndex> make_source_index(std::string id, std::filesystem::path root,
                                               std::vector<LibraryItem> items, std::shared_ptr<LibraryDb> db,
                                               bool ready);

}  // namespace fennlow
